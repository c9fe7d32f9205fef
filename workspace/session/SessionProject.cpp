#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

// The kit of a new project, before anything was put into it.
bool isUntouchedEmptyKit(const domain::Kit& kit) {
  if (!kit.sources().empty() || !(kit.playbackTempo() == domain::KitPlaybackTempo{}))
    return false;
  for (const auto& pad : kit.pads())
    if (!pad.isDefault())
      return false;
  return true;
}

} // namespace

bool Session::hasUnsavedChanges() const {
  if (changeCounter == savedChangeCounter)
    return false;
  if (projectFile != juce::File())
    return true;
  return !isUntouchedEmptyKit(currentState->kit);
}

void Session::abandonPreparationInFlight() {
  // The caller moves the preparation generation on, so the job's late result
  // is dropped as superseded; without this the workspace would wait for it
  // for good.
  if (!preparing.inFlight())
    return;
  if (const auto& load = preparing.pendingLoad()) {
    auditioning.endPads(load->generation, false);
    load->cancel->exchange(true);
  }
  preparing.abandon();
  setBusy(false);
}

} // namespace sorvane::prototype::workspace
