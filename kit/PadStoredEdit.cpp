/*
 * Returns a copy, so changing the result leaves the pad untouched.
 */
#include "kit/PadStoredEdit.h"

namespace sorvane::domain {

SampleEditSettings storedEdit(const Pad& pad) {
  const auto& layers = pad.layers();
  return layers.empty() ? SampleEditSettings{} : layers.front().edit();
}

} // namespace sorvane::domain
