#pragma once

#include "workspace/WorkspaceState.h"

#include <cstdint>

namespace sorvane::prototype {

// What a pad menu keeps from the moment it opened: the State, the current
// pad and the output's generation. Its answer is refused when any of them
// changed meanwhile.
struct PadMenuCapture {
  workspace_state::SharedState state;
  int pad = 0;
  std::uint64_t outputGeneration = 0;
};

} // namespace sorvane::prototype
