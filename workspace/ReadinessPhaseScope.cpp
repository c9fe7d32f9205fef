/*
 * Swaps the calling thread's timing binding when constructed and restores the saved one when
 * destroyed, so nested scopes must end innermost first.
 */
#include "workspace/ReadinessPhaseScope.h"

namespace sorvane::workspace_state {

ReadinessPhaseScope::ReadinessPhaseScope(prototype::ImportPhaseRecorder* timing, int lane) noexcept {
  if (timing == nullptr)
    return;
  saved_ = prototype::import_phase_detail::bindThread(timing, lane);
  bound_ = true;
}

ReadinessPhaseScope::~ReadinessPhaseScope() {
  if (bound_)
    prototype::import_phase_detail::restoreThread(saved_);
}

} // namespace sorvane::workspace_state
