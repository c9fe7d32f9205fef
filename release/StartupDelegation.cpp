#include "release/StartupDelegation.h"

namespace sorvane::update::lifecycle {

DelegationResult delegateToSelectedRelease() {
  // No installed releases exist yet: the running program is the one to start.
  return {0, false};
}

} // namespace sorvane::update::lifecycle
