/*
 * Builds the workspace around an owned or borrowed audio engine, takes it down again, and hands
 * the project to a plug-in host when it has changed. The constructor makes the controls first,
 * then sets up the output and status text, and starts the heartbeat last. The destructor closes
 * what could call back, raises the cancel flags and only then waits for the job pools. The small
 * engine getters pass on values from whichever engine is in use.
 */
#include "workspace/session/AppWorkspace.h"

#include "app/audio/AudioDevicePreferences.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PadFaces.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/ThemeColours.h"
#include "workspace/EmptyKit.h"

#include <iostream>

namespace sorvane::prototype {

// Members initialise in declaration order, ownedAudio before audio, so audio can take its pointer.
// With a host engine ownedAudio stays null and the borrowed engine is not deleted here.
AppWorkspace::AppWorkspace(bool openAudioOutput, const juce::File& browserLibraryFile, const juce::Image& headerImage,
                           SamplerAudio* hostEngine)
    : ownedAudio(hostEngine == nullptr ? std::make_unique<SamplerAudio>() : nullptr),
      audio(hostEngine != nullptr ? hostEngine : ownedAudio.get()), hosted(hostEngine != nullptr),
      backgroundJobs(BackgroundJobs::createForWorkspace()), currentState(std::make_shared<const workspace_state::State>(
                                                                makeEmptyKit(), engine::RendererIdentity::current())) {
  // The browser library belongs to the file browser.
  juce::ignoreUnused(browserLibraryFile);

  processingLight.setTitle("Background processing");
  addChildComponent(statusLabel);

  setOpaque(true);
  setWantsKeyboardFocus(true);
  initialiseHeaderControls(headerImage);
  initialisePadControls();
  initialiseNavigationControls();
  initialiseWorkspaceBindings();
  initialiseMasterControls();
  // JUCE calls resized() from inside setSize, so the controls are built before this.
  setSize(1060, 800);

  if (hosted) {
    hostAudioLabel.setFont(juce::Font(11.5f));
    ui::setThemeColour(hostAudioLabel, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    hostAudioLabel.setJustificationType(juce::Justification::centredRight);
    hostAudioLabel.setTooltip("Audio output and buffer size are controlled by your host.");
    addAndMakeVisible(hostAudioLabel);
  } else {
    // The standalone output is chosen and kept through the saved audio
    // preferences, which the settings window changes.
    audio->useOutputPreferences(std::make_unique<audio::AudioDevicePreferences>(audio->deviceManager()));
  }
  // With openAudioOutput false, a standalone engine has its preferences installed but no output
  // started.
  if (!hosted && openAudioOutput) {
    const auto message = audio->startOutput(ui::preferenceFolder().getChildFile("audio-device.xml"));
    // The rate picks the wording: nonzero means a device runs despite the message, zero means the
    // start failed.
    if (message.isNotEmpty())
      setStatus((audio->deviceSampleRate() != 0 ? "Audio settings: " : "Could not start audio: ") + message, true);
  }

  refreshAudioStatus(false);
  refreshPadButtons(false);
  // The hint fills only an empty line, so an audio message set above stays.
  if (statusLabel.getText().isEmpty())
    setStatus("Drop audio files onto the pads, or select a pad and choose Load sounds.", false);

  // The bindings state is shared beyond this object, so the destructor must remove this listener.
  ui::padKeyBindingsState().listeners.add(this);
  startTimerHz(heartbeatHz);
}

AppWorkspace::~AppWorkspace() {
  // A menu still open would answer a workspace that is gone.
  if (auto* menu = openMenu.getComponent())
    menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ui::padKeyBindingsState().listeners.remove(this);
  // The dialogs borrow the audio panel and call back into the workspace.
  keyboardHelp.reset();
  deviceSettingsWindow.reset();
  audioSettings.reset();
  errorPopup.dismiss(false);
  // A drain that exceeds 5000 ms is only reported; teardown carries on.
  if (!backgroundJobs.shutdown(backgroundDrainTimeoutMs))
    std::cerr << "Workspace background analysis failed to drain within five seconds." << std::endl;
  setVisible(false);
  if (isOnDesktop())
    removeFromDesktop();

  audio->setMidiCapture(false);
  audio->setMidiPadSelectArmed(false);

  // Stops the heartbeat, whose steps publish loading auditions, before those auditions are
  // cancelled.
  stopTimer();
  cancelLoadingAuditions();
  // A hosted engine outlives the workspace: nothing it holds for the
  // workspace may keep sounding.
  releaseHeldPads();
  audio->stopPreview();

  // The flag is held by shared pointer, so a job with its own copy can still read it. It must be
  // raised before the unlimited waits below, or a long job would hold up closing.
  workspaceCancelFlag->store(true);
  if (pendingPadLoad)
    pendingPadLoad->cancel->store(true);

  activeFileChooser.reset();

  // Running jobs see the raised flags; wait for each without a time-out
  // before any member they use goes away.
  workspacePool.removeAllJobs(true, -1);
  // The constructor leaves this holder null, so it may never have been made.
  if (loadingAuditionPools) {
    loadingAuditionPools->streamPool.removeAllJobs(true, -1);
    loadingAuditionPools->waveformPool.removeAllJobs(true, -1);
  }
  stemStoragePool.removeAllJobs(true, -1);
  recentMenuPool.removeAllJobs(true, -1);
  waveformPreviewPool.removeAllJobs(true, -1);
  liveElasticPool.removeAllJobs(true, -1);
  liveSampleStatePool.removeAllJobs(true, -1);
  equalizerPreviewPool.removeAllJobs(true, -1);
}

// Standalone, or without a host callback, the answer is true. Otherwise the host judges the id its
// last publication returned, which is 0 before the first.
bool AppWorkspace::hostedRecallCurrent() const {
  if (!hosted || !isHostRecallCurrent)
    return true;
  return isHostRecallCurrent(hostPublication.recallId);
}

void AppWorkspace::publishHostState() {
  if (!hosted || !publishToHost)
    return;
  auto& published = hostPublication;
  // Comparing pointers is enough because an edit makes a new State, and holding lastPublished
  // keeps its address from being reused. Moving from pad 3 to pad 4 publishes again even with the
  // same kit. The initial null state and pad -1 make the first call publish.
  if (published.lastPublished == currentState && published.hostStateCounter == hostStateCounter &&
      published.padPublished == currentPad)
    return;
  const state::ProjectState project{currentState->kit, projectControllerBinding, currentState->renderer,
                                    domain::PadAddress::fromIndex(static_cast<std::size_t>(currentPad))};
  // The record below is updated after the host call returns, so if it throws, the next call tries
  // again.
  published.recallId = publishToHost(project, currentState->samples);
  published.lastPublished = currentState;
  published.hostStateCounter = hostStateCounter;
  published.padPublished = currentPad;
}

int AppWorkspace::engineOutputRate() const {
  return static_cast<int>(audio->deviceSampleRate());
}

bool AppWorkspace::engineOutputReady() const {
  return audio->playbackReady();
}

std::uint64_t AppWorkspace::engineAuditionGeneration() const {
  return audio->auditionGeneration();
}

std::uint64_t AppWorkspace::engineOutputGeneration() const {
  return audio->outputGeneration();
}

// The caller owns the returned lock and keeps the engine locked for as long as it lives;
// discarding it unlocks at once. The mutex is recursive, so the same thread may lock again.
std::unique_lock<std::recursive_mutex> AppWorkspace::lockEngineState() const {
  return audio->lockHost();
}

} // namespace sorvane::prototype
