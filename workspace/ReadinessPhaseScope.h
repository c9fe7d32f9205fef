#pragma once

#include "decoding/ImportPhaseScope.h"

namespace sorvane::workspace_state {

// Binds a timing block and lane to the calling thread for the synchronous
// work inside it; an outer open phase does not count that time as its own.
// A null block binds nothing.
class ReadinessPhaseScope {
public:
  ReadinessPhaseScope(prototype::ImportPhaseRecorder* timing, int lane) noexcept;
  ~ReadinessPhaseScope();
  ReadinessPhaseScope(const ReadinessPhaseScope&) = delete;
  ReadinessPhaseScope& operator=(const ReadinessPhaseScope&) = delete;

private:
  prototype::import_phase_detail::SavedBinding saved_;
  bool bound_ = false;
};

} // namespace sorvane::workspace_state
