#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::adoptHostedProject(const state::ProjectState& project,
                                      const std::array<std::optional<LoadedSample>, padCount>& samples,
                                      const juce::String& note, std::uint64_t revision) {
  const auto lock = kitSession.lockEngineState();
  // Nothing of the previous kit may outlive it: the session's own work stops
  // in the session, the window's here. The session throws before it changes
  // anything, so a bad mapping leaves the window as it was too.
  auto shown = kitSession.hosting().adoptProject(project, samples, note, revision);
  exportFlow.cancel();
  resumeEditing(false);
  dropPadTransfer(-1, false);
  releaseHeldPads();
  activeFileChooser.reset();
  interactionOpen = false;
  if (padPlayback != nullptr)
    padPlayback->dropGesture();
  refreshPadButtons(false);
  refreshProjectTitle();
  setStatus({}, false);
  if (shown.isNotEmpty())
    showStatus(shown);
}

void AppWorkspace::setMasterResetLevel(float level) {
  const auto percent = static_cast<double>(level) * 100.0;
  masterSlider.setDoubleClickReturnValue(true, percent, juce::ModifierKeys::altModifier);
  masterSlider.setTooltip("Master output level. Double-click or Alt/Option-click to reset to " +
                          juce::String(juce::roundToInt(percent)) + "%.");
}

bool AppWorkspace::addRecentProject(const juce::File& file) {
  return kitSession.recentMenus().projects().addRecent(file);
}

} // namespace sorvane::prototype
