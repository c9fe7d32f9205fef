/*
 * Builds the main view and ties the workspace, the controller page and the command-line queue
 * together. MIDI from the page goes straight to the engine, profile changes go from the page to
 * the session, and pad activity and project profiles come back to the page through callbacks held
 * by the workspace. Those callbacks capture the page by reference, so the destructor detaches them
 * before the members are destroyed.
 */
#include "app/InstrumentView.h"

#include "app/pages/WorkspacePageRegistry.h"

#include "app/ui/AboutButton.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PreferenceFiles.h"

namespace sorvane::ui {

namespace {

// The MIDI callbacks run on the MIDI thread: they reach only the engine's
// thread-safe MIDI entry points.
std::unique_ptr<prototype::ControllerView> makeControllerView(const juce::File& profileFile,
                                                              prototype::SamplerAudio& audio,
                                                              prototype::workspace::Session& session) {
  // The lambdas keep references to the engine and the session, so the workspace must outlive the
  // page. InstrumentView ensures this by declaring appWorkspace before controller.
  return std::make_unique<prototype::ControllerView>(
      profileFile, [&session] { session.controller().resetMidiState(); },
      [&audio](const prototype::SamplerAudio::MidiPlaybackEvent& event) {
        if (event.noteOff)
          audio.releasePadFromMidi(event.note, event.channel);
        else
          audio.handleMidiPlaybackEvent(event);
      },
      [&audio] { audio.clearHeldMidiNotes(); },
      [&audio](std::uint8_t status, double time) { audio.handleMidiClock(status, time); }, false);
}

} // namespace

InstrumentView::InstrumentView(bool startAudioOutput, const juce::File& browserLibraryFile,
                               const juce::File& controllerProfileFile, const juce::File& startupPreferenceFile)
    : appWorkspace(std::make_unique<prototype::AppWorkspace>(startAudioOutput, browserLibraryFile, drawSorvaneLogo(256),
                                                             nullptr,
                                                             prototype::workspacePageRegistry(browserLibraryFile))),
      controller(makeControllerView(controllerProfileFile, appWorkspace->engineAudio(), appWorkspace->session())),
      contextHelp(*this, 850), commandLine(std::make_unique<prototype::CommandLineDelivery>(
                                   *appWorkspace, startAudioOutput, prototype::CommandLineDelivery::Timing{})) {
  addAndMakeVisible(*appWorkspace);
  wireControllerView();
  setLookAndFeel(&lookAndFeel);
  if (!readAlwaysStartEmpty(startupPreferenceFile))
    appWorkspace->loadFactoryKit(0);
  // Setting the size calls resized(), which uses appWorkspace, so the workspace has to exist by
  // now.
  setSize(defaultWidth, defaultHeight);
}

InstrumentView::~InstrumentView() {
  // The queue goes first, since its timer could otherwise still deliver to a workspace being taken
  // apart. Members die in reverse order, the page before the workspace, so a callback left in
  // place would point to a destroyed page in between.
  commandLine.reset();
  appWorkspace->onPadLoadedChanged = nullptr;
  appWorkspace->controllerIdle = nullptr;
  appWorkspace->session().controller().setProfileHandler(nullptr);
  appWorkspace->attachControllerView(nullptr);
  // lookAndFeel is destroyed before the Component base, which must not still refer to it then.
  setLookAndFeel(nullptr);
}

// The workspace's names for the controller page's operations: the engine's
// MIDI stop is ControllerProfilePart::resetMidiState, the project-profile
// recall is ControllerProfilePart::setProfileHandler, the pad activity
// onPadLoadedChanged.
void InstrumentView::wireControllerView() {
  auto& page = *controller;
  auto& window = *appWorkspace;
  window.attachControllerView(&page);
  window.onPadLoadedChanged = [&page](std::uint64_t pad, bool lit) { page.setPadActive(pad, lit); };
  page.onProfileChanged = [&window](const domain::ControllerProfile& profile) {
    window.session().controller().use(profile);
  };
  // onProfileChanged was only just installed, so the profile that is already active is handed over
  // here by hand.
  window.session().controller().use(page.activeProfile());
  window.controllerIdle = [&page] { return !page.isLearning() && !page.isActionLearning(); };
  window.session().controller().setProfileHandler(
      [&page](const domain::ControllerProfile& profile) { page.recallProjectProfile(profile); });
}

void InstrumentView::paint(juce::Graphics& g) {
  g.fillAll(currentAppearanceColour(juce::Colour(0xff111319)));
}

void InstrumentView::resized() {
  appWorkspace->setBounds(getLocalBounds());
}

void InstrumentView::openFromCommandLine(const prototype::CommandLineRequest& request) {
  commandLine->submit(request);
}

} // namespace sorvane::ui
