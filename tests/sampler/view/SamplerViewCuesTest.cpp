/*
 * Checks the rules by which cues are taken in, captured, moved and refused, calling the view's
 * methods directly instead of sending mouse events. Each test starts with a source of 96000 frames
 * at 48 kHz, so 48000 frames are one second. Cues, selection, range and visible span are mostly
 * written straight into the view, which commits nothing; the commit counter then shows whether the
 * call under test reported a change.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

namespace sorvane::test::play {
namespace {

// The engine that install() selects, so captured cues can be compared with those built by cue().
constexpr auto signalsmith = domain::StretchEngine::Signalsmith;

class SamplerViewCuesTest : public SamplerPlayTest {
protected:
  void SetUp() override {
    SamplerPlayTest::SetUp();
    install();
  }
  // An end of 0 is implicit: the cue runs on to where the next one starts.
  static Cue cue(int pad, std::uint64_t start, std::uint64_t end = 0, int pitch = 0) {
    return {pad, start, end, pitch, signalsmith};
  }
};

TEST_F(SamplerViewCuesTest, WorkspaceListsAreCleanedSortedAndKeptImplicit) {
  const auto n = sourceFrames;
  struct Case {
    const char* what;
    std::vector<Cue> before, list, installed;
  };
  // Valid pads are 0..127 and valid starts 0..95999, so n - 1 stays and n is dropped. An unusable
  // end becomes implicit instead of costing the cue. Pad 2's echoed end of 9000 is just where pad
  // 4's cue starts, so it stays 0 and can still follow that cue; 8000 matches no implicit end and
  // is kept.
  const std::vector<Case> cases{
      {"the first cue of a pad wins", {}, {cue(5, 100), cue(3, 200), cue(5, 300)}, {cue(3, 200), cue(5, 100)}},
      {"pads and starts out of range", {}, {cue(-1, 0), cue(128, 0), cue(7, n), cue(8, n - 1)}, {cue(8, n - 1)}},
      {"an end at the start", {}, {cue(1, 500, 500)}, {cue(1, 500, 0)}},
      {"an end past the source", {}, {cue(1, 500, n + 1)}, {cue(1, 500, 0)}},
      {"an end at the source's end", {}, {cue(1, 500, n)}, {cue(1, 500, n)}},
      {"an implicit end echoed",
       {cue(2, 100), cue(4, 9000)},
       {cue(2, 100, 9000), cue(4, 9000)},
       {cue(2, 100, 0), cue(4, 9000)}},
      {"an explicit end other than the implicit one", {cue(2, 100)}, {cue(2, 100, 8000)}, {cue(2, 100, 8000)}},
      {"pitch limited", {}, {cue(1, 0, 0, 3000), cue(2, 0, 0, -3000)}, {cue(1, 0, 0, 2499), cue(2, 0, 0, -2499)}},
  };
  for (const auto& c : cases) {
    // Assigned directly, so the starting list does not pass through the cleaning under test.
    view->cues = c.before;
    view->setCues(c.list);
    EXPECT_EQ(view->cues, c.installed) << c.what;
  }
  // A marker drag in progress keeps the list.
  view->markerDragPad = 2;
  // The last case left two cues, so a list that is not empty afterwards means the new one was
  // turned away.
  view->setCues({});
  EXPECT_FALSE(view->cues.empty());
}

TEST_F(SamplerViewCuesTest, AHitCapturesWhereTheRulesSay) {
  struct Case {
    const char* what;
    std::vector<int> loaded;
    std::vector<Cue> cues;
    prototype::SamplerView::RangeSelection range;
    std::uint64_t playhead;
    int pad;
    std::vector<Cue> result;
    bool alert;
  };
  const auto n = sourceFrames;
  // A valid range takes precedence over the playhead at 30000. A playhead at the end gives n - 1,
  // the last frame a cue can start on. A loaded pad without a cue is refused with an alert, range
  // or not.
  const std::vector<Case> cases{
      {"an empty pad at the stopped playhead", {}, {}, {}, 30000, 4, {cue(4, 30000)}, false},
      {"the stopped playhead at the end", {}, {}, {}, n, 4, {cue(4, n - 1)}, false},
      {"a range on an empty pad", {}, {}, {1000, 5000, true}, 30000, 4, {cue(4, 1000, 5000)}, false},
      {"a range on a loaded pad", {4}, {}, {1000, 5000, true}, 30000, 4, {}, true},
      {"a loaded pad without cue", {4}, {}, {}, 30000, 4, {}, true},
  };
  for (const auto& c : cases) {
    view->stopSourcePlayback();
    view->cues = c.cues;
    // Removes the alert of the case before, which would otherwise be read as this one's.
    view->errorPopup.dismiss(true);
    std::bitset<SamplerView::padCount> loaded;
    for (const int pad : c.loaded)
      loaded.set(static_cast<std::size_t>(pad));
    view->setLoadedPads(loaded);
    view->selectedPad = c.pad;
    view->rangeSelection = c.range;
    view->playheadFrame = c.playhead;
    commits = 0;
    view->capturePadCue(c.pad, false);
    EXPECT_EQ(view->cues, c.result) << c.what;
    EXPECT_EQ(commits, c.result.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(view->errorPopup.shownDetails().isNotEmpty(), c.alert) << c.what;
    EXPECT_EQ(view->selectedPad, c.pad);
  }
  // Still the alert of the last case, since nothing dismisses it after the loop.
  EXPECT_EQ(view->errorPopup.shownDetails(),
            "This pad is occupied. Enable Overwrite pads and play the source to replace its cue.");
}

TEST_F(SamplerViewCuesTest, AHitOnACuedPadDuringFreePlaybackJumpsAndKeepsTheCue) {
  view->cues = {cue(3, 50000)};
  ASSERT_TRUE(view->startSourceRange(0, sourceFrames, {}));
  // Moves playback away from frame 0 first, in sixteen blocks of 256.
  renderFrames(4096);
  view->capturePadCue(3, false);
  EXPECT_EQ(view->cues, std::vector<Cue>{cue(3, 50000)});
  EXPECT_EQ(commits, 0);
  // The view's playhead jumps at once; the engine's is checked only after more audio has been
  // rendered.
  EXPECT_EQ(view->playheadFrame, 50000u);
  renderFrames(512);
  EXPECT_GE(rig.audio.auditionPlayhead(), 50000u);
  EXPECT_LT(rig.audio.auditionPlayhead(), 50000u + 1024u);
}

TEST_F(SamplerViewCuesTest, TheTemporaryStartCueIsKeptByASecondCaptureAndReplacedOnItsOwnPad) {
  struct Case {
    int pad;
    std::vector<int> pads;
    std::uint64_t firstStart;
  };
  // Pad 5 turns the proposed cue on pad 0 into a real one beside its own. Pad 0 replaces it, so
  // its cue must start at frame 1 or later, not at 0.
  for (const auto& c : std::vector<Case>{{5, {0, 5}, 0}, {0, {0}, 1}}) {
    view->stopSourcePlayback();
    // With cues left from the case before, no start cue would be proposed.
    view->cues.clear();
    view->togglePlayAndAssign();
    ASSERT_TRUE(view->temporaryStartCue.has_value());
    ASSERT_EQ(view->temporaryStartCue->pad, 0);
    renderFrames(2048);
    // Stands in for the stopped timer, so the view takes note of the rendered audio before the
    // capture.
    view->timerCallback();
    view->capturePadCue(c.pad, false);
    EXPECT_EQ(cuePadsOf(view->cues), c.pads) << c.pad;
    EXPECT_FALSE(view->temporaryStartCue.has_value()) << c.pad;
    ASSERT_FALSE(view->cues.empty());
    EXPECT_GE(view->cues.front().startFrame, c.firstStart) << c.pad;
  }
}

TEST_F(SamplerViewCuesTest, NudgesMoveByAShareOfTheVisibleSpan) {
  struct Case {
    double amount;
    bool fast, start;
    std::int64_t moved;
    bool accepted;
  };
  // The span is 1000 frames. An amount of 0.5 moves 500 when fast and 80, or 0.16 of that, when
  // slow. The smallest move is one frame either way, and 2.0 goes no further than the full span.
  // Zero is accepted but commits nothing; NaN is refused.
  const std::vector<Case> cases{
      {0.5, false, true, 80, true},    {0.5, true, true, 500, true},          {0.001, false, true, 1, true},
      {-0.001, false, true, -1, true}, {2.0, true, true, 1000, true},         {0.0, false, true, 0, true},
      {0.5, false, false, 80, true},   {std::nan(""), false, true, 0, false},
  };
  for (const auto& c : cases) {
    view->cues = {cue(2, 10000, 20000)};
    view->selectedPad = 2;
    view->viewStart = 0;
    view->viewEnd = 1000;
    commits = 0;
    EXPECT_EQ(view->nudgeSelectedCueBoundary(c.start, c.amount, c.fast, true), c.accepted) << c.amount;
    const auto& moved = view->cues.front();
    // Signed, so that a move to the left gives -1 instead of wrapping round.
    const auto frame = static_cast<std::int64_t>(c.start ? moved.startFrame : moved.endFrame);
    EXPECT_EQ(frame - (c.start ? 10000 : 20000), c.moved) << c.amount << " fast " << c.fast;
    EXPECT_EQ(commits, c.moved != 0 ? 1 : 0) << c.amount;
  }
  // Without a cue on the selected pad nothing moves.
  view->selectedPad = 9;
  EXPECT_FALSE(view->nudgeSelectedCueBoundary(true, 0.5, false, true));
}

TEST_F(SamplerViewCuesTest, TheControllerTargetIsTheSelectedCuesBoundaryInView) {
  view->cues = {cue(2, 10000, 20000)};
  view->selectedPad = 2;
  view->viewStart = 0;
  view->viewEnd = 4000;
  // The marker at 10000 lies outside 0..4000, so the view keeps its span of 4000 and moves to
  // 10000 - 2000 and 10000 + 2000.
  const auto target = view->selectedCueBoundary(true);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->padIndex, 2);
  EXPECT_EQ(target->markerFrame, 10000u);
  EXPECT_EQ(target->rangeStart, 8000u) << "the view moved to centre the marker";
  EXPECT_EQ(target->rangeEnd, 12000u);
  EXPECT_TRUE(view->followPaused);
  view->selectedPad = 3;
  EXPECT_FALSE(view->selectedCueBoundary(true).has_value());
}

TEST_F(SamplerViewCuesTest, TrimIsAskedOnlyForARangeHoldingEveryCue) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  view->trimSource = [&](std::uint64_t start, std::uint64_t end) { asked.push_back({start, end}); };
  struct Case {
    const char* what;
    prototype::SamplerView::RangeSelection range;
    bool trims;
  };
  // The cues start at 2000 and 40000. The first range holds both; 3000 would cut off the first
  // cue, and the whole source leaves nothing to trim.
  const std::vector<Case> cases{
      {"every cue inside", {1000, 60000, true}, true},
      {"a cue before the range", {3000, 60000, true}, false},
      {"the whole source", {0, sourceFrames, true}, false},
      {"past the source", {1000, sourceFrames + 1, true}, false},
      {"empty", {5000, 5000, true}, false},
      {"no selection", {1000, 60000, false}, false},
  };
  for (const auto& c : cases) {
    asked.clear();
    view->cues = {cue(1, 2000), cue(2, 40000)};
    view->rangeSelection = c.range;
    view->requestTrimToRange();
    EXPECT_EQ(asked.size(), c.trims ? 1u : 0u) << c.what;
  }
}

TEST_F(SamplerViewCuesTest, ARangeGoesToTheSelectedPadsCue) {
  view->cues = {cue(2, 100)};
  view->selectedPad = 2;
  view->rangeSelection = {4000, 9000, true};
  // The range replaces both ends of the existing cue and is then used up, with a single commit.
  view->applyRangeToSelectedPad();
  EXPECT_EQ(view->cues, std::vector<Cue>{cue(2, 4000, 9000)});
  EXPECT_FALSE(view->rangeSelection.valid);
  EXPECT_EQ(commits, 1);
}

TEST_F(SamplerViewCuesTest, TimesAreSecondsWithThreeDecimals) {
  // 600000 / 48000 = 12.5. The frame lies past the source's end and is still converted.
  EXPECT_EQ(view->formatSourceSeconds(600000), "12.500 s");
  EXPECT_EQ(view->formatSourceSeconds(0), "0.000 s");
  // Without a source, 48000 frames read as zero rather than as one second.
  view->clearSource();
  EXPECT_EQ(view->formatSourceSeconds(48000), "0.000 s");
}

TEST_F(SamplerViewCuesTest, AnOccupiedPadIsRefusedWithItsNumber) {
  loadPads({6});
  // Messages count pads from 1, so index 6 is "Pad 7".
  EXPECT_FALSE(view->assignCue(6, 100, 0, 0, false, std::nullopt));
  EXPECT_EQ(view->errorPopup.shownDetails(),
            "Pad 7 is occupied. Choose an unassigned pad or enable Overwrite pads while playing the source.");
  EXPECT_TRUE(view->cues.empty());
  EXPECT_TRUE(view->assignCue(7, 100, 25, 0, false, std::nullopt));
  // 100 / 48000 is 0.00208 s, shown as 0.002.
  EXPECT_EQ(view->statusLabel.getText(), "Pad 8 assigned at 0.002 s. Drag its marker to refine the cue.");
  EXPECT_EQ(view->cues.front().pitchCents, 25);
  EXPECT_EQ(view->cues.front().engine, signalsmith) << "the current engine";
}

} // namespace
} // namespace sorvane::test::play
