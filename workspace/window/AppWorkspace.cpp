#include "workspace/window/AppWorkspace.h"

#include "workspace/session/ProjectDocument.h"

#include "app/audio/AudioDevicePreferences.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PadFaces.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/ThemeColours.h"

#include <iostream>

namespace sorvane::prototype {

AppWorkspace::AppWorkspace(bool openAudioOutput, const juce::File& browserLibraryFile, const juce::Image& headerImage,
                           SamplerAudio* hostEngine, const std::vector<PageRegistration>& registry)
    : kitSession(hostEngine), pageFrame(makePageFrame()) {
  kitSession.addListener(this);
  kitSession.document().setListener(this);
  exportFlow.setListener(this);
  for (const auto& registration : registry)
    if (registration.make)
      pages.add(registration.view, registration.make(kitSession, *pageFrame));
  addPageComponents(true);
  // The browser's library belongs to the page; the recent projects lie beside it.
  kitSession.recentMenus().open(browserLibraryFile);
  kitSession.browsing().setLoadHandler(
      [this](const juce::StringArray& files, int pad) { loadBrowserFiles(files, pad); });
  // An equalizer render lights the processing light while it runs.
  kitSession.editPreviews().setProcessingHandler(
      [this](bool active) { processingState->setSourceActive(ui::ProcessingState::equalizerPreview, active); });

  processingLight.setTitle("Background processing");
  addChildComponent(statusLabel);

  setOpaque(true);
  setWantsKeyboardFocus(true);
  initialiseHeaderControls(headerImage);
  addAndMakeVisible(padGrid);
  initialiseNavigationControls();
  initialiseWorkspaceBindings();
  initialiseMasterControls();
  addPageComponents(false);
  // Every page shows the kit's tempo from the start.
  tempoChanged();
  padPlayback =
      std::make_unique<PadPlaybackEditing>(kitSession, *pageFrame, static_cast<PadPlaybackEditing::Listener&>(*this));
  addChildComponent(padPlayback->editor());
  initialiseFactoryControls();
  setSize(1060, 800);

  if (!kitSession.isHosted()) {
    // The standalone output is chosen and kept through the saved audio
    // preferences, which the settings window changes.
    engineAudio().useOutputPreferences(std::make_unique<audio::AudioDevicePreferences>(engineAudio().deviceManager()));
  }
  if (!kitSession.isHosted() && openAudioOutput) {
    const auto message = engineAudio().startOutput(ui::preferenceFolder().getChildFile("audio-device.xml"));
    if (message.isNotEmpty())
      setStatus((engineAudio().deviceSampleRate() != 0 ? "Audio settings: " : "Could not start audio: ") + message,
                true);
  }

  refreshAudioStatus(false);
  refreshPadButtons(false);
  if (statusLabel.getText().isEmpty())
    setStatus("Drop audio files onto the pads, or select a pad and choose Load sounds.", false);

  ui::padKeyBindingsState().listeners.add(this);
  heartbeat.start(heartbeatHz);
}

AppWorkspace::~AppWorkspace() {
  // No end of edit is reported while the editor goes.
  if (padPlayback != nullptr)
    padPlayback->closing();
  // The pages' callbacks reach members that go before the pages do.
  pages.forEach([](workspace::WorkspacePage& page) { page.closing(); });
  // The previews end before what they report to goes.
  kitSession.equalizerListen().stop();
  kitSession.waveformPreview().cancel();
  kitSession.liveSamplePreview().finish(true);
  kitSession.liveSampleStates().release();
  kitSession.editPreviews().setListenReports({});
  kitSession.editPreviews().setProcessingHandler(nullptr);
  // A menu still open would answer a workspace that is gone.
  if (auto* menu = openMenu.getComponent())
    menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ui::padKeyBindingsState().listeners.remove(this);
  // The dialogs borrow the audio panel and call back into the workspace.
  header.closeDialogs();
  errorPopup.dismiss(false);
  kitMixer.closeNow();
  exportFlow.abandon();
  if (!kitSession.shutdownBackgroundJobs())
    std::cerr << "Workspace background analysis failed to drain within five seconds." << std::endl;
  setVisible(false);
  if (isOnDesktop())
    removeFromDesktop();

  engineAudio().setMidiCapture(false);
  engineAudio().setMidiPadSelectArmed(false);

  heartbeat.stop();
  kitSession.loadingAuditions().cancelAll();
  // A hosted engine outlives the workspace: nothing it holds for the
  // workspace may keep sounding.
  releaseHeldPads();
  engineAudio().stopPreview();

  kitSession.raiseCancelFlags();

  activeFileChooser.reset();

  kitSession.drainPools();
  kitSession.document().setListener(nullptr);
  exportFlow.setListener(nullptr);
  kitSession.removeListener(this);
}

// A page beside the pad grid sits behind the window's controls, one in the
// grid's place in front of them.
void AppWorkspace::addPageComponents(bool besideGrid) {
  pages.forEach([this, besideGrid](workspace::WorkspacePage& page) {
    auto* component = page.component();
    if (component != nullptr && component->getParentComponent() == nullptr && page.layout().padGrid == besideGrid)
      addChildComponent(component);
  });
}

void AppWorkspace::stateInstalled(bool keepEditor) {
  refreshPadButtons(keepEditor);
}

void AppWorkspace::controlsChanged(bool keepEditor) {
  refreshControls(keepEditor);
}

void AppWorkspace::statusChanged(const juce::String& text, bool error) {
  setStatus(text, error);
  pages.forEach([&](workspace::WorkspacePage& page) { page.statusChanged(text, error); });
}

void AppWorkspace::busyChanged(bool busy) {
  processingState->setSourceActive(ui::ProcessingState::kitPreparation, busy);
  pages.forEach([&](workspace::WorkspacePage& page) { page.busyChanged(busy); });
}

void AppWorkspace::tempoChanged() {
  // The pages that show the tempos (the sampler view, the Edit view) take
  // them here.
  pages.forEach([](workspace::WorkspacePage& page) { page.tempoChanged(); });
}

void AppWorkspace::historyStepping() {
  pages.forEach([](workspace::WorkspacePage& page) { page.historyStepping(); });
}

void AppWorkspace::audioStatusChanged() {
  refreshAudioStatus(false);
}

void AppWorkspace::kitReplaced() {
  releaseHeldPads();
}

void AppWorkspace::documentChanged() {
  refreshProjectTitle();
}

bool AppWorkspace::editEntryApplied() {
  return requireAppliedEditEntry();
}

bool AppWorkspace::learnBankIdle() const {
  return !controllerIdle || controllerIdle();
}

bool AppWorkspace::interactionUnderWay() const {
  return interactionOpen || selectedPadsOpen;
}

} // namespace sorvane::prototype
