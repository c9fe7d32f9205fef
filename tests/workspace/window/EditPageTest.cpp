/*
 * Drives the Edit page through a complete workspace and checks that the view, the session's kit
 * and the window's menus, choosers and pad actions stay in step. The usual path is to load sounds
 * into the kit, show the page, act on the view or the window and pump until the session is idle,
 * because edits land through background preparations. Raising `holdPreparations` keeps such a
 * preparation from finishing, so the state before its commit can be checked; it has to be lowered
 * before a wait for idle. The view's `editingSuspended` tells whether a menu, a chooser or a
 * preparation holds the page.
 */
#include "edit/view/EditPage.h"
#include "edit/view/SampleEqualizerPanel.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"
#include "tests/workspace/window/TypedEntry.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;

class EditPageTest : public WorkspaceTest {
protected:
  prototype::EditPage& editPage() {
    return dynamic_cast<prototype::EditPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Edit)));
  }
  prototype::EditView& view() { return editPage().view; }
  // Starts the output unless a device is there already, so a test may also start it first. The new
  // state is built on the session's current one, and the refresh makes the window take up the
  // adopted kit.
  void load(const std::map<int, TestSound>& sounds) {
    if (device == nullptr)
      startOutput();
    adopt(stateWithSounds(*workspace->session().state(), sounds));
    workspace->refreshPadButtons(false);
  }
};

TEST_F(EditPageTest, TheWindowShowsTheCurrentPadOnItsEditPage) {
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_EQ(workspace->workspacePages().attached(workspace->page()), &view());
  EXPECT_TRUE(view().isVisible());
  EXPECT_FALSE(view().getBounds().isEmpty());
  ASSERT_NE(view().sound, nullptr);
  EXPECT_EQ(view().sound->frameCount(), 48000u);
  // Pad 0 is titled 01, as titles count from one. The bytes C2 B7 are the middle dot in UTF-8, and
  // CharPointer_UTF8 is needed because juce::String expects ASCII in a plain char literal.
  EXPECT_EQ(view().titleLabel.getText(), juce::String(juce::CharPointer_UTF8("01 \xc2\xb7 Kick")));

  // Another view hides the page's component.
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  EXPECT_FALSE(view().isVisible());
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
}

TEST_F(EditPageTest, ATypedTrimIsAppliedToThePadThroughTheSession) {
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  auto& field = view().parameterFields[prototype::TrimStart];
  field.setText("250", true);
  // Return commits the typed text: 250 ms at 48000 frames a second is 48000 * 250 / 1000 = 12000
  // frames, the value awaited below.
  field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  // The predicate reads the session's state anew on each pass, so it sees a kit installed
  // meanwhile. The test for empty layers has to come before front(), which is undefined on an
  // empty container.
  ASSERT_TRUE(pumpUntil([&] {
    const auto& layers = workspace->session().state()->kit.pad(0).layers();
    return idle() && !layers.empty() && layers.front().edit().trimStart == 12000;
  }));
  // The page shows what the kit now holds, and the seam answers with it.
  EXPECT_EQ(view().appliedSettings.trimStart, 12000u);
  ASSERT_TRUE(workspace->currentEditSettings().has_value());
  EXPECT_EQ(workspace->currentEditSettings()->trimStart, 12000u);
  EXPECT_FALSE(workspace->hasPendingNumericEntry());
}

TEST_F(EditPageTest, AnEmptyPadIsTitledAndShowsNoSound) {
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  editPage().refresh();
  EXPECT_EQ(view().sound, nullptr);
  EXPECT_EQ(view().titleLabel.getText(), "Select a sound");
}

TEST_F(EditPageTest, AWorkspaceDestroyedWhileTheEditedAuditionPlaysShutsDownCleanly) {
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  view().startEditedAudition();
  // The audition has been started and not stopped when the workspace goes. Getting past this line
  // is the whole check: a crash or a hang during the shutdown would end the test here.
  workspace.reset();
  SUCCEED();
}

TEST_F(EditPageTest, TheWorkspaceMenusGoThroughTheEditViewsBracket) {
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  // A knob drag refuses the bracket: no menu opens.
  ASSERT_TRUE(view().beginKnobGesture(prototype::Gain));
  workspace->showProjectMenu();
  // dismissAllActiveMenus() returns true when it closed a menu, so false shows that none was open.
  EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
  EXPECT_FALSE(view().editingSuspended);
  view().endKnobGesture();

  // An open menu keeps the page suspended until its answer.
  workspace->showProjectMenu();
  EXPECT_TRUE(view().editingSuspended);
  EXPECT_FALSE(view().equalizerTab.isEnabled());
  EXPECT_FALSE(workspace->suspendEditing()) << "a second suspension is refused";
  juce::PopupMenu::dismissAllActiveMenus();
  // The menu's answer comes through the message loop, so the bracket is given back while pumping
  // and not within the call above.
  ASSERT_TRUE(pumpUntil([this] { return workspace->isIdle() && !view().editingSuspended; }));
  EXPECT_TRUE(view().equalizerTab.isEnabled());
}

TEST_F(EditPageTest, AListenFeedsTheEqualizerPageWithItsRender) {
  TestSound tone{48000, 48000, "Tone"};
  // Frames outside and channels inside give interleaved stereo with the same sample in both
  // channels. The 1000 Hz tone sits on the frequency of the band set below, so the dynamic band
  // has a signal to react to.
  for (std::uint64_t i = 0; i < tone.frames; ++i)
    for (int channel = 0; channel < 2; ++channel)
      tone.samples.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000)));
  load({{0, tone}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  ASSERT_TRUE(view().showEqualizer());
  auto& panel = *view().equalizerPanel;
  // A dynamic band is rendered in the background, with its activity.
  domain::SampleEqualizerSettings equalizer;
  auto& band = equalizer.bands[0];
  band.enabled = true;
  band.frequency = 1000;
  band.dynamic = true;
  band.range = -6000;
  band.threshold = -40000;
  panel.applySettings(equalizer, true);
  // The listen starts after the kit holds exactly these settings and the session is idle, so the
  // edit's own preparation is over before the render is awaited.
  ASSERT_TRUE(pumpUntil([&] {
    const auto& layers = workspace->session().state()->kit.pad(0).layers();
    return idle() && !layers.empty() && layers.front().edit().equalizer == equalizer;
  }));
  panel.selectBands(1u, 0);
  ASSERT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
  ASSERT_TRUE(panel.isListening());
  EXPECT_TRUE(workspace->session().equalizerListen().isListening()) << "the Edit view shown from the start is told so";
  // The render's audio, its band levels and the output levels reach the panel.
  ASSERT_TRUE(pumpUntil([&] { return panel.spectrumLabel().contains("PROCESSED"); }, 15000));
  EXPECT_TRUE(pumpUntil([&] { return panel.canLearnThresholds(); }));
  EXPECT_TRUE(pumpUntil([&] { return panel.meterReading().hasData && panel.shownPlayPosition().has_value(); }));
  // Stopping takes the processed audio away again.
  ASSERT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
  EXPECT_FALSE(workspace->session().equalizerListen().isListening());
  EXPECT_TRUE(panel.spectrumLabel().contains("ESTIMATED POST"));
  EXPECT_FALSE(panel.canLearnThresholds());
}

TEST_F(EditPageTest, TheSoundChooserHoldsTheEditViewsBracket) {
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  // During a knob drag the chooser does not open.
  ASSERT_TRUE(view().beginKnobGesture(prototype::Gain));
  workspace->chooseFiles();
  EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
  view().endKnobGesture();

  workspace->chooseFiles();
  ASSERT_NE(juce::Component::getCurrentlyModalComponent(), nullptr) << "the toolkit's own chooser";
  EXPECT_TRUE(view().editingSuspended);
  // Cancelling ends the chooser with nothing chosen. Its answer comes through the message loop, so
  // the end of the suspension is awaited and not checked at once.
  juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
  ASSERT_TRUE(pumpUntil([this] { return !view().editingSuspended; }));
  EXPECT_TRUE(view().equalizerTab.isEnabled());
  // And again: the bracket was given back.
  workspace->chooseFiles();
  EXPECT_TRUE(view().editingSuspended);
  juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
  ASSERT_TRUE(pumpUntil([this] { return !view().editingSuspended; }));
}

TEST_F(EditPageTest, TheProjectChoosersHoldTheEditBracketUntilTheyAnswer) {
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  // chooseProject() opens with false and saves under a name with true. std::function gives the
  // three lambdas one type, so they can share a table.
  const std::pair<const char*, std::function<void()>> choosers[] = {
      {"open", [&] { workspace->chooseProject(false); }},
      {"save as", [&] { workspace->chooseProject(true); }},
      {"collect", [&] { workspace->chooseCollection(); }},
  };
  for (const auto& [name, choose] : choosers) {
    // While the page is held elsewhere no chooser opens.
    ASSERT_TRUE(view().beginKnobGesture(prototype::Gain)) << name;
    choose();
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr) << name;
    view().endKnobGesture();

    choose();
    ASSERT_NE(juce::Component::getCurrentlyModalComponent(), nullptr) << name;
    EXPECT_TRUE(view().editingSuspended) << name;
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    ASSERT_TRUE(pumpUntil([this] { return !view().editingSuspended; })) << name;
    EXPECT_TRUE(view().equalizerTab.isEnabled()) << name;
  }
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// An edit staged while its commit is held is what the view shows and what
// the next edit builds on, even after the view refreshes from the kit or
// the pad changes and comes back.
TEST_F(EditPageTest, AStagedEditStaysShownAndTheNextEditBuildsOnIt) {
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  // With preparations held the gain can be staged but not committed, so the kit still lacks it
  // while the loop below refreshes the view.
  holdPreparations = true;
  auto& gain = view().parameterFields[prototype::Gain];
  gain.setText("-3", true);
  gain.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_TRUE(pumpUntil([this] { return workspace->session().sampleEdits().staged(0).has_value(); }));
  ASSERT_EQ(workspace->session().sampleEdits().staged(0)->gain, -3000);

  struct Case {
    const char* what;
    std::function<void()> refresh;
  };
  // Both refreshes make the view take its settings again, first for the same pad and then after a
  // visit to pad 1. A view that went by the kit alone would fall back to the gain from before the
  // edit.
  for (const auto& c : {Case{"the kit's state installed again", [this] { workspace->refreshPadButtons(false); }},
                        Case{"another pad and back", [this] {
                               workspace->session().setCurrentPad(1);
                               workspace->refreshPadButtons(false);
                               workspace->session().setCurrentPad(0);
                               workspace->refreshPadButtons(false);
                             }}}) {
    c.refresh();
    EXPECT_EQ(view().appliedSettings.gain, -3000) << c.what;
  }

  // The pitch is typed while the gain is still staged as -3000, from a typed -3. A typed 2 becomes
  // 200 cents, two semitones of 100 cents each.
  auto& pitch = view().parameterFields[prototype::Pitch];
  pitch.setText("2", true);
  pitch.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] {
    const auto& edit = workspace->session().state()->kit.pad(0).layers().front().edit();
    return idle() && !workspace->session().sampleEdits().staged(0) && edit.pitchCents == 200;
  }));
  // A pitch edit built on the kit's settings and not on the staged ones would have been committed
  // without the gain.
  EXPECT_EQ(workspace->session().state()->kit.pad(0).layers().front().edit().gain, -3000);
}

TEST_F(EditPageTest, ARefreshShowsThePadsKeptDrawingAtOnce) {
  load({{0, {48000, 48000, "Kick"}}, {1, {48000, 24000, "Snare"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  const auto& table = workspace->session().preparedAudio().waveforms();
  // Each pad is made current in turn until its drawing is kept in the table. Pad 0 comes last, so
  // the later switch to pad 1 is a real change of pad.
  for (int pad : {1, 0}) {
    workspace->session().setCurrentPad(pad);
    workspace->refreshPadButtons(false);
    ASSERT_TRUE(pumpUntil([&] { return table[static_cast<std::size_t>(pad)].preview != nullptr; }, 8000)) << pad;
  }
  // While a preparation runs no drawing is asked for: the kept one is shown.
  holdPreparations = true;
  ASSERT_TRUE(
      workspace->session().preparationFlow().request({}, 0, nullptr, workspace_state::Change::reprepare, "reprepare"));
  workspace->session().setCurrentPad(1);
  workspace->refreshPadButtons(false);
  // Nothing is pumped between the refresh and this check, and the pointers themselves are
  // compared, so a late drawing or a redrawn copy would fail.
  EXPECT_EQ(view().renderedPreview, table[1].preview);
  workspace->session().setCurrentPad(0);
  workspace->refreshPadButtons(false);
  EXPECT_EQ(view().renderedPreview, table[0].preview);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
}

// A return to the Edit page gives its field the keyboard focus back only when
// the window had it: another application's window keeps it otherwise.
TEST_F(EditPageTest, ReturningToTheEditPageRefocusesItsFieldOnlyWhenTheWindowHadFocus) {
  // Shared, as the workspace asks it again while it is destroyed after the test.
  auto windowFocused = std::make_shared<bool>(true);
  workspace->windowHasFocus = [windowFocused] { return *windowFocused; };
  // A JUCE component has to be showing to take the keyboard focus, so the workspace gets a desktop
  // window for this test and gives it up at the end.
  workspace->addToDesktop(0);
  workspace->setVisible(true);
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  auto& pitch = view().parameterFields[prototype::Pitch];
  for (const bool focused : {false, true}) {
    // The flag is true at the start of both rounds, so the field is focused as in a focused
    // window. It is set after the page is left, which makes its value on the return decide the
    // result.
    pitch.grabKeyboardFocus();
    ASSERT_TRUE(pitch.hasKeyboardFocus(false));
    workspace->showView(static_cast<int>(WorkspaceView::Play));
    *windowFocused = focused;
    workspace->showView(static_cast<int>(WorkspaceView::Edit));
    EXPECT_EQ(pitch.hasKeyboardFocus(false), focused) << (focused ? "window focused" : "window not focused");
    *windowFocused = true;
  }
  workspace->removeFromDesktop();
}

// The window losing the keyboard focus stops every held sound: the Edit
// view's held audition ends with it, so the next press plays again.
TEST_F(EditPageTest, ReleasingTheHeldPadsEndsTheEditViewsHeldAudition) {
  // Shared, as the workspace asks it again while it is destroyed after the test.
  auto windowFocused = std::make_shared<bool>(true);
  workspace->windowHasFocus = [windowFocused] { return *windowFocused; };
  load({{0, {48000, 48000, "Kick"}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  ASSERT_NE(view().sound, nullptr);
  auto& edited = view().editedButton;
  std::set<int> keys{juce::KeyPress::spaceKey};
  edited.isKeyDown = [&keys](int code) { return keys.count(code) > 0; };
  edited.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
  ASSERT_TRUE(view().editedAuditionRunning);
  ASSERT_TRUE(workspace->padTriggers().holdsAny()) << "the audition holds its trigger";

  *windowFocused = false;
  // Called directly, as no real window loses the focus here. The trigger, the view's running flag
  // and the button's `held` must all be cleared together, or the parts would disagree about
  // whether a sound is held.
  workspace->focusLost(juce::Component::focusChangedDirectly);
  EXPECT_FALSE(workspace->padTriggers().holdsAny());
  EXPECT_FALSE(view().editedAuditionRunning);
  EXPECT_FALSE(edited.held);

  *windowFocused = true;
  // The key's release has to be reported before the next press: the set is emptied, the button is
  // told of the change, and then the key goes back in. The press then counts as a new one and not
  // as the old one still held.
  keys.clear();
  edited.keyStateChanged(false);
  keys.insert(juce::KeyPress::spaceKey);
  edited.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
  EXPECT_TRUE(view().editedAuditionRunning);
  EXPECT_TRUE(workspace->padTriggers().holdsAny()) << "the next press plays again";
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// A pad click that applies the typed entry, a pad drag and a sound load
// leave the Edit view suspended for the preparation they start: it stays so
// while that runs and is editable again however it ends. The clicked pad becomes
// current only once its edit is in; a click on the pad under edit gives its
// field the keyboard focus back.
TEST_F(EditPageTest, TheEditViewStaysSuspendedUntilTheClickOrDragPreparationEnds) {
  enum class Start { click, drag, load };
  enum class End { activated, undone, refused };
  // `clicked` is read in the click cases alone and is -1 elsewhere. `currentAfter` is the pad
  // selected once the preparation has ended: an activated click moves to the clicked pad and an
  // activated load to its target, pad 3, while a drag, an undo or a refusal leaves pad 0 selected.
  struct Case {
    const char* what;
    Start start;
    End end;
    int clicked;
    int currentAfter;
  };
  // The refusal last: its error popup stays open.
  const Case cases[] = {
      {"click on another pad, activated", Start::click, End::activated, 5, 5},
      {"click on the pad under edit, activated", Start::click, End::activated, 0, 0},
      {"drag, cancelled by undo", Start::drag, End::undone, -1, 0},
      {"drag, activated", Start::drag, End::activated, -1, 0},
      {"load, cancelled by undo", Start::load, End::undone, -1, 0},
      {"load, activated", Start::load, End::activated, -1, 3},
      {"click on another pad, refused at activation", Start::click, End::refused, 5, 0},
      {"load, refused at activation", Start::load, End::refused, -1, 0},
  };
  TempFolder temp;
  const auto tone = juce::File((temp / "tone.wav").string());
  writeTone(tone, 440.0);
  startOutput();
  // Pad 0 holds the sound under edit, pad 2 is the source of the drag and pad 5 is the other pad
  // to click. Pads 3 and 6 get no sound here, so one found there later comes from the load or the
  // drag.
  const auto kit =
      stateWithSounds(*workspace->session().state(), {{0, {48000, 48000, "Kick"}}, {2, {}}, {5, {48000, 4800, "Hat"}}});
  for (const auto& c : cases) {
    // Every case adopts its own copy of the kit and goes back to pad 0, so neither a landed edit
    // nor a changed selection carries over.
    adopt(std::make_shared<workspace_state::State>(*kit));
    workspace->session().setCurrentPad(0);
    workspace->refreshPadButtons(false);
    holdPreparations = true;
    if (c.start == Start::click) {
      typeIntoEditField(*workspace, prototype::TrimStart, "250");
      ASSERT_TRUE(workspace->hasPendingNumericEntry()) << c.what;
      EXPECT_FALSE(workspace->padTriggers().padClicked(c.clicked, false)) << c.what;
    } else if (c.start == Start::drag) {
      workspace->showView(static_cast<int>(WorkspaceView::Edit));
      ASSERT_TRUE(workspace->startPadDrag(2)) << c.what;
      workspace->dropPadTransfer(6, false);
    } else {
      workspace->showView(static_cast<int>(WorkspaceView::Edit));
      workspace->loadSoundsOntoPads(juce::StringArray(tone.getFullPathName()), 3);
    }
    ASSERT_TRUE(workspace->session().preparations().inFlight()) << c.what;
    EXPECT_TRUE(view().editingSuspended) << c.what;
    EXPECT_FALSE(view().equalizerTab.isEnabled()) << c.what;

    // The undo or the refusing hook has to come while the preparation is still held. Once
    // released, the preparation could commit before either took effect.
    if (c.end == End::undone)
      workspace->session().undoHistory().undo();
    if (c.end == End::refused)
      workspace->session().preparations().setBeforeCommit(
          [](const workspace_state::PreparedState&) { throw std::runtime_error("Refused for the test."); });
    holdPreparations = false;
    ASSERT_TRUE(pumpUntil([this] { return idle(); })) << c.what;
    // The hook is taken out again so that it cannot refuse the commit of the next case.
    workspace->session().preparations().setBeforeCommit(nullptr);

    EXPECT_FALSE(view().editingSuspended) << c.what;
    EXPECT_TRUE(view().equalizerTab.isEnabled()) << c.what;
    EXPECT_EQ(workspace->session().selectedPad(), c.currentAfter) << c.what;
    const auto& now = *workspace->session().state();
    // A click is judged by the trim on pad 0, the pad under edit, and not by the clicked pad: the
    // typed 250 ms must have become 12000 frames. A drag must have filled pad 6 and a load pad 3.
    const bool landed = c.start == Start::click ? now.kit.pad(0).layers().front().edit().trimStart == 12000
                                                : now.padLoaded(c.start == Start::drag ? 6 : 3);
    // The comparison works both ways: an activated case must show its change, and an undone or
    // refused one must leave the kit without it.
    EXPECT_EQ(landed, c.end == End::activated) << c.what;
    if (c.start == Start::click && c.clicked == 0) {
      EXPECT_TRUE(view().parameterFields[prototype::TrimStart].hasKeyboardFocus(false)) << c.what;
    }
  }
}

} // namespace
} // namespace sorvane::test
