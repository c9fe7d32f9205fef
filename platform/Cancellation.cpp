/*
 * Turns a set flag or a callback that answers true into a std::runtime_error; a null flag or empty
 * callback passes.
 */
#include "platform/Cancellation.h"

#include <stdexcept>

namespace sorvane::platform {

void throwIfCancelled(CancelFlag cancel, const char* message) {
  if (isCancelled(cancel))
    throw std::runtime_error(message);
}

void throwIfCancelled(const CancelCallback& shouldCancel, const char* message) {
  if (isCancelled(shouldCancel))
    throw std::runtime_error(message);
}

} // namespace sorvane::platform
