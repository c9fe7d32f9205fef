/*
 * Checks how the stem tiles, the quality badges and the stem window edit a mix, and when an edit
 * is sent on. The fixture replaces the view's callbacks with recorders, so a test compares the
 * requests made with the selection the view holds. That selection exists twice: an applied one,
 * set by soloStem and setStemMask, and an edited one, changed by the tiles and sent by
 * applyStemSelection. Masks hold one bit for each stem, tile n standing for bit n - 1, while tile
 * 0 is the unseparated original. A running operation, a shown failure or the lack of rendered
 * stems blocks the edit.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

namespace sorvane::test::play {
namespace {

// Starts each test with a source installed, no operation running and rendered stems at hand. The
// callbacks only write down their argument, so a request never leads to a reply that would change
// the applied selection.
class SamplerViewStemsTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    install();
    view->setOperationProgress(false, {}, true, -1.0);
    view->mixStems = [this](int mask) { mixes.push_back(mask); };
    view->selectStemSource = [this](int selection) { sources.push_back(selection); };
    view->chooseStemPreset = [this](int preset) { presets.push_back(preset); };
    view->discardFailedMix = [this] { ++discards; };
  }
  // Calls the tile handler directly, so the edit is complete on return and no messages need
  // pumping. It also allows tile numbers that no button has.
  void click(const std::vector<int>& tiles) {
    for (const int tile : tiles)
      view->stemTileClicked(tile);
  }

  std::vector<int> mixes, sources, presets;
  int discards = 0, separations = 0, retries = 0;
};

TEST_F(SamplerViewStemsTest, TileClicksEditTheMixAndApplySendsOnlyAChange) {
  // A row starts from an applied selection, clicks tiles and lists what the edit and the requests
  // must be. An edited solo of 0 with mask 15 is the original; -1 means a mix described by the
  // mask alone.
  struct Case {
    const char* name;
    int appliedMask; // -1: the original
    bool current;
    std::vector<int> tiles;
    int editedSolo, editedMask;
    std::vector<int> mixes, sources;
  };
  // Muting starts from all four bits: tiles 1, 3 and 4 take 1, 4 and 8 from 15 and leave 2.
  // Clicking tile 1 twice ends at 15 again but as a mix, so it differs from the original and is
  // sent. Going back to the original is a source choice, not a mix, and therefore arrives in the
  // other list.
  const std::vector<Case> cases{
      {"vocals muted", -1, false, {1}, -1, 14, {14}, {}},
      {"drums only", -1, false, {1, 3, 4}, -1, 2, {2}, {}},
      {"the applied mix again", 14, true, {0, 1}, -1, 14, {}, {}},
      {"the applied mix, not yet current", 14, false, {0, 1}, -1, 14, {14}, {}},
      {"original only", -1, false, {0}, 0, 15, {}, {}},
      {"original after a mix", 14, true, {0}, 0, 15, {}, {0}},
      {"all four stems from the original", -1, false, {1, 1}, -1, 15, {15}, {}},
  };
  for (const auto& c : cases) {
    if (c.appliedMask < 0)
      view->soloStem(0);
    else
      view->setStemMask(c.appliedMask);
    // Set after the selection, so the row's value holds whatever the calls above left in the
    // field. It decides whether an unchanged mask is sent again, as the two rows that start and
    // end at 14 show.
    view->stemSelectionCurrent = c.current;
    mixes.clear();
    sources.clear();
    click(c.tiles);
    EXPECT_EQ(view->editedStemSolo, c.editedSolo) << c.name;
    EXPECT_EQ(view->editedStemMask, c.editedMask) << c.name;
    view->applyStemSelection();
    EXPECT_EQ(mixes, c.mixes) << c.name;
    EXPECT_EQ(sources, c.sources) << c.name;
    // Closing returns the edit to what is in effect.
    EXPECT_EQ(view->editedStemMask, view->appliedStemMask) << c.name;
  }
}

// A single stem has both forms: index n matches mask 1 << (n - 1), so index 4 is mask 8 and mask 4
// is index 3. A mask with several bits has index -1, as does 15, because the sum of all stems is
// not the original. Mask 0, with everything muted, is accepted. With no window open the edit
// follows the applied selection at once.
TEST_F(SamplerViewStemsTest, AppliedSelectionsMapBetweenIndexAndMaskAndIgnoreWhatIsOutOfRange) {
  struct Case {
    bool solo;
    int value;
    int index, mask;
  };
  const std::vector<Case> cases{
      {true, 0, 0, 15},
      {true, 2, 2, 2},
      {true, 4, 4, 8},
      {false, 15, -1, 15},
      {false, 4, 3, 4},
      {false, 8, 4, 8},
      {false, 6, -1, 6},
      {false, 0, -1, 0},
      // Ignored: the view's own mix index, and values past the last stem.
      {true, -1, 2, 2},
      {true, 5, 2, 2},
      {false, -1, 2, 2},
      {false, 16, 2, 2},
  };
  for (const auto& c : cases) {
    view->soloStem(2); // drums alone, kept by an ignored value
    c.solo ? view->soloStem(c.value) : view->setStemMask(c.value);
    EXPECT_EQ(view->appliedStemSolo, c.index) << c.solo << " " << c.value;
    EXPECT_EQ(view->appliedStemMask, c.mask) << c.solo << " " << c.value;
    EXPECT_EQ(view->editedStemSolo, c.index) << c.solo << " " << c.value;
    EXPECT_EQ(view->editedStemMask, c.mask) << c.solo << " " << c.value;
  }
}

// While the window is open, setStemMask changes only the applied side. Tile 2 takes bit 2 from 15
// and leaves 13, which stays when 6 is applied, and closing the window drops the edit in favour of
// 6.
TEST_F(SamplerViewStemsTest, AWorkspaceUpdateKeepsTheEditOfAnOpenWindow) {
  view->showStemOptions();
  ASSERT_NE(view->stemWindow.getComponent(), nullptr);
  click({2});
  view->setStemMask(6);
  EXPECT_EQ(view->appliedStemMask, 6);
  EXPECT_EQ(view->editedStemMask, 13) << "the user's edit stays";
  view->closeStemWindow(false);
  EXPECT_EQ(view->stemWindow.getComponent(), nullptr);
  EXPECT_EQ(view->editedStemMask, 6);
}

// With a failure shown, tiles, apply and quality clicks all do nothing, so the mix stays at 14 and
// no request goes out. The reset reports the discarded mix once and clears the failure, which is
// why a second reset is silent.
TEST_F(SamplerViewStemsTest, AFailureBlocksTheTilesUntilTheMixIsReset) {
  view->setStemMask(14);
  view->setOperationFailure("Could not separate the stems.");
  EXPECT_EQ(view->processingStatusLabel.getText(), "Could not separate the stems.");
  click({0, 2});
  view->applyStemSelection();
  EXPECT_EQ(view->editedStemMask, 14);
  EXPECT_TRUE(mixes.empty());
  view->stemQualityClicked(1);
  EXPECT_TRUE(presets.empty());

  view->resetStemMixClicked();
  EXPECT_EQ(discards, 1);
  EXPECT_FALSE(view->stemFailureShown());
  view->resetStemMixClicked();
  EXPECT_EQ(discards, 1) << "nothing to reset without a failure";
}

// The second click on 1 is dropped because that preset is already chosen. Choosing a preset also
// marks its stems as not available until setStemPreset reports otherwise, so going back to 0 does
// not restore the earlier true.
TEST_F(SamplerViewStemsTest, AQualityClickChoosesAnotherPresetOnce) {
  view->setStemPreset(0, true);
  for (const int preset : {1, 1, 0})
    view->stemQualityClicked(preset);
  EXPECT_EQ(presets, (std::vector<int>{1, 0}));
  EXPECT_EQ(view->stemPreset, 0);
  EXPECT_FALSE(view->stemPresetAvailable);
}

// Walks through the two blocking states before the free one, checking that a blocked click leaves
// the selection at the original.
TEST_F(SamplerViewStemsTest, StemTilesNeedRenderedStemsAndAFreeSource) {
  view->setOperationProgress(false, {}, false, -1.0);
  click({1});
  EXPECT_EQ(view->editedStemSolo, 0) << "no stems to mix yet";
  view->setOperationProgress(true, "Separating vocals, drums, bass and instruments...", true, 0.5);
  click({1});
  EXPECT_EQ(view->editedStemMask, 15) << "an operation runs";
  view->setOperationProgress(false, {}, true, -1.0);
  // Tiles 5 and -1 do not exist and are ignored, so only tile 1 counts: 15 - 1 = 14.
  click({1, 5, -1});
  EXPECT_EQ(view->editedStemMask, 14);
  // The tiles show the edit, and a real click on one edits the mix.
  EXPECT_FALSE(view->stemTiles[1].getToggleState());
  EXPECT_TRUE(view->stemTiles[2].getToggleState());
  EXPECT_FALSE(view->stemTiles[0].getToggleState());
  // Tile 3 carries bit 4, so the mask goes from 14 to 10. The real button posts its click, hence
  // the wait, and a muted tile stays enabled so that it can be switched on again.
  view->stemTiles[3].triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([&] { return view->editedStemMask == 10; }, 3000));
  EXPECT_FALSE(view->stemTiles[3].getToggleState());
  EXPECT_TRUE(view->stemTiles[3].isEnabled());
}

// The button renders when the chosen preset has no stems and applies the mix when it has them. In
// the second case the untouched original is selected, so the click sends nothing at all.
TEST_F(SamplerViewStemsTest, TheQualityDecidesTheHintAndTheRenderButton) {
  view->separateStems = [this] { ++separations; };
  struct Case {
    int preset;
    bool available;
    const char *hint, *button;
    int separations, mixes;
  };
  const std::vector<Case> cases{
      {1, false, "High quality uses four specialist models and takes longer.", "Render stems", 1, 0},
      {0, true, "Choose the parts to include, then Apply mix.", "Apply mix", 0, 0},
      {0, false, "Render Normal stems. Your current stems stay available.", "Render stems", 1, 0},
  };
  for (const auto& c : cases) {
    view->setStemPreset(0, true); // Normal stems exist
    // The high quality row goes through the badge, which reports the choice. The other row sets
    // the state as the workspace would, without a report, so one entry in presets is expected
    // after all rows.
    if (c.preset != 0 || !c.available) {
      if (c.preset != 0)
        view->highQualityBadge.triggerClick();
      else
        view->setStemPreset(0, false);
      pumpMessages(5);
    }
    EXPECT_EQ(view->stemPreset, c.preset) << c.hint;
    EXPECT_EQ(view->processingStatusLabel.getText(), c.hint);
    EXPECT_EQ(view->renderStemsButton.getButtonText(), c.button) << c.hint;
    separations = 0;
    view->renderStemsButton.triggerClick();
    pumpMessages(5);
    EXPECT_EQ(separations, c.separations) << c.hint;
    EXPECT_TRUE(mixes.empty()) << c.hint << ": the original needs no mix";
  }
  EXPECT_EQ(presets, (std::vector<int>{1}));
  EXPECT_EQ(view->highQualityBadge.getRadioGroupId(), 6417);
  EXPECT_EQ(view->qualityLabel.getTitle(), "Stem quality");
  // The badges keep their titles and tooltips through every refresh.
  EXPECT_EQ(view->normalQualityBadge.getTitle(), "Normal quality");
  EXPECT_EQ(view->highQualityBadge.getTitle(), "High quality");
  EXPECT_EQ(view->normalQualityBadge.getTooltip(), "Render faster with the standard stem model.");
  EXPECT_EQ(view->highQualityBadge.getTooltip(),
            "Use four specialist models for higher quality. Rendering takes longer.");
}

// Before the workspace reports a preset, stems that exist are of it and the
// applied selection is the one in use: they can be mixed at once, and
// applying the mix in effect changes nothing.
TEST_F(SamplerViewStemsTest, BeforeAnyReportTheRenderedStemsAreReadyAndTheAppliedMixCurrent) {
  auto fresh = std::make_unique<SamplerView>(rig.audio, jobs);
  EXPECT_TRUE(fresh->stemPresetAvailable);
  EXPECT_TRUE(fresh->stemSelectionCurrent);
  EXPECT_EQ(fresh->normalQualityBadge.getTooltip(), "Render faster with the standard stem model.");
  EXPECT_EQ(fresh->highQualityBadge.getTooltip(),
            "Use four specialist models for higher quality. Rendering takes longer.");
  fresh.reset();

  EXPECT_EQ(view->renderStemsButton.getButtonText(), "Apply mix");
  view->setStemMask(14);
  view->showStemOptions();
  // The edit equals the current applied mix, so applying it sends no request and still closes the
  // window.
  view->applyStemSelection();
  EXPECT_TRUE(mixes.empty()) << "the mix in effect is not made again";
  EXPECT_EQ(view->stemWindow.getComponent(), nullptr);
}

// The window: Escape while rendering cancels the rendering; the status
// grows for a failure text; the progress bar shows only while work runs.
TEST_F(SamplerViewStemsTest, TheWindowFollowsTheOperationAndEscapeCancelsIt) {
  int cancels = 0;
  view->cancelProcessing = [&cancels] { ++cancels; };
  view->retryOperation = [this] { ++retries; };
  view->setOperationProgress(true, "Separating vocals, drums, bass and instruments...", false, 0.25);
  view->showStemOptions();
  auto* window = view->stemWindow.getComponent();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getName(), "Separate stems");
  EXPECT_EQ(window->getContentComponent(), view->stemPanel.get());
  EXPECT_TRUE(view->stemProgress.isVisible());
  EXPECT_TRUE(static_cast<bool>(view->stemPanel->getProperties()["processing"]));
  EXPECT_FALSE(view->operationCancelButton.isVisible()) << "the window shows the work";
  EXPECT_EQ(view->renderStemsButton.getButtonText(), "Separating...");
  EXPECT_FALSE(view->renderStemsButton.isEnabled());
  EXPECT_EQ(view->processingStatusLabel.getBounds(), juce::Rectangle<int>(64, 214, 492, 36));
  // The tiles in their order: Original, Drums, Bass, Vocals, Instruments.
  const std::array<int, 5> lefts{20, 353, 131, 242, 464};
  for (std::size_t i = 0; i < lefts.size(); ++i)
    EXPECT_EQ(view->stemTiles[i].getBounds(), juce::Rectangle<int>(lefts[i], 20, 103, 100)) << i;

  static_cast<juce::Component*>(window)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(view->stemWindow.getComponent(), nullptr);
  pumpMessages(20);

  // Ends the operation without stems before the failure is set, so the window opens again in its
  // failure state and the main button turns into a retry.
  view->setOperationProgress(false, {}, false, -1.0);
  view->setOperationFailure("Could not separate the stems. Check the free disk space, then retry.");
  view->showStemOptions();
  ASSERT_NE(view->stemWindow.getComponent(), nullptr);
  EXPECT_FALSE(view->stemProgress.isVisible());
  EXPECT_EQ(view->processingStatusLabel.getHeight(), 56);
  EXPECT_TRUE(view->resetMixButton.isVisible());
  EXPECT_EQ(view->renderStemsButton.getButtonText(), "Retry");
  view->renderStemsButton.triggerClick();
  pumpMessages(5);
  EXPECT_EQ(retries, 1);
  // Resetting removes the failure, so the status shrinks from 56 back to 36 and the reset button
  // goes away.
  view->resetMixButton.triggerClick();
  pumpMessages(5);
  EXPECT_EQ(view->processingStatusLabel.getHeight(), 36);
  EXPECT_FALSE(view->resetMixButton.isVisible());
  // Closing while nothing runs cancels nothing.
  view->stemCancelButton.triggerClick();
  pumpMessages(20);
  EXPECT_EQ(view->stemWindow.getComponent(), nullptr);
  EXPECT_EQ(cancels, 1);
}

// Without a window the operation outlives the hidden page. With one, hiding closes the window and
// cancels the work once. The end of each row shows the view again and ends the operation, so the
// next row starts idle.
TEST_F(SamplerViewStemsTest, HidingThePageCancelsOnlyTheWorkAnOpenWindowShows) {
  int cancels = 0;
  view->cancelProcessing = [&cancels] { ++cancels; };
  for (const bool window : {false, true}) {
    cancels = 0;
    view->setOperationProgress(true, "Separating vocals, drums, bass and instruments...", false, 0.1);
    if (window)
      view->showStemOptions();
    view->setVisible(false);
    EXPECT_EQ(cancels, window ? 1 : 0) << window;
    EXPECT_EQ(view->stemWindow.getComponent(), nullptr) << window;
    view->setVisible(true);
    view->setOperationProgress(false, {}, false, -1.0);
    pumpMessages(20);
  }
}

} // namespace
} // namespace sorvane::test::play
