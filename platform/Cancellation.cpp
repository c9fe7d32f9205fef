#include "platform/Cancellation.h"

#include <stdexcept>

namespace sorvane::platform {

void throwIfCancelled(CancelFlag cancel, const char* message) {
  if (isCancelled(cancel))
    throw std::runtime_error(message);
}

} // namespace sorvane::platform
