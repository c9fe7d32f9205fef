/*
 * Sends mouse, wheel and key events to the cue detection panel and checks what they change in the
 * view. The fixture installs a source and shows all of it, so the tests can work out pixel
 * positions from frames by hand. Cues come from detect, which hands ready-made candidates to the
 * view's own assignment, or from showCues, which fills the bare list. Panel and view share the
 * selected cue, the visible range and the detection flags, so a test often acts on one and checks
 * the other. The last test paints the panel in both appearances and compares single pixels.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

#include "app/ui/AdaptedColour.h"
#include "sampler/view/DetectionPanel.h"

namespace sorvane::test::play {
namespace {

using prototype::DetectedCueList;
using Panel = SamplerView::DetectionPanel;

// Converts for the theme in force at the call, so an expected colour must be made after the
// appearance is set.
juce::Colour design(juce::uint32 argb) {
  return ui::adaptColourToTheme(juce::Colour(argb));
}

// At 960 px the whole 96,000-frame source maps 2,000 frames to 19 px, so
// frame 20,000 k lies on x 24 + 190 k exactly.
class DetectionPanelTest : public SamplerPlayTest {
protected:
  // The base set-up comes first, because the view and its source must exist before the panel is
  // asked for. ASSERT_NE leaves this method on null, so setViewRange is not reached without a
  // panel.
  void SetUp() override {
    SamplerPlayTest::SetUp();
    install();
    panel = view->detectionPanelView();
    ASSERT_NE(panel, nullptr);
    panel->setViewRange(0, sourceFrames);
  }
  // The window is closed through the view, so this has to come before the base class's tear-down.
  void TearDown() override {
    view->closeDetectionWindow(true);
    SamplerPlayTest::TearDown();
  }
  // A taken-over detection of the whole source onto pads 0 to 15.
  void detect(const std::vector<std::uint64_t>& starts) {
    std::vector<DetectedCueList::Candidate> candidates;
    double strength = 0.9;
    for (const auto start : starts) {
      // The first field becomes the cue's id: the cue at 40,000 is selected as 40,010, which keeps
      // ids and frames apart in the checks.
      candidates.push_back({start + 10, start, strength, start});
      strength -= 0.01;
    }
    view->padDestination.fill(false);
    for (std::size_t p = 0; p < 16; ++p)
      view->padDestination[p] = true;
    // The list must be in place and marked valid before assignDetectedCues gives the cues their
    // pads; updateControls comes after it so that the controls show the result.
    const auto [a, b] = view->cueDetectionRange();
    view->detections = DetectedCueList::takeOver(a, b, candidates, view->cueEdits);
    view->detectedCuesValid = true;
    view->assignDetectedCues();
    view->updateControls();
    // Set again at the end, so that the pixel positions hold whatever the steps above did to the
    // view range.
    panel->setViewRange(0, sourceFrames);
  }
  // The cue list as given, without a detection: for the labels' layout.
  void showCues(const std::vector<std::uint64_t>& starts) {
    view->detectedCues.clear();
    // Ids restart at 1 on each call. A braced list is evaluated from left to right, so the first
    // cue takes id 1 and the cast after id++ already reads 2.
    std::uint64_t id = 1;
    for (const auto start : starts)
      view->detectedCues.push_back({id++, start, 0.5, static_cast<int>(id), false, false, start});
  }
  // Worked out apart from the panel's own xForFrame: frame 40,000 gives 24 + 380 = 404. It holds
  // only while the whole source is shown.
  static float frameX(std::uint64_t frame) { return 24.0f + static_cast<float>(frame) * 19.0f / 2000.0f; }
  // Keeps the place, because a mouse event also carries where the button went down, and the drag
  // and release that follow must name the same point.
  void press(juce::Point<float> at, juce::ModifierKeys mods = leftButton) {
    downAt = at;
    panel->mouseDown(eventAt(*panel, at, mods, at));
  }
  void drag(juce::Point<float> to, juce::ModifierKeys mods = leftButton) {
    panel->mouseDrag(eventAt(*panel, to, mods, downAt));
  }
  void release(juce::Point<float> at) { panel->mouseUp(eventAt(*panel, at, {}, downAt)); }
  std::pair<std::uint64_t, std::uint64_t> viewRange() const {
    return {view->detectionViewStart, view->detectionViewEnd};
  }

  Panel* panel = nullptr;
  juce::Point<float> downAt;
};

TEST_F(DetectionPanelTest, TheLayoutAt960By720) {
  struct Case {
    const char* name;
    juce::Component* control;
    int x, right, y;
  };
  auto& v = *view;
  // Each row gives the left edge, right edge and top in panel pixels; heights are not checked.
  const std::vector<Case> cases{
      {"play cue", &v.playCueButton, 24, 104, 376},
      {"previous", &v.previousCueButton, 110, 144, 376},
      {"next", &v.nextCueButton, 150, 184, 376},
      {"selected cue label", &v.selectedCueCaption, 190, 490, 376},
      {"exclude", &v.excludeCueButton, 498, 590, 376},
      {"reset", &v.resetCuesButton, 598, 690, 376},
      {"clear selection", &v.clearSelectionButton, 698, 812, 376},
      {"zoom in", &v.detectionViewButtons[0], 824, 852, 376},
      {"zoom out", &v.detectionViewButtons[1], 852, 880, 376},
      {"fit cues", &v.detectionViewButtons[2], 880, 908, 376},
      {"whole source", &v.detectionViewButtons[3], 908, 936, 376},
      {"summary", &v.destinationSummaryLabel, 24, 694, 426},
      {"All", &v.destinationAllButton, 706, 758, 426},
      {"Unassigned", &v.destinationUnassignedButton, 766, 870, 426},
      {"None", &v.destinationNoneButton, 878, 936, 426},
      {"bank 1", &v.detectionBankButtons[0], 24, 132, 468},
      {"bank 8", &v.detectionBankButtons[7], 822, 930, 468},
      {"pad 1", &v.detectionCuePads[0], 24, 132, 510},
      {"pad 8", &v.detectionCuePads[7], 822, 930, 510},
      {"pad 9", &v.detectionCuePads[8], 24, 132, 572},
      {"sensitivity label", &v.sensitivityLabel, 24, 124, 658},
      {"sensitivity slider", &v.sensitivitySlider, 130, 234, 658},
      {"spacing label", &v.gapLabel, 246, 338, 658},
      {"spacing slider", &v.gapSlider, 344, 448, 658},
      {"Attack start", &v.attackStartToggle, 460, 552, 658},
      {"Adaptive", &v.adaptiveToggle, 558, 642, 658},
      {"Cancel", &v.detectionCancelButton, 660, 750, 658},
      {"processing light", &v.detectionProcessingLight, 760, 788, 658},
      {"Assign cues", &v.assignCuesButton, 796, 936, 658},
  };
  ASSERT_EQ(panel->getWidth(), 960);
  ASSERT_EQ(panel->getHeight(), 720);
  EXPECT_EQ(panel->waveformBox(), juce::Rectangle<int>(24, 24, 912, 342));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.control->getParentComponent(), panel);
    const auto b = c.control->getBounds();
    EXPECT_EQ(b.getX(), c.x);
    EXPECT_EQ(b.getRight(), c.right);
    EXPECT_EQ(b.getY(), c.y);
  }
  EXPECT_EQ(panel->xForFrame(20000), 214.0f);
  EXPECT_EQ(panel->frameAtX(214.0f), 20000u);
  // Positions beside the box are clamped: x 0 lies left of its edge at 24, and x 2000 lies beyond
  // its right edge at 936.
  EXPECT_EQ(panel->frameAtX(0.0f), 0u);
  EXPECT_EQ(panel->frameAtX(2000.0f), sourceFrames);
  EXPECT_EQ(panel->getTitle(), "Review and assign cues");
}

TEST_F(DetectionPanelTest, LabelsCloserThan36PxMoveDownAndAFullThirdRowHidesAllButTheSelected) {
  // x 214, 225, 236, 247, then 404: the second to fourth follow the first
  // by less than 36 px.
  const std::vector<std::uint64_t> starts{20000, 21158, 22316, 23474, 40000};
  struct Case {
    const char* name;
    std::optional<std::size_t> selected;
    std::vector<std::pair<std::size_t, int>> labels; // cue and row, in drawing order
  };
  // The fourth cue at x 247 is still only 33 px from the first at 214, so with three rows taken it
  // has no place unless it is selected. A label that is shown anyway keeps its row when selected
  // and only moves to the end of the order.
  const std::vector<Case> cases{
      {"none selected", std::nullopt, {{0, 0}, {1, 1}, {2, 2}, {4, 0}}},
      {"the hidden one selected goes to the top row, drawn last", 3, {{0, 0}, {1, 1}, {2, 2}, {4, 0}, {3, 0}}},
      {"a shown one selected is drawn last", 1, {{0, 0}, {2, 2}, {4, 0}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showCues(starts);
    // Looked up after showCues, since the cues and their ids are made anew for each case.
    view->selectedCueId = c.selected ? std::optional(view->detectedCues[*c.selected].id) : std::nullopt;
    const auto labels = panel->layoutCueLabels();
    ASSERT_EQ(labels.size(), c.labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(labels[i].cue, c.labels[i].first);
      // Rows are 20 px apart, and a label starts 3 px right of its marker: cue 1 at x 225 in row 1
      // has its box at 228, 48.
      EXPECT_EQ(labels[i].box.getY(), 28 + 20 * c.labels[i].second);
      EXPECT_EQ(labels[i].box.getX(), static_cast<int>(frameX(starts[labels[i].cue])) + 3);
      EXPECT_EQ(labels[i].box.getWidth(), 30);
    }
  }
  // A label near the right edge stays inside; the hit test finds labels
  // first, then the nearest marker within 13 px.
  showCues({95990});
  view->selectedCueId.reset();
  // The marker lies at x 935.9, so its label would start at 938 and run to 968. Moved to 902, it
  // ends at 932, inside the box.
  EXPECT_EQ(panel->layoutCueLabels().front().box.getX(), 960 - 58);
  showCues(starts);
  EXPECT_EQ(panel->cueIndexAt({230.0f, 50.0f}), 1u) << "the second row's label";
  EXPECT_EQ(panel->cueIndexAt({404.0f + 12.0f, 200.0f}), 4u);
  // The number of cues, here 5, means no hit. 14 px is just out of reach, and y 400 in the next
  // check lies below the box, which ends at 366.
  EXPECT_EQ(panel->cueIndexAt({404.0f + 14.0f, 200.0f}), 5u) << "none";
  EXPECT_EQ(panel->cueIndexAt({404.0f, 400.0f}), 5u) << "outside the box";
}

TEST_F(DetectionPanelTest, PressesSelectCuesAndStartRangesAndADragUnder3PxClearsNothing) {
  detect({20000, 40000, 60000});
  // The range's start is a cue of its own ahead of the detected ones, so the cue at 40,000 has
  // index 2.
  ASSERT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 20000, 40000, 60000}));
  struct Case {
    const char* name;
    juce::Point<float> at;
    juce::ModifierKeys mods;
    std::optional<std::uint64_t> selected;
    bool cueDrag, rangeDrag, auditions;
  };
  const auto shift = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
  const auto alt = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
  // x 405 is 1 px from the marker at 404, while x 300 is 86 px and 104 px from the markers on
  // either side, so that press hits none.
  const std::vector<Case> cases{
      {"outside the waveform box", {404.0f, 500.0f}, leftButton, std::nullopt, false, false, false},
      {"on a cue", {405.0f, 200.0f}, leftButton, 40010, true, false, false},
      {"Shift on a cue starts a range", {405.0f, 200.0f}, shift, std::nullopt, false, true, false},
      {"Alt on a cue plays it without selecting", {405.0f, 200.0f}, alt, std::nullopt, false, false, true},
      {"between cues", {300.0f, 200.0f}, leftButton, std::nullopt, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the case before left would show up in this one's checks: the row after the Alt
    // press expects no audition.
    view->stopDetectedCueAudition();
    view->selectedCueId.reset();
    press(c.at, c.mods);
    EXPECT_EQ(view->selectedCueId, c.selected);
    EXPECT_EQ(panel->cueDragArmed, c.cueDrag);
    EXPECT_EQ(panel->rangeDragArmed, c.rangeDrag);
    EXPECT_EQ(view->cueAuditionActive, c.auditions);
    if (c.auditions) {
      EXPECT_EQ(view->cueAuditionTrigger.token, 18u);
    }
    release(c.at);
  }

  // A marker dragged past its neighbour stops one frame after it.
  press({405.0f, 200.0f});
  ASSERT_TRUE(panel->cueDragArmed);
  drag({406.0f, 200.0f});
  EXPECT_EQ(view->detectedCues[2].start, 40000u) << "not yet 3 px";
  // x 100 stands for frame 8,000, well before the neighbour at 20,000, so the start is held at
  // 20,001 and the cues keep their order.
  drag({100.0f, 200.0f});
  EXPECT_EQ(view->detectedCues[2].start, 20001u);
  EXPECT_TRUE(view->detectedCues[2].edited);
  release({100.0f, 200.0f});
  // detect passes view->cueEdits to takeOver, so the moved marker's edit has to go before the same
  // starts are detected again.
  view->resetCueEdits();
  detect({20000, 40000, 60000});

  // A range drag: 2 px keeps the cues, more drops them and previews the range.
  press({300.0f, 200.0f});
  drag({302.0f, 200.0f});
  EXPECT_FALSE(panel->rangeDragMoved);
  EXPECT_EQ(view->assignedStarts.size(), 4u);
  drag({500.0f, 200.0f});
  EXPECT_TRUE(panel->rangeDragMoved);
  EXPECT_TRUE(view->assignedStarts.empty()) << "the cues go while a range is dragged";
  ASSERT_TRUE(panel->rangePreview.has_value());
  // x 300 is 276 px into the box, about frame 29,053, and x 500 is about frame 50,105. The release
  // turns this preview into the chosen range.
  EXPECT_EQ(*panel->rangePreview, std::make_pair(panel->frameAtX(300.0f), panel->frameAtX(500.0f)));
  release({500.0f, 200.0f});
  EXPECT_EQ(view->chosenCueRange, std::make_pair(panel->frameAtX(300.0f), panel->frameAtX(500.0f)));
  EXPECT_TRUE(view->freshDetectionWaiting);
  EXPECT_FALSE(panel->rangePreview.has_value());

  // Released where it started: a fresh detection of the same range.
  const auto range = view->chosenCueRange;
  // The detection still waiting from the last drag is started and stopped here, before the next
  // gesture asks for another.
  view->startCueDetection();
  view->stopCueDetection(true);
  press({600.0f, 200.0f});
  drag({650.0f, 200.0f});
  // The pointer has been 50 px away, so this counts as a drag, but back at its start it spans
  // nothing. The preview goes, and the release keeps the chosen range.
  drag({600.0f, 200.0f});
  EXPECT_FALSE(panel->rangePreview.has_value());
  release({600.0f, 200.0f});
  EXPECT_EQ(view->chosenCueRange, range);
  EXPECT_TRUE(view->cueDetectionRequested && view->freshDetectionWaiting);
}

TEST_F(DetectionPanelTest, TheWheelZoomsAroundTheSelectedCueWithCtrlAndScrollsWithout) {
  detect({20000, 60000});
  const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier);
  const auto wheel = [this](juce::Point<float> at, juce::ModifierKeys mods, float dx, float dy) {
    panel->mouseWheelMove(eventAt(*panel, at, mods, at), juce::MouseWheelDetails{dx, dy, false, false, false});
  };
  struct Case {
    const char* name;
    std::pair<std::uint64_t, std::uint64_t> from;
    std::optional<std::uint64_t> selected;
    juce::Point<float> at;
    juce::ModifierKeys mods;
    float dx, dy;
    std::pair<std::uint64_t, std::uint64_t> to;
  };
  const juce::Point<float> inside{500.0f, 200.0f};
  // A delta of 1 with Ctrl halves the range and -1 doubles it: 96,000 becomes 48,000 around the
  // cue's start at 60,000, hence 36,000 to 84,000. Halving 200 frames would give 100, so 128 are
  // taken around the middle, 1,100. When scrolling, a delta of 1 stands for the whole length
  // shown: 0.25 of 40,000 goes back 10,000, and -0.5 goes on 20,000.
  const std::vector<Case> cases{
      {"Ctrl up zooms in around the selected cue", {0, 96000}, 60010, inside, ctrl, 0, 1, {36000, 84000}},
      {"Ctrl down zooms out, at most the whole source", {36000, 84000}, 60010, inside, ctrl, 0, -1, {0, 96000}},
      {"no cue selected keeps the middle", {10000, 50000}, std::nullopt, inside, ctrl, 0, 1, {20000, 40000}},
      {"no shorter than 128 frames", {1000, 1200}, std::nullopt, inside, ctrl, 0, 1, {1036, 1164}},
      {"without Ctrl it scrolls", {20000, 60000}, std::nullopt, inside, {}, 0, 0.25f, {10000, 50000}},
      {"a horizontal delta wins", {20000, 60000}, std::nullopt, inside, {}, -0.5f, 0.25f, {40000, 80000}},
      {"and stops at the end", {20000, 60000}, std::nullopt, inside, {}, -2.0f, 0, {56000, 96000}},
      {"outside the box nothing", {20000, 60000}, std::nullopt, {500.0f, 500.0f}, ctrl, 0, 1, {20000, 60000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel->setViewRange(c.from.first, c.from.second);
    // This is the cue's id. The zoom centres on the cue's start and not on the pointer.
    view->selectedCueId = c.selected;
    wheel(c.at, c.mods, c.dx, c.dy);
    EXPECT_EQ(viewRange(), c.to);
  }
}

TEST_F(DetectionPanelTest, TheRightButtonPansAndFitCuesFramesTheFirstAndLastCue) {
  detect({20000, 60000});
  const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);
  panel->setViewRange(20000, 60000);
  press({500.0f, 200.0f}, right);
  ASSERT_TRUE(panel->panning);
  // One less than the box's width of 912; a drag this long moves the view by the whole length
  // shown.
  EXPECT_EQ(panel->panWidth, 911);
  drag({502.0f, 200.0f}, right);
  EXPECT_EQ(viewRange(), (std::pair<std::uint64_t, std::uint64_t>{20000, 60000})) << "not yet 3 px";
  // 91.1 px of 911 stand for a tenth of the 40,000 frames shown.
  drag({591.1f, 200.0f}, right);
  EXPECT_EQ(viewRange(), (std::pair<std::uint64_t, std::uint64_t>{16000, 56000}));
  // 1,500 px would ask for about 65,900 frames back. The range stops at 0 and keeps its length of
  // 40,000.
  drag({2000.0f, 200.0f}, right);
  EXPECT_EQ(viewRange(), (std::pair<std::uint64_t, std::uint64_t>{0, 40000})) << "never before the start";
  release({2000.0f, 200.0f});
  EXPECT_FALSE(panel->panning);

  // The range-start cue at 0 and the last at 60,000, with a twentieth each
  // side, clamped at the start.
  view->detectionViewButtons[2].triggerClick();
  // triggerClick only posts the click, so messages must be pumped before the result can be read.
  // The start is already 0 after the pan, so the end has to tell that the click has arrived.
  ASSERT_TRUE(pumpMessagesUntil([this] { return view->detectionViewStart == 0 && view->detectionViewEnd != 40000; }));
  // A twentieth of 60,000 is 3,000. The 60,001 frames from first to last cue and two margins make
  // 66,001; the margin that does not fit before 0 is added at the end.
  EXPECT_EQ(viewRange(), (std::pair<std::uint64_t, std::uint64_t>{0, 66001}));
  view->detectionViewButtons[3].triggerClick();
  ASSERT_TRUE(pumpMessagesUntil([this] { return view->detectionViewEnd == sourceFrames; }));
}

TEST_F(DetectionPanelTest, KeysStepThroughCuesAndBankButtonsStepThroughBanks) {
  detect({20000, 40000, 60000});
  view->selectedCueId.reset();
  struct Case {
    int key;
    std::uint64_t selected;
  };
  // With none selected both arrows take the last cue; the ends stay.
  const std::vector<Case> cases{{juce::KeyPress::leftKey, 60010}, {juce::KeyPress::rightKey, 60010},
                                {juce::KeyPress::leftKey, 40010}, {juce::KeyPress::leftKey, 20010},
                                {juce::KeyPress::leftKey, 0},     {juce::KeyPress::leftKey, 0}};
  // The rows build on each other, since the selection carries over from one key to the next. Id 0
  // is the cue at the range's start.
  for (const auto& c : cases) {
    EXPECT_TRUE(panel->keyPressed(juce::KeyPress(c.key)));
    EXPECT_EQ(view->selectedCueId, std::optional(c.selected));
  }
  // A key the panel has no use for is reported as not handled, so it can go on to another
  // component.
  EXPECT_FALSE(panel->keyPressed(juce::KeyPress('=')));
  view->selectDetectedCue(2, false);
  EXPECT_TRUE(panel->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
  EXPECT_EQ(view->assignedStarts, (std::vector<std::uint64_t>{0, 20000, 60000})) << "excluded";

  struct Step {
    int from, key, bank;
  };
  // The step counts from the button that gets the key, not from the bank on show: the second row
  // presses Right on button 3 while bank 2 is shown and lands on 4. At both ends the bank stays,
  // without wrapping.
  for (const auto& s : std::vector<Step>{{3, juce::KeyPress::leftKey, 2},
                                         {3, juce::KeyPress::rightKey, 4},
                                         {0, juce::KeyPress::leftKey, 0},
                                         {7, juce::KeyPress::rightKey, 7}}) {
    SCOPED_TRACE(s.from);
    EXPECT_TRUE(view->detectionBankButtons[static_cast<std::size_t>(s.from)].keyPressed(juce::KeyPress(s.key)));
    EXPECT_EQ(view->destinationBankOffset, s.bank * 16);
    EXPECT_TRUE(view->detectionBankButtons[static_cast<std::size_t>(s.bank)].getToggleState());
  }
  // The buttons show their bank's destinations.
  view->showDestinationBank(0);
  // detect chose pads 0 to 15, which fill the first bank and leave the second without a
  // destination.
  EXPECT_EQ(view->detectionBankButtons[0].selectedCount, 16);
  EXPECT_EQ(view->detectionBankButtons[1].selectedCount, 0);
}

class DetectionPanelSnapshotTest : public DetectionPanelTest {
protected:
  // The look is set first, then the controls are refreshed and painted, so the image shows it
  // throughout. Its name in the file name keeps the dark and light snapshots apart.
  juce::Image shoot(const std::string& name, ui::Appearance look) {
    ui::setAppearance(look);
    view->updateControls();
    auto image = paintComponent(*panel);
    writeSnapshot(name + "-" + appearanceName(look), image);
    return image;
  }
};

TEST_F(DetectionPanelSnapshotTest, MarkersLabelsASelectedCueAndTheFindingOverlay) {
  loadPads({1, 5});
  detect({20000, 40000, 60000, 80000});
  view->selectDetectedCue(2, false);
  ASSERT_EQ(view->detectedCues[2].start, 40000u);
  // The middle of the waveform box, 480. The pixel at cx - 88 = 392 shows the bare box without the
  // overlay and the overlay's colour with it.
  const int cx = (960 - 48) / 2 + 24;
  for (const auto look : {ui::Appearance::Dark, ui::Appearance::Light}) {
    SCOPED_TRACE(appearanceName(look));
    // The pass before leaves this flag on, which would put the overlay into the first image.
    view->freshDetectionWaiting = false;
    auto image = shoot("detection-panel", look);
    const auto box = design(0xff1b2029);
    EXPECT_TRUE(near(image.getPixelAt(4, 4), design(0xff111319), 3));
    EXPECT_TRUE(near(image.getPixelAt(405, 300), design(0xfff3f1ea), 3)) << "the selected cue's marker";
    EXPECT_TRUE(near(image.getPixelAt(214, 300), design(0xfff0a83a), 3)) << "another marker";
    // The label's box starts at x 407, y 28, right of the marker at 404, so this pixel lies inside
    // it.
    EXPECT_TRUE(near(image.getPixelAt(411, 37), design(0xfff3f1ea), 3)) << "the selected cue's label";
    EXPECT_TRUE(near(image.getPixelAt(cx - 88, 323), box, 3)) << "no overlay";

    view->freshDetectionWaiting = true;
    image = shoot("detection-panel-finding", look);
    EXPECT_TRUE(near(image.getPixelAt(cx - 88, 323), box.overlaidWith(design(0xff111319).withAlpha(0.94f)), 3))
        << "the overlay";
  }
  view->freshDetectionWaiting = false;
}

} // namespace
} // namespace sorvane::test::play
