/*
 * Sends hand-made mouse events to the view's cue pads and destination pads, then checks which
 * callbacks fire, which cues and choices result and what the pads draw. The fixture replaces the
 * workspace's callbacks with ones that append a line to a log, so a test can compare a gesture
 * with the entries it left. The window's timer is stopped in the base fixture, so a test that
 * needs the pads refreshed calls updateControls or timerCallback itself. Some tests write view
 * fields such as the cues, the destination choices or the paint gesture directly, to start from a
 * state that no earlier gesture has touched.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/PadFaces.h"
#include "kit/PadColours.h"

namespace sorvane::test::play {
namespace {

using sampler_view_controls::CuePad;

class SamplerViewCuePadsTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    // Returning false leaves the hit to the view: with a source installed, a plain left press
    // still ends in a captured cue.
    view->pressPad = [this](int pad, bool fromKey) {
      log.push_back("press " + std::to_string(pad) + (fromKey ? " key" : ""));
      return false;
    };
    view->showPadMenu = [this](int pad, juce::Component*) { log.push_back("menu " + std::to_string(pad)); };
    view->selectPad = [this](int pad, bool extend) {
      log.push_back("select " + std::to_string(pad) + (extend ? " extend" : ""));
    };
    view->flashPad = [this](int pad) { log.push_back("flash " + std::to_string(pad)); };
    // The drag test depends on this true, since it expects "moved" and "drop" entries to follow
    // the "drag" one.
    view->startPadDrag = [this](int pad) {
      log.push_back("drag " + std::to_string(pad));
      return true;
    };
    view->padDragMoved = [this](juce::Point<int>, bool) { log.push_back("moved"); };
    view->dropPadTransfer = [this](int pad, bool) { log.push_back("drop " + std::to_string(pad)); };
  }
  juce::Point<float> centreOf(CuePad& pad) { return {pad.getWidth() / 2.0f, pad.getHeight() / 2.0f}; }
  // The position is also the point of the press, so the event does not count as dragged.
  void press(CuePad& pad, juce::ModifierKeys mods = leftButton) {
    const auto at = centreOf(pad);
    pad.mouseDown(eventAt(pad, at, mods, at));
  }
  // An offset moves the release away from the press point and marks the event as dragged; without
  // one, press and release make a plain click.
  void release(CuePad& pad, juce::Point<float> offset = {}) {
    const auto at = centreOf(pad);
    pad.mouseUp(eventAt(pad, at + offset, {}, at));
  }
  // The offset counts from the pad's centre, not from the last position, so a continued drag
  // passes growing offsets, such as 20 and then 40.
  void drag(CuePad& pad, juce::Point<float> offset, juce::ModifierKeys mods = leftButton) {
    const auto at = centreOf(pad);
    pad.mouseDrag(eventAt(pad, at + offset, mods, at));
  }
  // Matches whole entries only: "press 3" is not found in "press 3 key".
  bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

  std::vector<std::string> log;
};

// The pad is limited to 0..127 and rounded down to a multiple of 16: 200 becomes 127 and shows the
// bank at 112, 37 shows the one at 32. The cases build on each other: 127 changes nothing only
// because 200 has already brought up bank 112.
TEST_F(SamplerViewCuePadsTest, TheBankOfAPadIsClampedAndOnlyAChangeStopsDetection) {
  struct Case {
    int pad, offset;
    bool stopsDetection;
  };
  for (const auto& c : std::vector<Case>{{-5, 0, false}, {200, 112, true}, {127, 112, false}, {37, 32, true}}) {
    // Set again for each case, because a change of bank in the case before has cleared it.
    view->cueDetectionRunning = true;
    view->showBankOfPad(c.pad);
    EXPECT_EQ(view->visibleBankOffset, c.offset) << c.pad;
    EXPECT_EQ(view->cueDetectionRunning, !c.stopsDetection) << c.pad;
    EXPECT_EQ(view->cuePads[0].padIndex, c.offset) << "the grid shows the bank";
    EXPECT_EQ(view->cuePads[15].padIndex, c.offset + 15);
  }
}

TEST_F(SamplerViewCuePadsTest, APreparingPadPlaysOnALeftPressAndIgnoresARightPress) {
  view->setPadSummary(3, 0, "Kick", true);
  // Carries the summary's preparing flag over to the pad component, which the next assertion
  // relies on.
  view->updateControls();
  auto& pad = view->cuePads[3];
  ASSERT_TRUE(pad.preparing);
  press(pad);
  release(pad);
  EXPECT_TRUE(logged("press 3")) << "capturePadCue passes the hit on while the pad prepares";
  EXPECT_TRUE(view->cues.empty());
  log.clear();
  // The log must stay wholly empty, so a right press on a preparing pad opens no menu either.
  press(pad, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
  release(pad);
  EXPECT_TRUE(log.empty());
}

TEST_F(SamplerViewCuePadsTest, SelectionPressesSelectAndNeverCapture) {
  install();
  struct Case {
    juce::ModifierKeys mods;
    bool selectionMode;
    std::string entry;
  };
  const std::vector<Case> cases{
      {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier), false,
       "select 4 extend"},
      {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier), false,
       "select 4"},
      {leftButton, true, "select 4"},
  };
  // The whole log is compared with a single entry, so a "press" or "flash" beside the selection
  // would fail too. Shift and ctrl select with selection mode off; the plain press selects only
  // because the mode is on.
  for (const auto& c : cases) {
    log.clear();
    view->setPadSelectionMode(c.selectionMode, {});
    press(view->cuePads[4], c.mods);
    release(view->cuePads[4]);
    EXPECT_EQ(log, std::vector<std::string>{c.entry});
    EXPECT_TRUE(view->cues.empty());
    EXPECT_EQ(commits, 0);
  }
  // A plain press outside selection mode captures.
  view->setPadSelectionMode(false, {});
  log.clear();
  press(view->cuePads[4]);
  release(view->cuePads[4]);
  EXPECT_TRUE(logged("flash 4"));
  EXPECT_EQ(cuePadsOf(view->cues), std::vector<int>{4});
}

// A press on a cue pad that is still down when the page hides no longer
// counts as held: the workspace would otherwise refuse to reopen a cue
// pad's source for as long as the press went unreleased.
TEST_F(SamplerViewCuePadsTest, HidingTheViewLetsGoOfAPressedCuePad) {
  install();
  loadPads({3});
  press(view->cuePads[3]);
  ASSERT_TRUE(view->isCuePadPressed());
  // No mouseUp is sent, so hiding the view is the only thing that can end the hold.
  view->setVisible(false);
  EXPECT_FALSE(view->isCuePadPressed());
  view->setVisible(true);
}

TEST_F(SamplerViewCuePadsTest, OnlyAPadWithACueOrASoundIsDragged) {
  // Without a source a press captures nothing, so the pads keep their state.
  loadPads({9});
  // Pad 2 has neither sound nor cue and must log none of the three entries; pad 9 is loaded and
  // must log them all. In both cases the release has to clear the held flag.
  for (const auto& [slot, drags] : std::vector<std::pair<int, bool>>{{2, false}, {9, true}}) {
    log.clear();
    auto& pad = view->cuePads[static_cast<std::size_t>(slot)];
    press(pad);
    drag(pad, {20.0f, 0.0f});
    drag(pad, {40.0f, 0.0f});
    release(pad, {40.0f, 0.0f});
    EXPECT_EQ(logged("drag " + std::to_string(slot)), drags) << slot;
    EXPECT_EQ(logged("moved"), drags) << slot;
    EXPECT_EQ(logged("drop " + std::to_string(slot)), drags) << slot;
    EXPECT_FALSE(pad.held);
  }
}

// From x = 100 the three steps land on about 103.3, 106.7 and 110, each inside one of the
// one-pixel pads.
TEST_F(SamplerViewCuePadsTest, APaintDragWalksInStepsOfAtMostFourPixels) {
  // Three one-pixel pads at 3, 6 and 10 pixels right of the start point: a
  // walk of ceil(10 / 4) = 3 steps lands on each, a single step only on the
  // last; a 3-pixel walk is one step.
  struct Case {
    float distance;
    std::vector<bool> reached;
  };
  for (const auto& c : std::vector<Case>{{10.0f, {true, true, true}}, {3.0f, {true, false, false}}}) {
    // Empties the bounds the layout gave, so that only the four pads placed below can be hit.
    for (int slot = 0; slot < 16; ++slot)
      view->detectionCuePads[static_cast<std::size_t>(slot)].setBounds(0, 0, 0, 0);
    view->detectionCuePads[0].setBounds(100, 100, 1, 1);
    view->detectionCuePads[1].setBounds(103, 100, 1, 1);
    view->detectionCuePads[2].setBounds(106, 100, 1, 1);
    view->detectionCuePads[3].setBounds(110, 100, 1, 1);
    // Pad 0 alone starts chosen, so a true at pads 1 to 3 can only come from the walk.
    view->padDestination.fill(false);
    view->padDestination[0] = true;
    // Each case needs a new gesture: pad 1 was already changed in the first case and would be left
    // alone in the second.
    view->paintGesture = {};
    view->paintGesture.lastX = 100.0f;
    view->paintGesture.lastY = 100.5f;
    view->paintSelectAcrossPads(0, {100.0f + c.distance, 100.5f}, true);
    const std::vector<bool> reached{view->padDestination[1], view->padDestination[2], view->padDestination[3]};
    EXPECT_EQ(reached, c.reached) << c.distance;
  }
  // A pad is changed once per gesture: clearing it behind the gesture's back
  // and walking over it again leaves it alone.
  view->padDestination[2] = false;
  view->paintSelectAcrossPads(0, {100.0f, 100.5f}, true);
  EXPECT_FALSE(view->padDestination[2]);
}

// Bank 1 is pads 16 to 31. Pads 16 and 17 hold sounds and 18 a cue, so the choice of unassigned
// pads starts at 19.
TEST_F(SamplerViewCuePadsTest, TheDestinationChoicesSetTheShownBank) {
  view->showDestinationBank(1);
  loadPads({16, 17});
  view->cues = {{18, 0, 0, 0, domain::StretchEngine::Signalsmith}};
  const auto chosen = [this] {
    std::vector<int> pads;
    for (int p = 0; p < SamplerView::padCount; ++p)
      if (view->padDestination[static_cast<std::size_t>(p)])
        pads.push_back(p);
    return pads;
  };
  // triggerClick only posts the click, so messages must be pumped before the result is read.
  view->destinationNoneButton.triggerClick();
  pumpMessages(20);
  EXPECT_EQ(chosen(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})) << "bank 1 kept";
  // Clears the first bank as well, so that the lists below hold only what the buttons chose.
  view->padDestination.fill(false);
  view->destinationUnassignedButton.triggerClick();
  pumpMessages(20);
  EXPECT_EQ(chosen(), (std::vector<int>{19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
  view->destinationAllButton.triggerClick();
  pumpMessages(20);
  EXPECT_EQ(chosen().size(), 16u);
  EXPECT_EQ(view->detectionCuePads[0].padIndex, 16);
}

TEST_F(SamplerViewCuePadsTest, PadNumbersAndFaceColours) {
  CuePad pad;
  // Numbers count from 1 and are padded to two digits, except in the compact style: index 0 reads
  // "01" or "1".
  const std::vector<std::tuple<int, bool, const char*>> numbers{
      {0, false, "01"}, {8, false, "09"}, {9, false, "10"}, {127, false, "128"}, {0, true, "1"}, {127, true, "128"}};
  for (const auto& [index, compact, text] : numbers) {
    pad.padIndex = index;
    pad.compactStyle = compact;
    EXPECT_EQ(pad.numberText(), text);
  }
  // Automatic colour: the Sample icon and no icon keep the neutral face, other
  // icons give theirs; an explicit colour wins.
  const auto iconColour = [](std::uint8_t icon) {
    return ui::padColour(domain::padAppearanceColour(domain::defaultPadAppearanceForIcon(icon)),
                         juce::Colour(0xffbec9d5));
  };
  const std::vector<std::pair<std::uint16_t, juce::Colour>> faces{
      {domain::packPadAppearance(0, 8), juce::Colour(0xffbec9d5)},
      {domain::packPadAppearance(0, 0), juce::Colour(0xffbec9d5)},
      {domain::packPadAppearance(0, 1), iconColour(1)},
      {domain::packPadAppearance(3, 8), ui::padColour(3, juce::Colour(0xffbec9d5))},
  };
  pad.compactStyle = false;
  for (const auto& [appearance, colour] : faces) {
    pad.appearance = appearance;
    EXPECT_EQ(pad.faceColour(), colour) << appearance;
  }
  // If icon 1 had the neutral colour itself, its case above would prove nothing.
  EXPECT_NE(iconColour(1), juce::Colour(0xffbec9d5));
}

TEST_F(SamplerViewCuePadsTest, AnAltClickAuditionsADestinationPadWithoutTogglingIt) {
  auto& pad = view->detectionCuePads[5];
  // Gives the pad a real area, so that the centre used by press and release lies inside it.
  pad.setBounds(10, 10, 40, 40);
  pad.setVisible(true);
  int auditions = 0;
  pad.onAltPress = [&] { ++auditions; };
  const auto alt = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
  // Destination pads take presses only while the source can be edited.
  install();
  view->updateControls();
  // The starting choice is read rather than assumed; the checks below compare against it or its
  // opposite.
  const bool chosen = view->padDestination[5];
  ASSERT_EQ(pad.getToggleState(), chosen);
  press(pad, alt);
  release(pad);
  EXPECT_EQ(auditions, 1);
  EXPECT_EQ(pad.getToggleState(), chosen);
  EXPECT_EQ(view->padDestination[5], chosen);
  // A plain click toggles it and its destination.
  press(pad);
  release(pad);
  EXPECT_EQ(pad.getToggleState(), !chosen);
  EXPECT_EQ(view->padDestination[5], !chosen);
  EXPECT_EQ(auditions, 1);
}

TEST_F(SamplerViewCuePadsTest, TheGridShowsLoadedCuedArmedPreparingTemporaryAndSelectedPads) {
  install();
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Retro}) {
    ui::setAppearance(appearance);
    view->stopSourcePlayback();
    // The second appearance would otherwise start with the cue of the first, and the start cue is
    // proposed only for a source without cues.
    view->setCues({});
    view->setPadSummary(0, domain::packPadAppearance(0, 8), "Source", false);
    view->setPadSummary(1, domain::packPadAppearance(2, 1), "Kick", false);
    view->setPadSummary(2, domain::packPadAppearance(4, 3), "Snare", false);
    view->setPadSummary(3, domain::packPadAppearance(0, 5), "Hat", true);
    loadPads({1, 2, 8, 9, 10, 11, 12, 13, 14, 15});
    // Playing a source without cues proposes the start cue on pad 0 and arms
    // the empty pads.
    view->togglePlayAndAssign();
    ASSERT_TRUE(view->sourcePlaying);
    ASSERT_TRUE(view->temporaryStartCue.has_value());
    EXPECT_EQ(view->temporaryStartCue->pad, 0);
    // Written directly, which places a cue on loaded pad 2 without a capture or a commit.
    view->cues = {{2, 4800, 0, 0, domain::StretchEngine::Signalsmith}};
    view->selectedPad = 2;
    // Brings the pads up to date with the fields just set, as the stopped timer will not.
    view->timerCallback();
    EXPECT_TRUE(view->cuePads[4].armed);
    EXPECT_FALSE(view->cuePads[1].armed) << "a loaded pad is not captured into";
    EXPECT_TRUE(view->cuePads[3].preparing);
    EXPECT_TRUE(view->cuePads[2].hasCue);
    EXPECT_TRUE(view->cuePads[2].selected);
    // Pad 0 holds only the proposed start cue, which is shown faded.
    EXPECT_NEAR(view->cuePads[0].getAlpha(), 0.45f, 0.01f);
    EXPECT_EQ(view->cuePads[4].statusLine(), "Capture cue");
    EXPECT_EQ(view->cuePads[1].statusLine(), "");
    EXPECT_EQ(view->cuePads[0].nameLine(), "Start cue");
    EXPECT_EQ(view->cuePads[3].statusLine(), "Loading...");
    EXPECT_EQ(view->cuePads[4].nameLine(), "Hit to assign");

    // Pads 0 and 15 are opposite corners of the grid, so their union covers all sixteen.
    const auto grid = view->getCuePadBounds(0).getUnion(view->getCuePadBounds(15)).expanded(2);
    const auto image = view->createComponentSnapshot(grid, true);
    writeSnapshot(std::string("sampler-cue-grid-") + appearanceName(appearance), image);
    // The armed pad's status line is drawn in the warm capture colour.
    const auto armed = view->getCuePadBounds(4).translated(-grid.getX(), -grid.getY());
    const auto warm = ui::adaptColourToTheme(juce::Colour(0xfff0a83a));
    bool found = false;
    // Searches only the strip near the bottom left where the status line sits. The tolerance
    // allows for text edges blended with the face.
    for (int y = armed.getBottom() - 20; y < armed.getBottom() - 4 && !found; ++y)
      for (int x = armed.getX() + 8; x < armed.getX() + 80 && !found; ++x)
        found = near(image.getPixelAt(x, y), warm, 40);
    EXPECT_TRUE(found) << appearanceName(appearance);
    view->stopSourcePlayback();
  }
}

TEST_F(SamplerViewCuePadsTest, TheSampleIconWithoutColourIsDrawnInTheNeutralFace) {
  view->setPadSummary(0, domain::packPadAppearance(0, 8), "Loop", false);
  loadPads({0});
  const auto bounds = view->getCuePadBounds(0);
  const auto image = view->createComponentSnapshot(bounds, true);
  writeSnapshot("sampler-cue-pad-sample-icon", image);
  // The icon's strokes sit in the 15 x 15 box centred in the top row.
  const int contentWidth = bounds.getWidth() - 16;
  // With a pad 116 wide the content is 100, and the box starts at 8 + (100 - 15) / 2 = 50. The
  // snapshot covers just this pad, so these coordinates count from its corner.
  const juce::Rectangle<int> icon(8 + (contentWidth - 15) / 2, 5, 15, 16);
  bool found = false;
  for (int y = icon.getY(); y < icon.getBottom() && !found; ++y)
    for (int x = icon.getX(); x < icon.getRight() && !found; ++x)
      found = near(image.getPixelAt(x, y), juce::Colour(0xffbec9d5), 24);
  EXPECT_TRUE(found);
}

} // namespace
} // namespace sorvane::test::play
