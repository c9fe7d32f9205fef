#pragma once

#include <atomic>
#include <stdexcept>

namespace sorvane::stems {

class Cancelled : public std::runtime_error {
public:
  Cancelled() : std::runtime_error("Stem separation cancelled") {}
};

// A command's two cancellation flags: set by the watcher, and set once the
// stems are published, after which cancelling has no effect.
struct CancelFlags {
  const std::atomic<bool>* cancel = nullptr;
  const std::atomic<bool>* completed = nullptr;

  bool cancelled() const noexcept {
    return cancel != nullptr && cancel->load() && !(completed != nullptr && completed->load());
  }
  void throwIfCancelled() const {
    if (cancelled())
      throw Cancelled();
  }
};

} // namespace sorvane::stems
