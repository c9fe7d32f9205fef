#pragma once

namespace sorvane::platform {

// Lowers the calling thread below normal priority and back. Unprivileged
// threads may raise their nice value but not lower it again, so a probe at
// first use decides: a restorable nice value where the process may lower it,
// otherwise SCHED_BATCH, which any thread may leave for SCHED_OTHER.
class ThreadPriority {
public:
  // What lowerCurrent changed, to hand back to restore.
  struct Saved {
    bool valid = false;
    bool batch = false;
    int value = 0; // nice value, or the scheduling policy when batch
  };

  // Saves the thread's priority and lowers it. `valid` is false when the
  // priority could not be read; restore then does nothing.
  static Saved lowerCurrent() noexcept;
  static void restore(const Saved& saved) noexcept;
  // Lowers the calling thread for good (the retirement thread).
  static void lowerCurrentForGood() noexcept;
};

} // namespace sorvane::platform
