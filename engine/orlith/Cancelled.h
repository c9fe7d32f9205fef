#pragma once

#include "platform/Cancellation.h"

#include <cstdint>
#include <exception>
#include <functional>

namespace sorvane::orlith {

// Thrown when a caller asks a running preparation to stop. Not a
// runtime_error on purpose: callers that turn failures into messages must not
// mistake a cancellation for one.
class Cancelled : public std::exception {
public:
  const char* what() const noexcept override { return "Orlith render cancelled"; }
};

// Answers true when the work is to stop. An empty callable never cancels.
using CancelCheck = std::function<bool()>;

// The shared check, converted to this engine's own exception.
inline void throwIfCancelled(const CancelCheck& isCancelled) {
  if (platform::isCancelled(isCancelled))
    throw Cancelled();
}

// Loops poll every this many samples or blocks.
inline constexpr std::uint64_t cancelPollInterval = 4096;

} // namespace sorvane::orlith
