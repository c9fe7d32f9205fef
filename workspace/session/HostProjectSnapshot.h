#pragma once

#include "decoding/LoadedSample.h"
#include "kit/ProjectState.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace sorvane::prototype::workspace {

// What a hosted workspace hands its host as the project it now holds: the
// kit with every loaded sound linked to the file it was read from, the pad
// entries as they are (their decoded audio included), and a note for the
// host, which the workspace leaves empty.
struct HostProjectSnapshot {
  state::ProjectState project;
  std::array<std::optional<LoadedSample>, workspace_state::State::padCount> samples;
  juce::String text;
};

} // namespace sorvane::prototype::workspace
