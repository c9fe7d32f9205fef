#include "tests/support/PadLoadFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"
#include "tests/workspace/window/TypedEntry.h"
#include "tests/workspace/window/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

// A pad's own edit, which a load onto it asks to keep or reset.
void giveOwnEdit(workspace_state::State& state, int pad) {
  domain::SampleEditSettings edit;
  edit.gain = -6000;
  state.kit.setLayerEdit(state.kit.pad(static_cast<std::size_t>(pad)).layers().front().id(), edit);
}

// Pad 5 alone, as the load of one file onto it plans it.
const prototype::AppWorkspace::LoadPlan padFive{padsOf({5}), 5, {}};

std::vector<int> loadingPads(const prototype::AppWorkspace& workspace) {
  std::vector<int> pads;
  for (int p = 0; p < 128; ++p)
    if (workspace.session().preparations().padLabel(p))
      pads.push_back(p);
  return pads;
}

TEST_F(WorkspaceTest, ChosenFilesGoOntoTheSelectedPadsOrAreRefusedWhenTooMany) {
  startOutput();
  holdPreparations = true;
  const auto five = padsOf({3, 9, 20, 21, 40});
  workspace->session().padSelection().assign(five, true);

  struct Case {
    int fileCount;
    std::vector<int> loaded;
  };
  for (const auto& c : {Case{1, {3, 9, 20, 21, 40}}, Case{3, {3, 9, 20}}}) {
    workspace->loadChosenFiles(workspace->session().soundLoads().capture(), five, soundFiles(c.fileCount));
    ASSERT_TRUE(workspace->session().preparations().inFlight()) << c.fileCount;
    EXPECT_EQ(loadingPads(*workspace), c.loaded) << c.fileCount;
    EXPECT_FALSE(workspace->isSoundChoiceOpen());
    workspace->session().undoHistory().undo(); // cancels the load
    ASSERT_FALSE(workspace->session().preparations().inFlight());
  }

  workspace->loadChosenFiles(workspace->session().soundLoads().capture(), five, soundFiles(6));
  EXPECT_EQ(workspace->lastErrorText(), "Choose no more than 5 samples for the selected pads.");
  EXPECT_FALSE(workspace->session().preparations().inFlight());

  const auto one = padsOf({7});
  workspace->session().padSelection().assign(one, true);
  workspace->loadChosenFiles(workspace->session().soundLoads().capture(), one, soundFiles(2));
  EXPECT_EQ(workspace->lastErrorText(), "Choose no more than 1 sample for the selected pad.");

  // A cancelled chooser ends the choice without a word.
  const auto before = workspace->lastErrorText();
  workspace->loadChosenFiles(workspace->session().soundLoads().capture(), one, {});
  EXPECT_EQ(workspace->lastErrorText(), before);
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
}

TEST_F(WorkspaceTest, AChooserResultIsStaleAfterADeviceRestartOrASelectionChange) {
  startOutput();
  const auto pads = padsOf({1, 2});
  workspace->session().padSelection().assign(pads, true);
  const auto context = workspace->session().soundLoads().capture();
  workspace->session().padSelection().assign(padsOf({1}), true);
  workspace->loadChosenFiles(context, pads, soundFiles(1));
  EXPECT_EQ(workspace->lastErrorText(),
            "The kit, selected pads or audio output changed. Please choose the files again.");

  workspace->session().padSelection().assign(pads, true);
  const auto beforeRestart = workspace->session().soundLoads().capture();
  startOutput(); // the device starts again
  workspace->loadChosenFiles(beforeRestart, pads, soundFiles(1));
  EXPECT_EQ(workspace->lastErrorText(),
            "The kit, selected pads or audio output changed. Please choose the files again.");
  EXPECT_FALSE(workspace->session().preparations().inFlight());
}

TEST_F(WorkspaceTest, DroppedFilesMustFitFromTheirStartPad) {
  startOutput();
  holdPreparations = true;
  workspace->loadSoundsOntoPads(soundFiles(4), 125);
  EXPECT_EQ(workspace->lastErrorText(), "These sounds do not fit from this pad. Choose an earlier pad or fewer files.");
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  EXPECT_FALSE(workspace->isSoundChoiceOpen());

  workspace->loadSoundsOntoPads(soundFiles(3), 125);
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  EXPECT_EQ(loadingPads(*workspace), (std::vector<int>{125, 126, 127}));
  EXPECT_EQ(workspace->statusText(), "Loading your sounds...");

  // Busy while that load runs.
  workspace->loadSoundsOntoPads(soundFiles(1), 0);
  EXPECT_EQ(workspace->lastErrorText(), "Finish the current operation before loading more sounds.");
}

TEST_F(WorkspaceTest, ThePadsOwnEditsDecideWhetherTheKeepOrResetChoiceIsAsked) {
  auto state = stateWithSounds(*workspace->session().state(), {{4, {}}, {5, {}}});
  domain::SampleEditSettings edit;
  edit.gain = -6000;
  state->kit.setLayerEdit(state->kit.pad(5).layers().front().id(), edit);
  startOutput();
  adopt(state);
  holdPreparations = true;
  // Default edits: the load starts at once.
  workspace->loadSoundsOntoPads(soundFiles(1), 4);
  EXPECT_TRUE(workspace->session().preparations().inFlight());
  workspace->session().undoHistory().undo();

  // A dismissed choice ends silently; a stale commit says so.
  const auto context = workspace->session().soundLoads().capture();
  const auto status = workspace->statusText();
  workspace->commitSoundLoad(context, soundFiles(1), padFive, 0, false);
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  EXPECT_EQ(workspace->statusText(), status);
  workspace->commitSoundLoad(context, soundFiles(1), padFive, 1, true); // the Browse page is not shown
  EXPECT_EQ(workspace->lastErrorText(),
            "The kit, selected pad or audio output changed. Please choose the sounds again.");
  workspace->commitSoundLoad(context, soundFiles(1), padFive, 1, false);
  EXPECT_TRUE(workspace->session().preparations().inFlight());
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
}

TEST_F(WorkspaceTest, TheKeepOrResetChoiceOpensBesideThePadItConcerns) {
  auto state = stateWithSounds(*workspace->session().state(), {{5, {}}});
  giveOwnEdit(*state, 5);
  startOutput();
  adopt(state);

  workspace->loadSoundsOntoPads(soundFiles(1), 5);
  ASSERT_TRUE(workspace->isSoundChoiceOpen());
  auto* menu = juce::Component::getCurrentlyModalComponent();
  ASSERT_NE(menu, nullptr);
  const auto pad = workspace->padButton(5).getScreenBounds();
  const auto shown = menu->getScreenBounds();
  EXPECT_GE(shown.getX(), pad.getX()) << shown.toString() << " beside " << pad.toString();
  EXPECT_LT(shown.getX(), pad.getRight()) << shown.toString() << " beside " << pad.toString();
  EXPECT_TRUE(shown.getY() == pad.getBottom() || shown.getBottom() == pad.getY())
      << shown.toString() << " beside " << pad.toString();

  // Dismissed: the choice ends and nothing loads.
  menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }));
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 1000);
}

// The answer is for the pads that were selected when the menu opened: any
// other selection would load onto pads the user did not choose.
TEST_F(WorkspaceTest, AKeepOrResetAnswerAfterTheSelectionChangedLoadsNothing) {
  auto state = stateWithSounds(*workspace->session().state(), {{5, {}}});
  giveOwnEdit(*state, 5);
  startOutput();
  adopt(state);
  holdPreparations = true;

  workspace->loadSoundsOntoPads(soundFiles(1), 5);
  ASSERT_TRUE(workspace->isSoundChoiceOpen());
  auto* menu = juce::Component::getCurrentlyModalComponent();
  ASSERT_NE(menu, nullptr);
  workspace->session().padSelection().assign(padsOf({3, 5}), true);
  menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey)); // "Keep edits"
  menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }));
  EXPECT_EQ(workspace->lastErrorText(), "The selected pads changed. Please choose the sounds again.");
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 1000);
}

// A page whose loads have their choice opened at a place of its own.
class AnchoredPage : public prototype::workspace::WorkspacePage {
public:
  juce::Rectangle<int> loadAnchor() const override { return {1500, 300, 60, 20}; }
};

// Pad 5 with its own edit, the output started, and the Browse page shown
// beside a page whose loads ask at its own place, far from the window's
// pads, where the choice opens otherwise.
class BrowserLoadTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    auto state = stateWithSounds(*workspace->session().state(), {{5, {}}});
    giveOwnEdit(*state, 5);
    startOutput();
    adopt(state);
    workspace->workspacePages().add(prototype::WorkspaceView::Play, std::make_unique<AnchoredPage>());
    workspace->showView(static_cast<int>(prototype::WorkspaceView::Browse));
    workspace->timerCallback();
    ASSERT_TRUE(workspace->session().browsing().conditionsHold());
  }
};

TEST_F(BrowserLoadTest, ABrowserLoadsChoiceOpensBesideThePagesAnchor) {
  workspace->loadBrowserFiles(juce::StringArray("/music/sound1.wav"), 5);
  ASSERT_TRUE(workspace->isSoundChoiceOpen());
  juce::Component* menu = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    menu = juce::Component::getCurrentlyModalComponent();
    return menu != nullptr && menu->isShowing();
  }));
  const auto shown = menu->getScreenBounds();
  EXPECT_LT(std::abs(shown.getX() - 1500), 40) << shown.toString();
  EXPECT_GE(shown.getY(), 300) << shown.toString();
  menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }));
  pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 1000);
}

// Dropped from the browser's list onto a pad, one sound's choice opens
// beside that pad, not at the page's own place.
TEST_F(BrowserLoadTest, ABrowserSoundDroppedOnAPadAsksBesideThatPad) {
  juce::ListBox list;
  workspace->addChildComponent(list);
  auto* description = new juce::DynamicObject();
  description->setProperty("type", "sorvane.sample-browser-files");
  description->setProperty("files", juce::Array<juce::var>{juce::var("/music/sound1.wav")});
  const auto pad = workspace->padButton(5).getBoundsInParent().getCentre();
  const juce::DragAndDropTarget::SourceDetails details(
      juce::var(description), &list, workspace->getLocalPoint(workspace->padButton(5).getParentComponent(), pad));
  workspace->itemDropped(details);
  ASSERT_TRUE(workspace->isSoundChoiceOpen());
  juce::Component* menu = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    menu = juce::Component::getCurrentlyModalComponent();
    return menu != nullptr && menu->isShowing();
  }));
  const auto button = workspace->padButton(5).getScreenBounds();
  const auto shown = menu->getScreenBounds();
  EXPECT_GE(shown.getX(), button.getX()) << shown.toString() << " beside " << button.toString();
  EXPECT_LT(shown.getX(), button.getRight()) << shown.toString() << " beside " << button.toString();
  menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }));
  pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 1000);
  workspace->removeChildComponent(&list);
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

TEST_F(WorkspaceTest, BrowserFilesLoadOnlyOnTheBrowsePageOneThroughTheChoiceAndTwoAtOnce) {
  auto state = stateWithSounds(*workspace->session().state(), {{5, {}}});
  giveOwnEdit(*state, 5);
  startOutput();
  adopt(state);
  holdPreparations = true;

  // Off the Browse page a browser load does nothing.
  workspace->loadBrowserFiles(soundFiles(2), 0);
  EXPECT_FALSE(workspace->session().preparations().inFlight());

  workspace->showView(static_cast<int>(prototype::WorkspaceView::Browse));
  workspace->timerCallback(); // the heartbeat notes the Browse page
  ASSERT_TRUE(workspace->session().browsing().conditionsHold());

  // One file onto a pad with its own edits opens the keep/reset choice.
  workspace->loadBrowserFiles(soundFiles(1), 5);
  EXPECT_TRUE(workspace->isSoundChoiceOpen());
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  workspace->commitSoundLoad(workspace->session().soundLoads().capture(), soundFiles(1), padFive, 0, true);
  EXPECT_FALSE(workspace->isSoundChoiceOpen());

  // Two files load at once onto consecutive pads.
  workspace->loadBrowserFiles(soundFiles(2), 10);
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  EXPECT_EQ(loadingPads(*workspace), (std::vector<int>{10, 11}));
  workspace->session().undoHistory().undo();

  // More than 128 is refused without a word.
  workspace->loadBrowserFiles(soundFiles(129), 0);
  EXPECT_FALSE(workspace->session().preparations().inFlight());
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// The Edit page on the desktop, with a trim typed into its focused field and
// not yet applied.
class TypedEditLoadTest : public WorkspaceTest {
protected:
  prototype::EditView& view() { return editViewOf(*workspace); }
  juce::TextEditor& typeTrim(const juce::String& text) {
    return typeIntoEditField(*workspace, prototype::TrimStart, text);
  }
  int trimOf(int pad) const {
    return static_cast<int>(
        workspace->session().state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit().trimStart);
  }
  TempFolder temp;
};

TEST_F(TypedEditLoadTest, ALoadOntoAnotherPadAppliesTheCurrentPadsTypedEdit) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  const auto file = juce::File((temp / "tone.wav").string());
  writeTone(file, 440.0);
  auto& field = typeTrim("250");
  ASSERT_TRUE(field.hasKeyboardFocus(false));
  ASSERT_TRUE(workspace->hasPendingNumericEntry());

  workspace->loadSoundsOntoPads(juce::StringArray(file.getFullPathName()), 3);
  ASSERT_TRUE(pumpUntil([this] { return idle() && workspace->session().state()->padHoldsSound(3); }, 10000));
  EXPECT_EQ(trimOf(0), 12000);
  EXPECT_EQ(trimOf(3), 0);
  // The loaded pad is current now; back on pad 1 the view shows the trim.
  EXPECT_EQ(workspace->session().selectedPad(), 3);
  workspace->session().setCurrentPad(0);
  workspace->refreshPadButtons(false);
  EXPECT_EQ(view().appliedSettings.trimStart, 12000u);
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
}

// Without the output the entry was typed for, the pad actions start from
// what the pad keeps; a pad without a sound offers none.
TEST_F(TypedEditLoadTest, PadActionsWithoutTheOutputStartFromThePadsStoredEdit) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  typeTrim("250");
  ASSERT_EQ(workspace->padActionsSettings()->trimStart, 12000u);

  workspace->engineAudio().audioDeviceStopped();
  ASSERT_FALSE(workspace->session().outputCurrent());
  const auto settings = workspace->padActionsSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->trimStart, 0u);
  workspace->session().setCurrentPad(7);
  EXPECT_FALSE(workspace->padActionsSettings().has_value());
}

// A pad the engine reports played is not followed while the entry waits:
// the Edit view would be handed another pad under the typed value.
TEST_F(TypedEditLoadTest, APlayedPadIsNotFollowedWhileATypedEntryWaits) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {5, {}}}));
  typeTrim("250");
  ASSERT_TRUE(workspace->hasPendingNumericEntry());
  workspace->selectPadWhenIdle(5);
  EXPECT_EQ(workspace->session().selectedPad(), 0);
  EXPECT_TRUE(workspace->hasPendingNumericEntry());

  typeTrim("0");
  ASSERT_FALSE(workspace->hasPendingNumericEntry());
  workspace->selectPadWhenIdle(5);
  EXPECT_EQ(workspace->session().selectedPad(), 5);
}

TEST_F(TypedEditLoadTest, AboutHoldsTheTypedEntryUntilItCloses) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  auto& field = typeTrim("250");
  workspace->aboutButton().showAbout();
  ASSERT_NE(workspace->aboutButton().aboutWindow(), nullptr);
  EXPECT_TRUE(view().editingSuspended);

  workspace->aboutButton().aboutWindow()->exitModalState(0);
  ASSERT_TRUE(pumpUntil([this] { return workspace->aboutButton().aboutWindow() == nullptr; }));
  EXPECT_FALSE(view().editingSuspended);
  EXPECT_EQ(field.getText(), "250");
  EXPECT_TRUE(workspace->hasPendingNumericEntry());
}

TEST_F(TypedEditLoadTest, AnEntryThatDoesNotParseRefusesTheLoad) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  holdPreparations = true;
  typeTrim("abc");
  workspace->loadSoundsOntoPads(soundFiles(1), 3);
  EXPECT_EQ(workspace->lastErrorText(), "Apply or cancel the pending sample edit before loading these sounds.");
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  EXPECT_FALSE(workspace->isSoundChoiceOpen());
  EXPECT_FALSE(view().editingSuspended);
}

TEST_F(TypedEditLoadTest, ATypedEntryOnATargetPadAsksToKeepOrResetIt) {
  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  holdPreparations = true;
  typeTrim("250");
  // The pad's stored edit is the default one: only the typed entry asks.
  workspace->loadSoundsOntoPads(soundFiles(1), 0);
  EXPECT_TRUE(workspace->isSoundChoiceOpen());
  EXPECT_FALSE(workspace->session().preparations().inFlight());
  EXPECT_TRUE(view().editingSuspended);
  auto* menu = juce::Component::getCurrentlyModalComponent();
  ASSERT_NE(menu, nullptr);
  menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen(); }));
  EXPECT_FALSE(view().editingSuspended);
  pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 1000);
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// The browser's audition stops as soon as a load starts choosing, whichever
// road it takes, so that the chooser and the menu open on a quiet output.
TEST_F(WorkspaceTest, EveryRoadOfALoadStopsTheBrowserAudition) {
  startOutput();
  TempFolder temp;
  const auto file = juce::File((temp / "kick.wav").string());
  writeTone(file, 220.0);
  workspace->showView(static_cast<int>(prototype::WorkspaceView::Browse));
  workspace->timerCallback();
  ASSERT_TRUE(workspace->session().browsing().conditionsHold());

  const std::pair<const char*, std::function<void()>> roads[] = {
      {"chooser", [&] { workspace->chooseFiles(); }},
      {"drop", [&] { workspace->loadSoundsOntoPads(juce::StringArray(file.getFullPathName()), 4); }},
  };
  for (const auto& [name, load] : roads) {
    workspace->session().browsing().select(file, true, false);
    ASSERT_EQ(workspace->session().browsing().state().previewFile, file) << name;
    load();
    EXPECT_EQ(workspace->session().browsing().state().previewFile, juce::File()) << name;
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    ASSERT_TRUE(pumpUntil([this] { return !workspace->isSoundChoiceOpen() && idle(); }, 10000)) << name;
    workspace->timerCallback();
  }
}

} // namespace
} // namespace sorvane::test
