#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/ControllerProfile.h"
#include "kit/ProjectState.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/PreparationWork.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

// What the project document's jobs carry between the message thread and the
// project pool, and the two steps that run there.
//
// Threads: the records are filled on the message thread (ProjectDocument's
// capture calls) and then only read; writeProjectSave and runProjectOpen
// touch nothing but what they are handed, so they are safe on any thread.

// What one save writes: the project, the states of the whole history
// (whose samples the target must not replace), and where.
struct ProjectSave {
  std::shared_ptr<const state::ProjectState> project;
  std::vector<workspace_state::SharedState> history;
  juce::File target, base;
  std::uint64_t changeCounter = 0;
};

// What an open read: the kit with its restored sounds, or why not.
struct ProjectOpen {
  juce::File file;
  std::shared_ptr<workspace_state::State> state;
  std::optional<state::ControllerProfileBinding> binding;
  int selectedPad = 0;
  // The file was read, so its missing sounds may be located.
  bool fileRead = false;
  bool soundsLocated = false;
  bool decodingChanged = false;
  bool olderRenderer = false;
  juce::String error;
  // The project's controller mapping ("Project (unmapped)" without one).
  std::shared_ptr<const domain::ControllerProfile> profile;
  // Outside a host: the kit prepared for `outputRate` by the job itself.
  std::shared_ptr<workspace_state::PreparedState> prepared;
  int outputRate = 0;
  // The controller profile changes the request saw.
  std::uint64_t controllerRevision = 0;
};

// What the open's job needs, taken from the session at the request.
struct ProjectOpenRequest {
  juce::File file;
  std::vector<juce::File> replacements;
  std::uint64_t budget = PreparationWork::defaultLiveAudioBudget;
  std::int64_t processingThreadCap = -1;
  // What the current kit keeps alive until the activation.
  std::vector<std::weak_ptr<const engine::DecodedAudio>> liveAudio;
  workspace_state::CancelFlag cancel;
  int outputRate = 0;
  bool hosted = false;
  std::uint64_t controllerRevision = 0;
};

// Writes, verifies and replaces the target; the error text, empty on
// success.
juce::String writeProjectSave(const ProjectSave& save);
// Reads, restores (through the replacements when given) and decodes within
// the budget left beside the current kit; outside a host it also prepares
// the kit for the request's output rate.
ProjectOpen runProjectOpen(const ProjectOpenRequest& request);

} // namespace sorvane::prototype::workspace
