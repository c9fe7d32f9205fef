#pragma once

#include <atomic>
#include <functional>

namespace sorvane::platform {

// The one form of cancellation: long operations take a pointer to a shared
// flag (null when the caller cannot cancel) and stop when it is set.
using CancelFlag = const std::atomic<bool>*;

inline bool isCancelled(CancelFlag cancel) noexcept {
  return cancel != nullptr && cancel->load(std::memory_order_acquire);
}

// Throws std::runtime_error with the operation's fixed message when the flag
// is set. Callers whose form is fixed otherwise (their own exception type)
// test isCancelled and throw that instead.
void throwIfCancelled(CancelFlag cancel, const char* message);

// The callback form that the kit, import and decoding operations take
// (their interface fixes it): an empty callback never cancels.
using CancelCallback = std::function<bool()>;

inline bool isCancelled(const CancelCallback& shouldCancel) {
  return shouldCancel && shouldCancel();
}

void throwIfCancelled(const CancelCallback& shouldCancel, const char* message);

} // namespace sorvane::platform
