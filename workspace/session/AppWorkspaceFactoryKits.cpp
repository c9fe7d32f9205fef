/*
 * Replaces the whole project with a factory kit. A request is checked and handed to
 * confirmReplacement, which may run the installation at once or only after a dialog, so the
 * installation repeats the readiness check on what it finds then. The new state is built
 * completely, within a memory budget, before the current project is touched. After that the code
 * swaps the state in, empties the undo history and marks the project as unchanged. An exception
 * while building leaves the old kit in place and becomes a status message.
 */
#include "decoding/FactoryKits.h"
#include "workspace/session/AppWorkspace.h"

#include <set>
#include <stdexcept>

namespace sorvane::prototype {

// An unset controllerIdle counts as idle. This runs again inside installFactoryKit, which works
// after a dialog only because the dialog's callback clears confirmationOpen before it runs the
// action.
bool AppWorkspace::readyForNewProject() {
  if (preparationInFlight || confirmationOpen || interactionOpen || selectedPadsOpen) {
    setStatus("Finish the current operation before starting a new project.", true);
    return false;
  }
  if (controllerIdle && !controllerIdle()) {
    setStatus("Finish or cancel Learn Bank before starting a new project.", true);
    return false;
  }
  return true;
}

void AppWorkspace::loadFactoryKit(std::uint64_t index) {
  if (index >= factoryKits().size() || !readyForNewProject())
    return;
  // Noted before the dialog opens, since the dialog takes the keyboard focus and the answer would
  // then be lost.
  const bool hadFocus = hasKeyboardFocus(true);
  // The action can wait in an open dialog while the workspace is destroyed; the pointer then reads
  // as null and nothing is installed.
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, index, hadFocus] {
    if (auto* workspace = self.getComponent())
      workspace->installFactoryKit(static_cast<std::size_t>(index), hadFocus);
  });
}

void AppWorkspace::installFactoryKit(std::size_t index, bool hadFocus) {
  const auto lock = lockEngineState();
  if (!hostedRecallCurrent() || !readyForNewProject())
    return;
  try {
    // What is still alive of earlier kits stays charged to the budget.
    std::uint64_t budget = liveAudioBudget;
    // The engine and the retained list can both name the same buffer, so buffers are charged once
    // by address.
    std::set<const engine::DecodedAudio*> counted;
    const auto charge = [&](const engine::DecodedAudio& audio, const char* text) {
      if (!counted.insert(&audio).second)
        return;
      // Four bytes per sample: 1,000,000 samples cost 4,000,000 bytes. The comparison comes before
      // the subtraction because the unsigned budget would otherwise wrap around; a buffer that
      // exactly fits leaves 0.
      const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(audio.samples().size());
      if (bytes > budget)
        throw std::length_error(text);
      budget -= bytes;
    };
    if (hosted) {
      std::vector<std::shared_ptr<const engine::DecodedAudio>> live;
      audio->collectLiveAudio(live);
      for (const auto& buffer : live)
        if (buffer != nullptr)
          charge(*buffer, "Loading another kit exceeds the available sound memory budget.");
    }
    for (const auto& weak : retainedWorkspaceAudio)
      if (const auto buffer = weak.lock())
        charge(*buffer, "Loading another kit exceeds the available sound memory budget. Save your current project "
                        "and restart Sorvane to release undo history.");

    // May throw when the kit does not fit in what is left, so it stays ahead of the first change
    // to the workspace.
    auto content = loadFactoryKitContent(index, juce::File(), budget);
    auto next = std::make_shared<workspace_state::State>(std::move(content.state.kit), content.state.renderer);
    std::vector<std::weak_ptr<const engine::DecodedAudio>> live;
    for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad)
      if (auto& sample = content.padSamples[pad]) {
        next->samples[pad] = loadedSampleOf(std::move(*sample));
        live.push_back(next->samples[pad]->audio);
      }

    audio->stopPreview();
    if (!hosted)
      audio->clearPlayback();
    audio->resetPadActivity();
    // Counts earlier hits as already seen, so followLastTriggeredPad does not jump to a pad played
    // on the old kit.
    lastTriggerCountSeen = audio->lastTriggeredPad().count;
    ++preparationGeneration;
    currentState = std::move(next);
    // Read from currentState because next was emptied by the move.
    const auto& tempo = currentState->kit.playbackTempo();
    audio->setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
    refreshTempoDisplays();
    for (auto& prepared : preparedPads)
      prepared.reset();
    retainedWorkspaceAudio = std::move(live);
    // The entries hold states of the replaced project, which undo must not bring back.
    history.undo.clear();
    history.redo.clear();
    projectFile = juce::File();
    currentPad = 0;
    padSelection.reset();
    selectionMode = selectionModeExplicit = false;
    releaseHeldPads();
    // The heartbeat prepares the new kit for the running output.
    preparedOutputRate = 0;
    // The heartbeat skips a rate equal to this one. Left at 48000 after a failure, it would keep
    // the new kit unprepared for as long as the output ran at 48000.
    failedRepreparationRate = 0;
    ++changeCounter;
    // Equal counters are what hasUnsavedChanges takes as saved.
    savedChangeCounter = changeCounter;
    refreshPadButtons(false);
  } catch (const std::exception& error) {
    setStatus("Could not load factory kit: " + juce::String::fromUTF8(error.what()), true);
    return;
  }

  if (hadFocus && isShowing() && kitChooser.isShowing())
    kitChooser.grabKeyboardFocus();
  // The literals are split after the dash because a hex escape swallows following hex digits, here
  // 4, A and F.
  setStatus(
      juce::String::fromUTF8(factoryKits()[index].name.data(), static_cast<int>(factoryKits()[index].name.size())) +
          juce::String::fromUTF8(" loaded. Play the pads or use 1\xe2\x80\x93"
                                 "4, Q\xe2\x80\x93R, A\xe2\x80\x93"
                                 "F and Z\xe2\x80\x93V."),
      false);
}

} // namespace sorvane::prototype
