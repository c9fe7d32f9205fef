/*
 * Checks how the sampler's waveform view maps frames to pixels and back, zooms, pans, builds
 * column peaks and reacts to the pointer. The tests mostly set the view's fields or range
 * directly, call one method or send a press, drag and release, then read the state left behind.
 * Frame ranges are half-open, so an end is the first frame outside. Cases in a loop share one
 * view, so the loops reset what the next case depends on. The pointer tests add a fixture that
 * records the view's callbacks, which tells a preview from a commit. The drop zone layout is
 * static and needs no view.
 */
#include "tests/sampler/view/SamplerWaveformFixture.h"

#include <algorithm>
#include <cmath>

namespace sorvane::test {
namespace {

using prototype::SamplerView;
using Cue = SamplerView::Cue;

// An end of 0 stands for a cue without an end of its own. Such a cue counts as running to the end
// of the source, which is why cueSpan() further down reaches 96000 although no cue names that
// frame.
Cue cueAt(int pad, std::uint64_t start, std::uint64_t end = 0) {
  Cue cue;
  cue.pad = pad;
  cue.startFrame = start;
  cue.endFrame = end;
  return cue;
}

// ---- Coordinates and zoom ----

TEST_F(SamplerWaveformTest, FramesAndPixelsRoundTripAtEveryWidth) {
  // The ranges cover both scales: the whole source packs about 90.6 frames into each of 1060
  // pixels, while 300 frames spread over the same width get about 3.5 pixels each. The 1 px rows
  // catch divisions that only work for wide panels.
  struct Case {
    const char* name;
    int width;
    std::uint64_t frames, start, end;
  };
  const Case cases[] = {
      {"1060 px over the whole source", 1060, 96000, 0, 96000},
      {"1060 px over fewer frames than pixels", 1060, 96000, 5000, 5300},
      {"1 px", 1, 96000, 1000, 5000},
      {"1 px over one frame", 1, 96000, 7, 8},
  };
  install(96000);
  for (const auto& c : cases) {
    view->waveformArea = {18, 200, c.width, 300};
    view->viewStart = c.start;
    view->viewEnd = c.end;
    const float left = 18.0f, right = 18.0f + static_cast<float>(c.width);
    EXPECT_FLOAT_EQ(view->frameToX(c.start), left) << c.name;
    EXPECT_FLOAT_EQ(view->frameToX(c.end), right) << c.name;
    // Points outside the panel are clamped, not rejected. The right side gives end - 1 because the
    // end frame itself is not in view: for 5000 to 5300 the last frame is 5299.
    EXPECT_EQ(view->xToFrame(left - 40.0f), c.start) << c.name;
    EXPECT_EQ(view->xToFrame(right + 40.0f), c.end - 1) << c.name;
    // Every point of the panel lies on the frame whose span covers it.
    for (int px = 0; px < c.width; ++px) {
      // A quarter pixel keeps the probe off the pixel boundary, where float rounding could pick
      // either neighbour. The 1e-3 tolerances below absorb the rounding of frameToX() in the same
      // way.
      const float x = left + static_cast<float>(px) + 0.25f;
      const auto frame = view->xToFrame(x);
      ASSERT_TRUE(frame.has_value()) << c.name;
      EXPECT_LE(view->frameToX(*frame), x + 1e-3f) << c.name << " at " << px;
      EXPECT_GT(view->frameToX(*frame + 1), x - 1e-3f) << c.name << " at " << px;
    }
    // And every frame's left edge maps back to that frame when it is at
    // least a pixel wide.
    if (c.end - c.start <= static_cast<std::uint64_t>(c.width)) {
      // Half a pixel to the right of a frame's left edge is still inside that frame here, since
      // each is at least one pixel wide. With more frames than pixels the same step could skip
      // several frames, so those cases are left out.
      for (auto f = c.start; f < c.end; ++f)
        EXPECT_EQ(view->xToFrame(view->frameToX(f) + 0.5f), f) << c.name;
    }
  }
  // A panel without width has no frame under any point, so xToFrame() returns an empty optional
  // instead of dividing by zero.
  view->waveformArea = {18, 200, 0, 300};
  EXPECT_FALSE(view->xToFrame(20.0f).has_value());
  view->waveformArea = {18, 200, 1060, 300};
  // An empty range likewise has no frame to return, but frameToX() must still give a finite
  // position: it falls back to the panel's left edge at 18.
  view->viewStart = view->viewEnd = 10;
  EXPECT_FALSE(view->xToFrame(20.0f).has_value());
  EXPECT_FLOAT_EQ(view->frameToX(5000), 18.0f);
}

// The new length is the old one times the factor, held between 64 frames and the source length,
// then centred on a focus and shifted to stay inside the source. The focus is the selected cue's
// start if it is in view, else the playhead if that is in view, else the middle of the range.
TEST_F(SamplerWaveformTest, ZoomKeepsItsFocusAndItsLimits) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::uint64_t start, end;
    int selectedPad;
    std::uint64_t cueStart, playhead;
    double factor;
    std::uint64_t expectedStart, expectedEnd;
  };
  // Halving 1000 to 1100 would leave 50 frames, so 64 are kept around the middle at 1050, giving
  // 1018 to 1082. With the cue at 1000, half of 96000 would start at -23000, so the range slides
  // to 0 to 48000 without losing length.
  const Case cases[] = {
      {"a source of 40 frames", 40, 0, 40, -1, 0, 0, 0.5, 0, 40},
      {"at least 64 frames", 96000, 1000, 1100, -1, 0, 0, 0.5, 1018, 1082},
      {"the selected cue centred", 96000, 0, 96000, 0, 30000, 70000, 0.5, 6000, 54000},
      {"pinned at the source start", 96000, 0, 96000, 0, 1000, 70000, 0.5, 0, 48000},
      {"pinned at the source end", 96000, 0, 96000, 0, 95000, 1000, 0.5, 48000, 96000},
      {"a cue outside the range gives the playhead", 96000, 40000, 60000, 0, 1000, 52000, 0.5, 47000, 57000},
      {"no cue selected gives the playhead", 96000, 0, 96000, -1, 30000, 70000, 0.5, 46000, 94000},
      {"neither gives the middle", 96000, 40000, 60000, -1, 0, 0, 0.5, 45000, 55000},
      {"zooming out stops at the source", 96000, 20000, 80000, -1, 0, 0, 2.0, 0, 96000},
  };
  for (const auto& c : cases) {
    install(c.frames);
    // The cue on pad 0 exists in every case; selectedPad alone decides whether it serves as the
    // focus. With -1 the cue at 30000 is ignored and the playhead at 70000 gives 46000 to 94000.
    view->cues = {cueAt(0, c.cueStart)};
    view->selectedPad = c.selectedPad;
    view->playheadFrame = c.playhead;
    view->setViewRange(c.start, c.end, true);
    // Cleared after setViewRange() so that the flag checked at the end can only have been raised
    // by zoomBy().
    view->followPaused = false;
    view->zoomBy(c.factor);
    EXPECT_EQ(view->viewStart, c.expectedStart) << c.name;
    EXPECT_EQ(view->viewEnd, c.expectedEnd) << c.name;
    EXPECT_TRUE(view->followPaused) << c.name;
  }
}

TEST_F(SamplerWaveformTest, TheWheelPansWithinTheSourceAndZoomsWithCtrl) {
  struct Case {
    const char* name;
    juce::ModifierKeys mods;
    float deltaX, deltaY;
    std::uint64_t expectedStart, expectedEnd;
  };
  // A pan moves by the delta times the visible length, with the sign reversed: -0.25 of 48000
  // frames moves the start to 12000. A delta of -3 asks for 144000 and stops at 48000, where the
  // end meets the source's end. A horizontal delta that is not zero replaces the vertical one.
  const Case cases[] = {
      {"towards the start at the start", {}, 0.0f, 0.3f, 0, 48000},
      {"away from the start", {}, 0.0f, -0.25f, 12000, 60000},
      {"the horizontal delta first", {}, -0.5f, 0.3f, 24000, 72000},
      {"past the end", {}, 0.0f, -3.0f, 48000, 96000},
      {"Ctrl up zooms in", juce::ModifierKeys(juce::ModifierKeys::ctrlModifier), 0.0f, 0.2f, 12000, 36000},
      {"Ctrl down zooms out", juce::ModifierKeys(juce::ModifierKeys::ctrlModifier), 0.0f, -0.2f, 0, 96000},
  };
  install(96000);
  for (const auto& c : cases) {
    view->setViewRange(0, 48000, true);
    // The playhead sits in the middle of the range, so Ctrl zooms around 24000: half the length
    // gives 12000 to 36000, double gives 0 to 96000. The pointer's x at 300 plays no part in the
    // expected values.
    view->playheadFrame = 24000;
    juce::MouseWheelDetails wheel{c.deltaX, c.deltaY, false, false, false};
    const juce::Point<float> at(300.0f, middleY());
    view->mouseWheelMove(pointerAt(*view, at, c.mods, at, false), wheel);
    EXPECT_EQ(view->viewStart, c.expectedStart) << c.name;
    EXPECT_EQ(view->viewEnd, c.expectedEnd) << c.name;
  }
}

TEST_F(SamplerWaveformTest, TheViewButtonsSetTheRange) {
  install(96000);
  view->cues = {cueAt(3, 20000, 30000), cueAt(5, 50000)};
  view->updateControls();
  EXPECT_EQ(view->cueSpan(), (std::pair<std::uint64_t, std::uint64_t>{20000, 96000}));
  // The order matters, because each click starts from the range left by the one before. Button 3
  // fits the cue span, button 0 halves its 76000 frames around 58000 to 39000 to 77000, button 1
  // doubles that back, and button 2 shows the whole source.
  const std::pair<std::size_t, std::pair<std::uint64_t, std::uint64_t>> clicks[] = {
      {3, {20000, 96000}}, {0, {39000, 77000}}, {1, {20000, 96000}}, {2, {0, 96000}}};
  for (const auto& [button, range] : clicks) {
    view->followPaused = false;
    view->viewButtons[button].onClick();
    EXPECT_EQ(view->viewStart, range.first) << view->viewButtons[button].getButtonText();
    EXPECT_EQ(view->viewEnd, range.second) << view->viewButtons[button].getButtonText();
    EXPECT_TRUE(view->followPaused);
  }
  // With a valid range selection the fit button shows exactly that range, and like the other view
  // buttons it pauses following.
  view->rangeSelection = {1000, 9000, true};
  view->zoomFitButton.onClick();
  EXPECT_EQ(view->viewStart, 1000u);
  EXPECT_EQ(view->viewEnd, 9000u);
  EXPECT_TRUE(view->followPaused);
}

// ---- Column peaks ----

TEST_F(SamplerWaveformTest, VisiblePeaksHoldEachColumnsSamples) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::function<float(std::uint64_t)> left;
    std::uint64_t start, end;
    int width;
  };
  const auto ramp = [](std::uint64_t frames) {
    return [frames](std::uint64_t f) { return -1.0f + 2.0f * static_cast<float>(f) / static_cast<float>(frames - 1); };
  };
  // Each level lasts 333 frames, starting with -0.6. A column that lies wholly in a low half still
  // reaches +0.3, because the second channel holds -0.5 times the first; peaks read from one
  // channel alone would miss it.
  const auto square = [](std::uint64_t f) { return (f / 333) % 2 == 1 ? 0.8f : -0.6f; };
  const std::vector<Case> cases{
      {"a long ramp, whole", 2000000, ramp(2000000), 0, 2000000, 1060},
      {"a short ramp, whole", 5000, ramp(5000), 0, 5000, 1060},
      {"a long square wave, zoomed", 2000000, square, 123457, 1000001, 1060},
      {"a square wave with fewer frames than pixels", 96000, square, 40000, 40700, 1060},
      {"a square wave in one column", 96000, square, 0, 96000, 1},
  };
  for (const auto& c : cases) {
    install(c.frames, c.left);
    view->waveformArea = {18, 200, c.width, 300};
    view->viewStart = c.start;
    view->viewEnd = c.end;
    view->rebuildVisiblePeaks();
    const std::uint64_t length = c.end - c.start;
    // A column needs at least one frame, so a range shorter than the panel gives one column per
    // frame: 700 frames on 1060 pixels make 700 columns.
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(c.width), length);
    ASSERT_EQ(view->visiblePeaks.size(), n) << c.name;
    for (std::uint64_t i = 0; i < n; ++i) {
      // This is i * length / n rounded down, split so that the products stay small. For 5000
      // frames in 1060 columns the quotient is 4 and the remainder 760, so column 0 covers frames
      // 0 to 3 and column 1 covers 4 to 8. The columns meet without gaps or overlap, and the last
      // one ends at c.end.
      const auto first = c.start + i * (length / n) + (i * (length % n)) / n;
      const auto end = c.start + (i + 1) * (length / n) + ((i + 1) * (length % n)) / n;
      // Both limits start outside the sample range of -1 to 1, so the first sample replaces them.
      float low = 2.0f, high = -2.0f;
      for (auto f = first; f < end; ++f)
        for (const float v : {c.left(f), -0.5f * c.left(f)}) {
          low = std::min(low, v);
          high = std::max(high, v);
        }
      // The comparison allows only a few units in the last place, so a peak taken from a coarser
      // summary that spills into a neighbouring column would fail at the edges of the square wave.
      ASSERT_DOUBLE_EQ(view->visiblePeaks[i].first, low) << c.name << " column " << i;
      ASSERT_DOUBLE_EQ(view->visiblePeaks[i].second, high) << c.name << " column " << i;
    }
  }
  view->clearSource();
  EXPECT_TRUE(view->visiblePeaks.empty());
}

// ---- Pointer input ----

class SamplerPointerTest : public SamplerWaveformTest {
protected:
  // The base SetUp() runs first, as the callbacks are set on its view. Each one only records its
  // call and changes nothing in the view, so the cue list seen afterwards is the view's own doing.
  void SetUp() override {
    SamplerWaveformTest::SetUp();
    install(96000);
    view->previewCueEdit = [this](const prototype::LoadedSample&, const std::vector<Cue>& list) {
      previews.push_back(list);
    };
    view->assignCues = [this](const prototype::LoadedSample&, const std::vector<Cue>& list) {
      assigned.push_back(list);
    };
    view->cuesChanged = [this] { ++changes; };
    view->clearPad = [this](int pad) { cleared.push_back(pad); };
    view->chooseSourceFile = [this] { ++chooses; };
  }
  // The pad must be in the cue list, since the search result is dereferenced without a check. The
  // reference lasts only until the list is assigned again.
  const Cue& cueOf(int pad) const {
    return *std::find_if(view->cues.begin(), view->cues.end(), [pad](const Cue& c) { return c.pad == pad; });
  }
  float bottom() const { return static_cast<float>(view->waveformArea.getBottom()); }
  float top() const { return static_cast<float>(view->waveformArea.getY()); }

  std::vector<std::vector<Cue>> previews, assigned;
  std::vector<int> cleared;
  int changes = 0, chooses = 0;
};

// Snapping has two distances: the end catches at 7 px or less and, once caught, holds up to 12 px.
// The gap between them stops the marker from flickering at a single limit; at 9 px it stays free
// if it was free and stays caught if it was caught.
TEST_F(SamplerPointerTest, ACueEndSnapsToTheNextCueStartAndLetsGoBeyondTwelvePixels) {
  struct Step {
    float offset; // pixels from the other cue's start
    juce::ModifierKeys mods;
    bool snapped;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"within 7 px it snaps", {{5.0f, leftButton, true}}},
      {"7 px still snaps, 8 px does not", {{7.0f, leftButton, true}}},
      {"beyond 7 px it does not", {{8.0f, leftButton, false}}},
      {"it stays until 12 px", {{4.0f, leftButton, true}, {12.0f, leftButton, true}, {-11.0f, leftButton, true}}},
      {"it lets go beyond 12 px", {{4.0f, leftButton, true}, {13.0f, leftButton, false}, {9.0f, leftButton, false}}},
      {"and snaps again within 7", {{4.0f, leftButton, true}, {13.0f, leftButton, false}, {6.0f, leftButton, true}}},
      {"Shift never snaps", {{5.0f, shiftLeftButton, false}, {0.0f, shiftLeftButton, false}}},
  };
  for (const auto& c : cases) {
    view->cues = {cueAt(0, 10000, 20000), cueAt(1, 40000), cueAt(2, 5000)};
    view->selectedPad = 0;
    // Drag and snap state are reset by hand because a snap left over from the previous case would
    // widen the catch distance of the next one to 12 px.
    view->markerDragPad = -1;
    view->snapActive = false;
    previews.clear();
    const float endX = view->frameToX(20000);
    // A press near the panel's bottom, 2 px before the end marker, takes hold of the end, while
    // the tests that grab a start press near the top on its flag.
    press(endX - 2.0f, bottom() - 30.0f);
    ASSERT_EQ(view->markerDragPad, 0) << c.name;
    ASSERT_TRUE(view->draggingCueEnd) << c.name;
    // The grab comes to -2 px. Adding it to each drag position cancels the offset of the press, so
    // step.offset is the distance from the end marker itself to the other cue's start, not from
    // the pointer.
    const float grab = endX - 2.0f - endX;
    const float otherX = view->frameToX(40000);
    for (const auto& step : c.steps) {
      dragTo(otherX + step.offset + grab, middleY(), step.mods);
      EXPECT_EQ(cueOf(0).endFrame == 40000, step.snapped) << c.name << " at " << step.offset;
      if (!step.snapped) {
        // An end that has not snapped must follow the marker's position exactly, so the frame is
        // looked up without the grab offset.
        EXPECT_EQ(cueOf(0).endFrame, *view->xToFrame(otherX + step.offset)) << c.name;
      }
    }
    EXPECT_FALSE(previews.empty()) << c.name;
    release(otherX, middleY());
    EXPECT_EQ(view->markerDragPad, -1) << c.name;
  }
}

TEST_F(SamplerPointerTest, ReleasingAMarkerCommitsOrEndsThePreview) {
  struct Case {
    const char* name;
    std::uint64_t cueEnd;
    std::uint64_t moveTo; // 0: no move
    bool committed;
    std::uint64_t expectedEnd;
  };
  const Case cases[] = {
      {"a start moved before its end keeps the end", 20000, 15000, true, 20000},
      {"a start moved past its end removes the end", 20000, 30000, true, 0},
      {"a start moved onto its end removes the end", 20000, 20000, true, 0},
      {"a press without a move only ends the preview", 20000, 0, false, 20000},
  };
  for (const auto& c : cases) {
    view->cues = {cueAt(0, 10000, c.cueEnd), cueAt(4, 60000)};
    view->selectedPad = -1;
    assigned.clear();
    changes = 0;
    // Ten pixels to the right of the start line falls on the marker's flag. The press both begins
    // the drag and selects the pad, which is why selectedPad is cleared to -1 beforehand.
    const float flagX = view->frameToX(10000) + 10.0f;
    press(flagX, top() + 10.0f);
    ASSERT_EQ(view->markerDragPad, 0) << c.name;
    EXPECT_EQ(view->selectedPad, 0) << c.name;
    if (c.moveTo != 0) {
      // The grab offset keeps the marker under the same point of its flag.
      const float target = view->frameToX(c.moveTo) + 10.0f;
      dragTo(target + 0.2f, top() + 10.0f);
      dragTo(target, top() + 10.0f);
      const auto moved = cueOf(0).startFrame;
      EXPECT_NEAR(static_cast<double>(moved), static_cast<double>(c.moveTo), 94.0) << c.name;
      if (c.moveTo == 20000) {
        // Land exactly on the end.
        view->cues[0].startFrame = 20000;
      }
      release(target, top() + 10.0f);
    } else {
      release(flagX, top() + 10.0f);
    }
    // A release has one of two outcomes: a moved marker is assigned once and cuesChanged stays
    // silent, while an unmoved one assigns nothing and calls cuesChanged once to end the preview.
    EXPECT_EQ(assigned.size(), c.committed ? 1u : 0u) << c.name;
    EXPECT_EQ(changes, c.committed ? 0 : 1) << c.name;
    EXPECT_EQ(cueOf(0).endFrame, c.expectedEnd) << c.name;
  }
}

TEST_F(SamplerPointerTest, ARightClickOnAMarkerClearsItsPadAndARightDragOnlyPans) {
  struct Case {
    const char* name;
    float dx;
    bool clears;
    bool pans;
  };
  const Case cases[] = {
      {"a click", 0.0f, true, false},
      {"2 px is still a click", 2.0f, true, false},
      {"3 px pans", 3.0f, false, true},
      {"a drag to the left pans", -40.0f, false, true},
  };
  for (const auto& c : cases) {
    view->cues = {cueAt(6, 40000)};
    // The 48000 frames in view leave 20000 frames before and 28000 after, so a pan in either
    // direction can move the range instead of being stopped at a source edge.
    view->setViewRange(20000, 68000, true);
    cleared.clear();
    const float x = view->frameToX(40000) + 8.0f;
    press(x, top() + 12.0f, rightButton);
    EXPECT_EQ(view->contextMarkerPad, 6) << c.name;
    if (c.dx != 0.0f)
      dragTo(x + c.dx, top() + 12.0f, rightButton);
    release(x + c.dx, top() + 12.0f, rightButton);
    // The pad is cleared on release, not on press, because only then is it known whether the
    // pointer travelled 3 px or more and turned the click into a pan.
    EXPECT_EQ(cleared, c.clears ? std::vector<int>{6} : std::vector<int>{}) << c.name;
    EXPECT_EQ(view->viewStart != 20000, c.pans) << c.name;
    EXPECT_EQ(view->viewEnd - view->viewStart, 48000u) << c.name;
  }
}

// A right press on a marker waits for its release to clear the pad. What
// the workspace or the view changes meanwhile forgets the press, and while
// it waits no other pad becomes the cue-edit target.
TEST_F(SamplerPointerTest, APendingRightPressOnAMarkerIsForgottenWhenItsCueMayHaveGone) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool clears;
  };
  // A changed list drops the press even though pad 1 still has a cue, now at 60000, because the
  // marker under the pointer is no longer the one pressed. An equal list must not drop it, or a
  // routine refresh would swallow the click.
  const std::vector<Case> cases{
      {"nothing happens meanwhile", [] {}, true},
      {"the workspace sends a changed list",
       [this] {
         view->setCues({cueAt(0, 10000), cueAt(1, 60000)});
       },
       false},
      {"the workspace sends the same list",
       [this] {
         view->setCues({cueAt(0, 10000), cueAt(1, 40000)});
       },
       true},
      {"a marker drag is ended without a drag", [this] { view->endMarkerDrag(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->cues = {cueAt(0, 10000), cueAt(1, 40000)};
    view->setViewRange(0, 96000, true);
    view->selectedPad = 0;
    cleared.clear();
    const float x = view->frameToX(40000) + 8.0f;
    press(x, top() + 12.0f, rightButton);
    ASSERT_EQ(view->contextMarkerPad, 1);
    // While the press waits, neither a pad selection nor the controller
    // pick-up of a boundary goes through.
    view->selectCuePad(5);
    EXPECT_EQ(view->selectedPad, 0);
    EXPECT_FALSE(view->selectedCueBoundary(true).has_value());
    c.meanwhile();
    release(x, top() + 12.0f, rightButton);
    EXPECT_EQ(cleared, c.clears ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(view->contextMarkerPad, -1);
  }
  // A right drag that pans leaves nothing pending once let go.
  const float x = view->frameToX(40000) + 8.0f;
  press(x, top() + 12.0f, rightButton);
  dragTo(x + 40.0f, top() + 12.0f, rightButton);
  release(x + 40.0f, top() + 12.0f, rightButton);
  EXPECT_EQ(view->contextMarkerPad, -1);
  view->selectCuePad(5);
  EXPECT_EQ(view->selectedPad, 5);
}

TEST_F(SamplerPointerTest, ALeftDragOnTheEmptyWaveformSelectsARange) {
  struct Case {
    const char* name;
    std::uint64_t viewEnd;
    float toX; // from the panel's right edge
    bool toEnd;
  };
  const Case cases[] = {
      {"past the right edge", 96000, 60.0f, true},
      {"onto the right edge", 96000, 0.0f, true},
      {"past the right edge, zoomed", 48000, 10.0f, true},
      {"inside", 96000, -200.0f, false},
  };
  for (const auto& c : cases) {
    // Without cues the press cannot land on a marker, so it starts a seek that becomes a range
    // selection once it is dragged.
    view->cues.clear();
    view->setViewRange(0, c.viewEnd, true);
    const float startX = static_cast<float>(view->waveformArea.getX()) + 100.0f;
    press(startX, middleY());
    EXPECT_TRUE(view->seekDragging) << c.name;
    const auto anchor = view->seekAnchorFrame;
    const float x = static_cast<float>(view->waveformArea.getRight()) + c.toX;
    dragTo(x, middleY());
    ASSERT_TRUE(view->rangeSelection.valid) << c.name;
    EXPECT_EQ(view->rangeSelection.start, anchor) << c.name;
    // At or past the right edge the range must take in the last visible frame. xToFrame() would
    // stop at 95999 there and leave it out, so the view's end of 96000 is expected; zoomed in,
    // that end is 48000 and not the source's.
    EXPECT_EQ(view->rangeSelection.end, c.toEnd ? c.viewEnd : *view->xToFrame(x)) << c.name;
    release(x, middleY());
    EXPECT_FALSE(view->seekDragging) << c.name;
    EXPECT_TRUE(view->toPadButton.isVisible()) << c.name;
  }
  // A press inside the range's panel starts anew and drops it.
  press(static_cast<float>(view->waveformArea.getX()) + 300.0f, middleY());
  EXPECT_FALSE(view->rangeSelection.valid);
}

TEST_F(SamplerPointerTest, APressOnTheEmptyWaveformAsksForASource) {
  view->clearSource();
  const float x = static_cast<float>(view->waveformArea.getCentreX());
  press(x, middleY());
  EXPECT_EQ(chooses, 1);
  // Neither a right press nor a left press outside the panel asks for a file, so the count stays
  // at 1. A busy view ignores even the left press that worked before.
  press(x, middleY(), rightButton);
  press(5.0f, 5.0f);
  EXPECT_EQ(chooses, 1);
  view->setSourceBusy(true, false);
  press(x, middleY());
  EXPECT_EQ(chooses, 1);

  // The pointer over the empty panel shows the hover, unless it is busy.
  view->setSourceBusy(false, false);
  view->setVisible(true);
  view->mouseMove(pointerAt(*view, {x, middleY()}, {}, {x, middleY()}, false));
  EXPECT_TRUE(view->dropZoneHover);
  view->mouseExit(pointerAt(*view, {x, middleY()}, {}, {x, middleY()}, false));
  EXPECT_FALSE(view->dropZoneHover);
}

TEST_F(SamplerPointerTest, HidingTheViewEndsItsGestures) {
  // Shown first, because setVisible(false) on a component that is already hidden changes nothing
  // and would not reach the code that ends the gestures.
  view->setVisible(true);
  view->cues = {cueAt(0, 10000, 20000)};
  view->setViewRange(20000, 68000, true);
  // The right press alone makes the pan active, before any movement, so hiding the view in the
  // middle of a press has a gesture to end.
  press(300.0f, middleY(), rightButton);
  ASSERT_TRUE(view->panDrag.active);
  view->setVisible(false);
  EXPECT_FALSE(view->panDrag.active);

  view->setVisible(true);
  view->setViewRange(0, 96000, true);
  press(view->frameToX(10000) + 10.0f, top() + 10.0f);
  ASSERT_EQ(view->markerDragPad, 0);
  view->setVisible(false);
  EXPECT_EQ(view->markerDragPad, -1);

  // The hover belongs to the drop zone, which appears only without a source, so the source is
  // cleared before the pointer moves over the panel.
  view->clearSource();
  view->setVisible(true);
  const auto centre = view->waveformArea.getCentre().toFloat();
  view->mouseMove(pointerAt(*view, centre, {}, centre, false));
  ASSERT_TRUE(view->dropZoneHover);
  view->setVisible(false);
  EXPECT_FALSE(view->dropZoneHover);
  EXPECT_FLOAT_EQ(view->dropZonePulse, 0.0f);
}

// ---- The drop zone ----

TEST(SamplerDropZone, ItsPiecesFollowThePanelsSize) {
  struct Case {
    const char* name;
    juce::Rectangle<int> area;
    bool oneLine, bars, subtitle;
  };
  // Each pair of rows brackets a limit: 339 and 340 wide for the bars, 89 and 90 high for the
  // single line. Width and height count separately, so a panel 179 wide falls back to one line
  // even at 400 high.
  const Case cases[] = {
      {"150 high, under 340 wide", {0, 0, 339, 150}, false, false, true},
      {"150 high, 340 wide", {0, 0, 340, 150}, false, true, true},
      {"144 high", {0, 0, 600, 144}, false, true, false},
      {"119 high", {0, 0, 600, 119}, false, false, false},
      {"90 high", {0, 0, 600, 90}, false, false, false},
      {"89 high", {0, 0, 600, 89}, true, false, false},
      {"under 180 wide", {0, 0, 179, 400}, true, false, false},
  };
  for (const auto& c : cases) {
    const auto layout = SamplerView::dropZoneLayout(c.area, 0.0f);
    EXPECT_EQ(layout.oneLine, c.oneLine) << c.name;
    EXPECT_EQ(layout.bars, c.bars) << c.name;
    EXPECT_EQ(layout.subtitle, c.subtitle) << c.name;
    // The single line has no stacked rows to compare. Otherwise the tile, title and subtitle must
    // follow each other downwards, with at least 20 px from the title's top to the subtitle's.
    if (!c.oneLine) {
      EXPECT_TRUE(c.area.toFloat().contains(layout.tile)) << c.name;
      EXPECT_GE(layout.title.getY(), layout.tile.getBottom()) << c.name;
      if (c.subtitle) {
        EXPECT_GE(layout.subtitleRow.getY(), layout.title.getY() + 20.0f) << c.name;
        EXPECT_LE(layout.subtitleRow.getBottom(), static_cast<float>(c.area.getBottom())) << c.name;
      }
    }
  }
  // The hover lifts the group by 2 px.
  EXPECT_FLOAT_EQ(SamplerView::dropZoneLayout({0, 0, 600, 300}, 1.0f).tile.getY(),
                  SamplerView::dropZoneLayout({0, 0, 600, 300}, 0.0f).tile.getY() - 2.0f);
}

} // namespace
} // namespace sorvane::test
