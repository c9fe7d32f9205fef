/*
 * Opens the plugin's editor window on a live processor and checks how the two stay in step. The
 * window compares revisions on its host tick and adopts the processor's project when it finds a
 * new one, while its own changes go the other way by publication. A retained saved kit puts a
 * recovery panel over a disabled workspace. Choosers, loads and display preparation finish through
 * the message loop, so tests pump messages before they look at the results.
 */
#include "plugin/PluginEditor.h"

#include "app/ui/AppearanceState.h"
#include "kit/ProjectFile.h"
#include "tests/app/GuiFixture.h"
#include "tests/plugin/SavedKitFixture.h"

#include <gtest/gtest.h>

namespace sorvane::plugin {
namespace {

using namespace sorvane::test;

// The tone kit with pad 1's note (36) bound to "Next bank".
PluginKit boundKit() {
  PluginKit kit = toneKit();
  domain::ControllerProfile profile("Bound", 2);
  // Kind 0 is a note, here note 36 on channel 1.
  profile.bindAction(domain::ControllerAction::nextBank, {0, 1, 36, true});
  kit.binding = state::bindControllerProfile({testId<state::ControllerProfileId>(7), profile}).value();
  return kit;
}

class PluginEditorTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    rig.install(toneKit());
  }
  void TearDown() override {
    // The window refers to the processor and to the preferences, and it must be gone before the
    // GUI fixture is torn down.
    editor.reset();
    GuiTest::TearDown();
  }
  // The window adopts the processor's project and draws its pads' displays
  // in the background; until that ends the workspace turns commands and
  // controller actions away, as it does during any preparation.
  PluginEditor& open() {
    // A window still held here would be destroyed only after the new one was built, so tests that
    // open a second window reset editor first. That also ends the references they got from the
    // earlier call.
    editor = std::make_unique<PluginEditor>(rig.processor, preferences);
    EXPECT_TRUE(idle()) << "the waveform displays are still being prepared";
    return *editor;
  }
  bool idle() {
    const auto& session = editor->workspace().session();
    return pumpMessagesUntil([&] { return !session.preparations().inFlight(); }, 30000);
  }
  // The saved kit retained because its sound moved: its project decoded.
  void retainDecoded() {
    // The blob is made while the sound is still at its first path. The file is then moved to
    // another folder under another name, so this can run just once in a test.
    const auto blob = saved.blob();
    const auto moved = saved.temp / "Elsewhere" / "renamed.wav";
    fs::create_directories(moved.parent_path());
    fs::rename(saved.wav, moved);
    restore(rig.processor, blob);
    ASSERT_TRUE(rig.processor.hasRetainedProject());
  }
  // Waits until the window's host tick has run count times. A window must be open, and its own
  // handler still runs on each tick, since adoption depends on it.
  bool ticks(int count) {
    int seen = 0;
    auto& workspace = editor->workspace();
    const auto previous = std::move(workspace.onHostTick);
    workspace.onHostTick = [&] {
      ++seen;
      previous();
    };
    const bool done = pumpMessagesUntil([&] { return seen >= count; });
    // The counting handler refers to locals of this function, so the window's own handler must be
    // put back before returning, also after a timeout.
    workspace.onHostTick = previous;
    return done;
  }

  // The declaration order matters: preferences takes its paths from saved.temp, and editor comes
  // last so that it is destroyed before the processor it uses.
  SavedKit saved;
  PluginEditor::PreferenceFiles preferences{domain::fileOf(saved.temp / "appearance.xml"),
                                            domain::fileOf(saved.temp / "pad-keys.xml")};
  PluginRig rig;
  std::unique_ptr<PluginEditor> editor;
};

TEST_F(PluginEditorTest, TheRecoveryPanelStaysCentredWithBoundedButtonsAtEverySize) {
  auto& window = open();
  EXPECT_EQ(window.getBounds().getWidth(), 1060);
  for (const auto& [width, height] : {std::pair{940, 740}, std::pair{1060, 800}, std::pair{2400, 1600}}) {
    window.setSize(width, height);
    const auto panel = window.recoveryPanel().getBounds();
    // At 940 by 740 the panel sits at x 160 and y 251, and its size stays the same in a larger
    // window.
    EXPECT_EQ(panel, juce::Rectangle<int>((width - 620) / 2, (height - 238) / 2, 620, 238)) << width;
    EXPECT_EQ(window.workspace().getBounds(), window.getLocalBounds());
    // Title and buttons are placed relative to the panel with a margin of 24, which leaves 620 -
    // 48 = 572 for the title.
    EXPECT_EQ(window.recoveryTitle().getBounds(), juce::Rectangle<int>(24, 24, 572, 30));
    for (auto* button : {&window.locateButton(), &window.keepButton()}) {
      EXPECT_LE(button->getWidth(), 180);
      EXPECT_EQ(button->getBottom(), 238 - 24);
    }
    EXPECT_EQ(window.keepButton().getX(), window.locateButton().getRight() + 12);
  }
  const auto* constrainer = window.getConstrainer();
  ASSERT_NE(constrainer, nullptr);
  EXPECT_EQ(constrainer->getMinimumWidth(), 940);
  EXPECT_EQ(constrainer->getMinimumHeight(), 740);
}

TEST_F(PluginEditorTest, ARetainedStateBlocksTheWorkspaceBehindThePanel) {
  struct Case {
    const char* name;
    bool decoded;
  };
  for (const auto& c : {Case{"decoded, sounds missing", true}, Case{"not decoded", false}}) {
    SCOPED_TRACE(c.name);
    if (c.decoded)
      retainDecoded();
    else
      restore(rig.processor, {1, 2, 3});
    auto& window = open();
    EXPECT_TRUE(window.recoveryPanel().isVisible());
    EXPECT_EQ(window.recoveryTitle().getText(),
              c.decoded ? "Locate the saved kit's sounds" : "Saved kit kept unchanged");
    EXPECT_EQ(window.recoveryMessage().getText(), rig.processor.statusText());
    EXPECT_EQ(window.recoveryMessage().getTooltip(), rig.processor.statusText());
    // Locating needs a decoded project that says which sounds are missing. Keeping the current kit
    // is possible in either case.
    EXPECT_EQ(window.locateButton().isEnabled(), c.decoded);
    EXPECT_TRUE(window.keepButton().isEnabled());
    EXPECT_FALSE(window.workspace().isEnabled());

    // Keeping the current kit drops the retained state and frees the workspace.
    window.keepButton().triggerClick();
    // triggerClick is delivered through the message loop, so the click has not taken effect when
    // it returns.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !window.recoveryPanel().isVisible(); }));
    EXPECT_TRUE(window.workspace().isEnabled());
    // Closes the window before the next case puts a new retained state into the same processor.
    editor.reset();
  }
}

TEST_F(PluginEditorTest, ACancelledChooserStartsNoJobAndFreesTheControls) {
  auto& window = open();
  window.openHostedProject();
  // The chooser appears later, through the message loop, but the window counts as busy from then
  // until it is answered.
  ASSERT_TRUE(pumpMessagesUntil([&] { return window.chooser() != nullptr; }));
  EXPECT_TRUE(window.isBusy());
  EXPECT_FALSE(window.workspace().isEnabled());
  EXPECT_EQ(window.chooser()->getResults().size(), 0);
  // An empty list stands for a cancelled chooser, and the controls are free again as soon as the
  // call returns.
  window.answerChooser({});
  EXPECT_FALSE(window.isBusy());
  EXPECT_TRUE(window.workspace().isEnabled());
  EXPECT_EQ(window.jobsStarted(), 0);
}

TEST_F(PluginEditorTest, AChosenProjectLoadsIntoTheProcessorAndTheWindowAdoptsIt) {
  const auto file = domain::fileOf(saved.temp / "Song.sorvane");
  state::writeProjectFile(file, saved.project, juce::File());
  auto& window = open();
  window.openHostedProject();
  ASSERT_TRUE(pumpMessagesUntil([&] { return window.chooser() != nullptr; }));
  window.answerChooser({file});
  // Read before any message is pumped, so the load cannot have reported its end yet.
  EXPECT_EQ(window.recoveryMessage().getText(), "Checking the project and its sound files...");
  ASSERT_TRUE(pumpMessagesUntil([&] { return !window.isBusy(); }, 30000));
  EXPECT_EQ(window.jobsStarted(), 1);
  EXPECT_EQ(rig.processor.statusText(), PluginProcessor::readyText);
  ASSERT_FALSE(window.workspace().session().recentMenus().projects().recent().empty());
  EXPECT_EQ(window.workspace().session().recentMenus().projects().recent().front(), file);
  // The load changes the processor; the window takes the project over on a later tick.
  ASSERT_TRUE(ticks(2));
  EXPECT_EQ(window.lastSeenRevision(), rig.processor.hostStateRevision());
  EXPECT_TRUE(window.workspace().session().state()->kit.sameContent(rig.processor.project().kit));
  // An adopted project counts as saved, since the user has not edited it.
  EXPECT_FALSE(window.workspace().session().document().hasUnsavedChanges());
  EXPECT_FALSE(window.errorPopup().isVisible());
}

TEST_F(PluginEditorTest, ClosingTheWindowDuringALoadStopsItsJobAndDropsItsResult) {
  const auto file = domain::fileOf(saved.temp / "Song.sorvane");
  state::writeProjectFile(file, saved.project, juce::File());
  const auto revision = rig.processor.hostStateRevision();
  auto& window = open();
  window.openHostedProject();
  ASSERT_TRUE(pumpMessagesUntil([&] { return window.chooser() != nullptr; }));
  window.answerChooser({file});
  // Closes the window while the job may still be running, then pumps so that a late result would
  // arrive with no window to receive it.
  editor.reset();
  pumpMessages(200);
  // Either the load was stopped or it finished before the window closed; the
  // processor holds a whole kit and a later window adopts it.
  const bool loaded = rig.processor.hostStateRevision() != revision;
  // Works because the tone kit from SetUp and the saved kit differ in content: a changed revision
  // must come with the saved kit, an unchanged one with the tone kit.
  EXPECT_EQ(rig.processor.project().kit.sameContent(saved.project.kit), loaded);
  auto& again = open();
  EXPECT_EQ(again.lastSeenRevision(), rig.processor.hostStateRevision());
  EXPECT_TRUE(again.workspace().session().state()->kit.sameContent(rig.processor.project().kit));
}

TEST_F(PluginEditorTest, AFailedLoadIsShownOnceInThePopup) {
  auto& window = open();
  window.openHostedProject();
  ASSERT_TRUE(pumpMessagesUntil([&] { return window.chooser() != nullptr; }));
  // This file is never written, so the job itself starts and then fails on opening it.
  window.answerChooser({domain::fileOf(saved.temp / "Gone.sorvane")});
  ASSERT_TRUE(pumpMessagesUntil([&] { return !window.isBusy(); }, 30000));
  EXPECT_TRUE(window.errorPopup().isVisible());
  EXPECT_TRUE(window.errorPopup().shownDetails().startsWith("Could not open project: "))
      << window.errorPopup().shownDetails();
}

TEST_F(PluginEditorTest, TheBuiltInKitsFailureIsShownOnceAndNotWhileASavedKitIsRetained) {
  rig.processor.setStartupError("Could not load Modern Trap: broken.");
  auto& window = open();
  // The error is taken while the window opens, before any tick is waited for.
  EXPECT_TRUE(window.errorPopup().isVisible());
  EXPECT_EQ(window.errorPopup().shownDetails(), "Could not load Modern Trap: broken.");
  window.errorPopup().dismiss(false);
  ASSERT_TRUE(ticks(3));
  EXPECT_FALSE(window.errorPopup().isVisible()) << "taken once, not shown on every tick";
  editor.reset();

  restore(rig.processor, {1, 2, 3});
  rig.processor.setStartupError("Could not load Modern Trap: broken.");
  auto& again = open();
  ASSERT_TRUE(ticks(3));
  EXPECT_FALSE(again.errorPopup().isVisible());
  EXPECT_TRUE(again.recoveryPanel().isVisible());
}

TEST_F(PluginEditorTest, APublishedKitIsNotAdoptedBackButAHostRestoreIs) {
  auto& window = open();
  auto& session = window.workspace().session();
  ASSERT_EQ(window.lastSeenRevision(), rig.processor.hostStateRevision());
  // Remembers the state object itself. An adoption replaces it, so comparing it later shows
  // whether one took place.
  const auto adopted = session.state();
  session.setCurrentPad(5);
  session.hosting().publishState();
  EXPECT_EQ(rig.processor.project().selectedPad.index(), 5u);
  // Publishing raises the processor's revision, and the window notes the new number at once.
  // Otherwise the next tick would take its own change for one from the host.
  EXPECT_EQ(window.lastSeenRevision(), rig.processor.hostStateRevision());
  ASSERT_TRUE(ticks(3));
  EXPECT_EQ(session.state(), adopted) << "the window's own publication came back as an adoption";
  EXPECT_EQ(session.selectedPad(), 5);

  SavedKit other;
  const auto blob = other.blob(0.5f, false);
  restore(rig.processor, blob);
  ASSERT_TRUE(ticks(3));
  EXPECT_NE(session.state(), adopted);
  EXPECT_TRUE(session.state()->kit.sameContent(rig.processor.project().kit));
  // The blob's gain of 0.5 shows on the slider as 50 percent.
  EXPECT_EQ(window.workspace().master().getValue(), 50.0);
  // The adopted kit's displays are drawn again at the host's rate.
  ASSERT_TRUE(idle());
  EXPECT_EQ(session.preparations().preparedRate(), 48000);
  ASSERT_TRUE(session.preparedAudio().pads()[0].has_value());
  EXPECT_EQ(session.preparedAudio().pads()[0]->id(), session.state()->samples[0]->source.id());
  EXPECT_EQ(window.workspace().statusText(), juce::String());
}

TEST_F(PluginEditorTest, AdoptionTakesTheProjectsMappingOrStandsInForIt) {
  auto& window = open();
  auto& workspace = window.workspace();
  ASSERT_NE(workspace.session().controller().profile(), nullptr);
  // The tone kit brings no mapping, so a named empty profile stands in for it.
  EXPECT_EQ(workspace.session().controller().profile()->name(), "Project (unmapped)");
  ASSERT_TRUE(window.controllerView().projectProfile().has_value());
  EXPECT_EQ(window.controllerView().projectProfile()->name(), "Project (unmapped)");

  // Installs a new kit under the open window, which notices it on a tick like a change by the
  // host.
  rig.install(boundKit());
  ASSERT_TRUE(ticks(2));
  EXPECT_EQ(workspace.session().controller().profile()->name(), "Bound");
  EXPECT_EQ(window.controllerView().activeProfile().name(), "Bound");

  // An undecodable mapping changes nothing and says why.
  auto project = rig.processor.project();
  // Damages a copy of the project; it has a binding to damage because the bound kit is installed.
  project.controllerBinding->snapshot = {1, 2, 3};
  const auto before = workspace.session().state();
  // The mapping has to be decoded before anything is replaced, so that the exception leaves both
  // the state and the active profile as they were.
  EXPECT_THROW(workspace.adoptHostedProject(project, rig.processor.snapshotSession().samples, {}, 99),
               std::runtime_error);
  EXPECT_EQ(workspace.session().state(), before);
  EXPECT_EQ(workspace.session().controller().profile()->name(), "Bound");
}

TEST_F(PluginEditorTest, AnAdoptionsNoteWinsOverTheRendererNotice) {
  auto& window = open();
  auto project = rig.processor.project();
  // One version below the present renderer makes the project look as if it came from an older one,
  // which calls for the notice.
  project.renderer =
      engine::RendererIdentity(project.renderer.algorithmId(), project.renderer.compatibilityVersion() - 1);
  const auto samples = rig.processor.snapshotSession().samples;
  // Adopts the same project twice: with a note the note is shown, and with an empty one the
  // renderer notice takes its place.
  for (const auto& [note, shown] :
       {std::pair{juce::String("Sample decoding changed; source files are unchanged."),
                  juce::String("Sample decoding changed; source files are unchanged.")},
        std::pair{juce::String(), juce::String("Effects, fades and pad envelopes may sound slightly different.")}}) {
    window.workspace().adoptHostedProject(project, samples, note, rig.processor.hostStateRevision());
    EXPECT_EQ(window.workspace().statusText(), shown);
    EXPECT_FALSE(window.workspace().session().document().hasUnsavedChanges());
  }
}

TEST_F(PluginEditorTest, HostMidiReachesOnlyAPageBuiltForTheHost) {
  domain::ControllerProfile profile("Bound", 2);
  profile.bindAction(domain::ControllerAction::nextBank, {0, 1, 60, true});
  for (const bool hosted : {true, false}) {
    SCOPED_TRACE(hosted ? "host input" : "device input");
    prototype::ControllerView page(domain::fileOf(saved.temp / "profiles.json"), {}, {}, {}, {}, hosted);
    int actions = 0;
    page.onAction = [&actions](domain::ControllerAction) { ++actions; };
    page.recallProjectProfile(profile);
    page.handleHostMidiMessage(juce::MidiMessage::noteOn(1, 60, 1.0f));
    // A fixed wait, because the page that ignores host MIDI gives no event to wait for.
    pumpMessages(150);
    EXPECT_EQ(actions, hosted ? 1 : 0);
  }
}

TEST_F(PluginEditorTest, ABoundNotePlaysNoPadAndActsOnlyWhileTheWindowIsOpen) {
  rig.install(boundKit());
  juce::MidiBuffer midi;
  midi.addEvent(on(36), 0);
  // The binding takes the note from pad 1's sound even with no window there to carry out the
  // action.
  EXPECT_EQ(level(rig.render(256, midi), 0, 256), 0.0f);
  EXPECT_EQ(rig.processor.capturedCount(), 0u) << "nothing is captured without a window";

  auto& window = open();
  ASSERT_EQ(window.workspace().visibleBank(), 0);
  juce::MidiBuffer again;
  // The first block left note 36 pressed, so it is released before it is pressed again.
  again.addEvent(off(36), 0);
  again.addEvent(on(36), 1);
  EXPECT_EQ(level(rig.render(256, again), 0, 256), 0.0f);
  ASSERT_TRUE(pumpMessagesUntil([&] { return window.workspace().visibleBank() == 1; }));
  // The count is back at zero because the window has fetched the captured messages.
  EXPECT_EQ(rig.processor.capturedCount(), 0u);
}

TEST_F(PluginEditorTest, TheMasterSliderResetsToFullLevel) {
  auto& window = open();
  auto& master = window.workspace().master();
  EXPECT_EQ(master.getDoubleClickReturnValue(), 100.0);
  EXPECT_EQ(master.getTooltip(), "Master output level. Double-click or Alt/Option-click to reset to 100%.");
  // The level appears as a whole percentage, so 0.804 reads 80%.
  window.workspace().setMasterResetLevel(0.804f);
  EXPECT_EQ(master.getTooltip(), "Master output level. Double-click or Alt/Option-click to reset to 80%.");
}

TEST_F(PluginEditorTest, TheAppearanceFileIsReadEachTimeAWindowOpens) {
  struct Case {
    const char* text;
    ui::Appearance expected;
  };
  const Case cases[] = {
      {"<SorvaneAppearance version=\"1\" theme=\"Light\"/>", ui::Appearance::Light},
      {"<SorvaneAppearance version=\"1\" theme=\"Studio\"/>", ui::Appearance::Studio},
      {"<SorvaneAppearance version=\"2\" theme=\"Light\"/>", ui::Appearance::Dark},
      {"<Other version=\"1\" theme=\"Light\"/>", ui::Appearance::Dark},
      {"", ui::Appearance::Dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from an appearance that no case expects, so a pass shows that opening the window set
    // it rather than left it alone.
    ui::setAppearance(ui::Appearance::Retro);
    preferences.appearance.replaceWithText(c.text);
    open();
    EXPECT_EQ(ui::currentAppearance(), c.expected);
    editor.reset();
  }
}

TEST_F(PluginEditorTest, SnapshotsWithAKitAndWithTheRecoveryPanel) {
  // The plain kit comes first, because a state restored for the second pass stays retained in the
  // processor.
  for (const bool recovering : {false, true}) {
    if (recovering)
      restore(rig.processor, {1, 2, 3});
    for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
      preferences.appearance.replaceWithText(juce::String("<SorvaneAppearance version=\"1\" theme=\"") +
                                             (appearance == ui::Appearance::Dark ? "Dark" : "Light") + "\"/>");
      auto& window = open();
      // Gives the window time to settle before it is painted.
      ASSERT_TRUE(ticks(2));
      const auto image = paintComponent(window);
      writeSnapshot(std::string("plugin-editor-") + (recovering ? "recovery-" : "kit-") +
                        test::appearanceName(appearance),
                    image);
      EXPECT_EQ(image.getWidth(), 1060);
      const auto panel = window.recoveryPanel().getBounds();
      // Six pixels in from the panel's left edge lies within its margin of 24, clear of the title
      // and the buttons, so the pixel shows the panel's own background. Without recovery the
      // workspace must show another colour there.
      const auto inside = image.getPixelAt(panel.getX() + 6, panel.getCentreY());
      EXPECT_EQ(near(inside, ui::currentAppearanceColour(juce::Colour(0xff222630))), recovering);
      editor.reset();
    }
  }
}

} // namespace
} // namespace sorvane::plugin
