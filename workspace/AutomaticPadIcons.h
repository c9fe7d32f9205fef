#pragma once

#include "workspace/WorkspaceState.h"

#include <string_view>

namespace sorvane::workspace_state {

// The look a pad takes when a sound named `newName` (a path or a name)
// replaces what `previous` held on it: the icon and the colour follow the
// new name, each only where the user had left it automatic (none, or what
// the old sound's name or factory sound gave).
domain::PadAppearance assignAutomaticPadIcons(const State& previous, int pad, std::string_view newName);

} // namespace sorvane::workspace_state
