#pragma once

namespace sorvane::update::lifecycle {

struct DelegationResult {
  int exitCode = 0;
  // True when another release's program ran (or the check failed) and this
  // process must exit with exitCode without starting its own application.
  bool handled = false;
};

// The release start-up check every start of the program passes first. Never
// throws.
DelegationResult delegateToSelectedRelease();

} // namespace sorvane::update::lifecycle
