#include "sampler/view/SamplerPage.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/PadLoadFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/ToneWav.h"
#include "tests/workspace/window/TypedEntry.h"
#include "tests/workspace/window/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;

template <typename T> T* findChild(juce::Component& parent, const std::function<bool(T&)>& wanted = nullptr) {
  for (auto* child : parent.getChildren()) {
    if (auto* found = dynamic_cast<T*>(child); found != nullptr && (!wanted || wanted(*found)))
      return found;
    if (auto* deeper = findChild<T>(*child, wanted))
      return deeper;
  }
  return nullptr;
}

// Pad 1's own edit, which no other pad may take.
domain::SampleEditSettings padOneEdit() {
  domain::SampleEditSettings edit;
  edit.gain = -6000;
  edit.trimStart = 12000;
  return edit;
}

// How one sound reaches pad 6 while a page other than Edit shows.
enum class Road { drop, chooser, browserDrag };

struct Case {
  WorkspaceView page;
  Road road;
};

std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  const char* pages[] = {"Play", "Edit", "Browse", "Sampler", "Controller"};
  const char* roads[] = {"Drop", "Chooser", "BrowserDrag"};
  return std::string(pages[static_cast<int>(info.param.page)]) + roads[static_cast<int>(info.param.road)];
}

// The window on the desktop, its Edit page shown first, then another page.
class PendingEditAcrossPagesTest : public WorkspaceTest, public ::testing::WithParamInterface<Case> {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    workspace->setSize(1600, 1000);
    workspace->addToDesktop(0);
    workspace->setVisible(true);
    startOutput();
    tone = juce::File((temp / "tone.wav").string());
    writeTone(tone, 440.0);
    second = juce::File((temp / "second.wav").string());
    writeTone(second, 330.0);
    workspace->showView(static_cast<int>(WorkspaceView::Edit));
  }

  prototype::EditView& view() { return editViewOf(*workspace); }
  const domain::SampleEditSettings& editOf(int pad) const {
    return workspace->session().state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
  }
  bool loaded(int pad) const { return workspace->session().state()->padHoldsSound(pad); }

  void show(WorkspaceView page) {
    workspace->showView(static_cast<int>(page));
    workspace->timerCallback(); // the heartbeat notes the page
  }
  // A click on the pad's button, as the pad grid gives it.
  void click(int pad) { workspace->padTriggers().padClicked(pad, true); }

  // One file onto pad 6 by `road`, answered as the user would, until it
  // loads or is refused.
  void loadOntoPadSix(Road road, const juce::File& file) {
    constexpr int slot = 5;
    const auto errorBefore = workspace->lastErrorText();
    switch (road) {
    case Road::drop: {
      auto point = padBounds(slot).getCentre();
      if (workspace->workspacePages().activeView() == static_cast<int>(WorkspaceView::Sampler)) {
        auto& sampler = dynamic_cast<prototype::SamplerPage&>(
            workspace->workspacePages().page(static_cast<int>(WorkspaceView::Sampler)));
        auto& cues = sampler.view();
        point = cues.getCuePadBounds(cues.visibleBankOffset + slot).getCentre() + cues.getPosition();
      }
      workspace->filesDropped({file.getFullPathName()}, point.x, point.y);
      break;
    }
    case Road::chooser: {
      // The selected pad, not the current one, takes the chosen sound.
      workspace->session().padSelection().assign(padsOf({slot}), true);
      workspace->chooseFiles();
      auto* box = findChild<juce::FileChooserDialogBox>(*workspace);
      ASSERT_NE(box, nullptr) << "the chooser opened outside the window";
      auto* browser = findChild<juce::FileBrowserComponent>(*box);
      ASSERT_NE(browser, nullptr);
      browser->setRoot(file.getParentDirectory());
      browser->setFileName(file.getFileName());
      auto* open = findChild<juce::TextButton>(*box, [](juce::TextButton& b) { return b.getButtonText() == "Open"; });
      ASSERT_NE(open, nullptr);
      open->triggerClick();
      break;
    }
    case Road::browserDrag: {
      juce::ListBox list;
      workspace->addChildComponent(list);
      auto* description = new juce::DynamicObject();
      description->setProperty("type", "sorvane.sample-browser-files");
      description->setProperty("files", juce::Array<juce::var>{juce::var(file.getFullPathName())});
      const juce::DragAndDropTarget::SourceDetails details(juce::var(description), &list, padBounds(slot).getCentre());
      workspace->itemDropped(details);
      workspace->removeChildComponent(&list);
      break;
    }
    }
    pumpUntil(
        [&] {
          return idle() && !workspace->isSoundChoiceOpen() &&
                 (loaded(slot) || workspace->lastErrorText() != errorBefore);
        },
        10000);
  }

  TempFolder temp;
  juce::File tone, second;
};

// Pads 1 and 2 loaded, pad 1 with its own edit shown on the Edit page; on
// another page pad 2 is made current and a sound goes onto pad 6: pad 2
// keeps its own edit.
using AnotherPadsEditTest = PendingEditAcrossPagesTest;

TEST_P(AnotherPadsEditTest, ALoadOnAnotherPageKeepsTheCurrentPadsOwnEdit) {
  auto state = stateWithSounds(*workspace->session().state(), {{0, {}}, {1, {}}});
  state->kit.setLayerEdit(state->kit.pad(0).layers().front().id(), padOneEdit());
  adopt(state);
  ASSERT_EQ(view().appliedSettings, padOneEdit());

  show(GetParam().page);
  click(1);
  ASSERT_EQ(workspace->session().selectedPad(), 1);
  loadOntoPadSix(GetParam().road, tone);
  ASSERT_TRUE(loaded(5)) << workspace->lastErrorText();
  EXPECT_EQ(editOf(1), domain::SampleEditSettings{}) << "pad 2 took pad 1's edit";
  EXPECT_EQ(editOf(0), padOneEdit());
}

// An empty kit shown on the Edit page; two sounds load on another page and
// a third is refused nothing: nothing was typed.
using EmptyEditViewTest = PendingEditAcrossPagesTest;

TEST_P(EmptyEditViewTest, ALoadAfterSoundsCameOnAnotherPageIsNotRefused) {
  ASSERT_EQ(view().sound, nullptr);
  show(GetParam().page);
  workspace->loadSoundsOntoPads(juce::StringArray{tone.getFullPathName(), second.getFullPathName()}, 0);
  ASSERT_TRUE(pumpUntil([this] { return loaded(0) && loaded(1) && idle(); }, 10000));
  ASSERT_EQ(workspace->session().selectedPad(), 0);

  loadOntoPadSix(GetParam().road, tone);
  EXPECT_TRUE(loaded(5)) << workspace->lastErrorText();
  EXPECT_NE(workspace->lastErrorText(), "Apply or cancel the pending sample edit before loading these sounds.");
}

const Case roads[] = {
    {WorkspaceView::Play, Road::drop},          {WorkspaceView::Play, Road::chooser},
    {WorkspaceView::Browse, Road::drop},        {WorkspaceView::Browse, Road::chooser},
    {WorkspaceView::Browse, Road::browserDrag}, {WorkspaceView::Sampler, Road::drop},
    {WorkspaceView::Sampler, Road::chooser},
};
INSTANTIATE_TEST_SUITE_P(PagesAndRoads, AnotherPadsEditTest, ::testing::ValuesIn(roads), nameOf);
INSTANTIATE_TEST_SUITE_P(PagesAndRoads, EmptyEditViewTest, ::testing::ValuesIn(roads), nameOf);

// What pad 1 had typed on the Edit page stays pad 1's: another pad made
// current on the Play page takes none of it, and once pad 1 was left the
// entry is gone, as the Edit page shows it on its return.
TEST_F(PendingEditAcrossPagesTest, AnEntryTypedForOnePadLandsOnNoOther) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {1, {}}}));
  typeIntoEditField(*workspace, prototype::Gain, "-6");
  ASSERT_TRUE(workspace->hasPendingNumericEntry());

  show(WorkspaceView::Play);
  click(1);
  EXPECT_FALSE(workspace->hasPendingNumericEntry());
  loadOntoPadSix(Road::drop, tone);
  ASSERT_TRUE(loaded(5)) << workspace->lastErrorText();
  EXPECT_EQ(editOf(1).gain, 0);

  click(0);
  EXPECT_FALSE(workspace->hasPendingNumericEntry());
  EXPECT_EQ(workspace->currentEditSettings(), editOf(0));
  show(WorkspaceView::Edit);
  EXPECT_FALSE(workspace->hasPendingNumericEntry());
  EXPECT_EQ(editOf(0).gain, 0);
}

// The Mixer and the pad menus opened on the Play page over pad 2 start from
// pad 2's own edit.
TEST_F(PendingEditAcrossPagesTest, TheMixerAndThePadMenusOnThePlayPageStartFromTheCurrentPad) {
  auto state = stateWithSounds(*workspace->session().state(), {{0, {}}, {1, {}}});
  state->kit.setLayerEdit(state->kit.pad(0).layers().front().id(), padOneEdit());
  adopt(state);
  show(WorkspaceView::Play);
  click(1);

  EXPECT_EQ(workspace->padActionsSettings(), domain::SampleEditSettings{});
  const auto opening = workspace->padMenu().contextOpening(1);
  ASSERT_EQ(opening.menu, prototype::PadMenu::Opening::Menu::loadedPad);
  EXPECT_EQ(opening.settings, domain::SampleEditSettings{});
  // Copied with the menu's edit, pad 2's sound lands on pad 8 as it is.
  workspace->padMenu().loadedPadChosen(workspace->padMenu().capture(1, opening.settings),
                                       {prototype::PadMenu::copyToPadId + 7, {}});
  ASSERT_TRUE(pumpUntil([this] { return loaded(7) && idle(); }, 10000)) << workspace->lastErrorText();
  EXPECT_EQ(editOf(7), domain::SampleEditSettings{});
  workspace->resumeEditing(false);

  workspace->chooseKitLoudnessMatch();
  ASSERT_NE(workspace->mixerWindow(), nullptr) << workspace->lastErrorText();
  auto& mixer = workspace->mixerWindow()->content();
  ASSERT_TRUE(pumpUntil([&] { return !mixer.isAnalysing(); }, 20000));
  ASSERT_EQ(mixer.mixerChannels().size(), 3u);
  EXPECT_EQ(mixer.mixerChannels()[0]->gain(), -6000);
  EXPECT_EQ(mixer.mixerChannels()[1]->gain(), 0) << "the Mixer captured pad 1's edit for pad 2";
  mixer.mixerChannels()[1]->fader().setValue(-3.0, juce::sendNotificationSync);
  ASSERT_TRUE(pumpUntil([&] { return editOf(1).gain == -3000 && idle(); }, 20000)) << mixer.statusLine().getText();
  EXPECT_EQ(editOf(1).trimStart, 0u);
  EXPECT_EQ(editOf(0), padOneEdit());
  mixer.closeButton().triggerClick();
  ASSERT_TRUE(pumpUntil([this] { return workspace->mixerWindow() == nullptr; }, 2000));
}

// A refused edit leaves the Edit view on what the session keeps: the edit
// still being committed, not the refused one nor the kit's older one.
TEST_F(PendingEditAcrossPagesTest, ARefusedEditShowsTheStagedEditAgain) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  holdPreparations = true;
  domain::SampleEditSettings staged;
  staged.gain = -3000;
  auto& edits = workspace->session().sampleEdits();
  edits.apply(staged, false);
  ASSERT_TRUE(workspace->session().preparations().inFlight());
  ASSERT_EQ(edits.staged(0), staged);

  auto refused = staged;
  refused.trimStart = 10 * 48000;
  edits.apply(refused, true);
  EXPECT_TRUE(workspace->lastErrorText().startsWith("Could not edit sound: ")) << workspace->lastErrorText();
  EXPECT_EQ(view().appliedSettings, staged);
  EXPECT_EQ(view().workingSettings, staged);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }, 10000));
  EXPECT_EQ(editOf(0), staged);
}

// A click applies the typed entry only to the pad it was typed for: once
// another pad is current, the entry waits for no click.
TEST_F(PendingEditAcrossPagesTest, AClickAppliesNoEntryOfAPadNoLongerCurrent) {
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {1, {}}}));
  typeIntoEditField(*workspace, prototype::Gain, "-6");
  // Made current where the view has not heard of it yet.
  workspace->session().setCurrentPad(1);
  EXPECT_TRUE(workspace->padTriggers().padClicked(1, true));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }, 10000));
  EXPECT_EQ(editOf(1).gain, 0);
  EXPECT_EQ(editOf(0).gain, 0);
}

} // namespace
} // namespace sorvane::test
