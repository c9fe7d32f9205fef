/*
 * Lets a conversion report progress and stop by exception; cancellation is checked before and
 * after the progress callback, so a cancel requested during it takes effect immediately.
 */
#include "stems/canonical/CanonicalCallbacks.h"

#include "platform/Cancellation.h"

namespace demucs::canonical {

void throwIfCancelled(const Callbacks& callbacks) {
  if (sorvane::platform::isCancelled(callbacks.cancel))
    throw Cancelled();
}

void reportProgress(const Callbacks& callbacks, int stage, std::uint64_t done, std::uint64_t total) {
  throwIfCancelled(callbacks);
  if (callbacks.progress)
    callbacks.progress(Progress{stage, done, total});
  throwIfCancelled(callbacks);
}

} // namespace demucs::canonical
