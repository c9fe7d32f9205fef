/*
 * Tests selectCues(), which turns detected cues into slice boundaries: it drops cues below a bar
 * set by the sensitivity, thins out those closer together than a minimum gap, and keeps the
 * strongest up to a maximum. Small analyses are built by hand with times in milliseconds, and the
 * surviving peaks identify which cues were kept. The cases run from the checks on options through
 * each thinning step to cancellation.
 */
#include "analysis/CueSelection.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvane::engine {
namespace {

constexpr std::uint32_t rate = 44100;
constexpr const char* invalid =
    "Cue selection requires sensitivity 0..1, a positive rate, a 1..1000 ms gap and 1..16384 boundaries";

// The cast cuts off the fraction of a frame: ms(49) is 2160.9 and becomes 2160.
std::uint64_t ms(double milliseconds) {
  return static_cast<std::uint64_t>(milliseconds * rate / 1000.0);
}

// A cue whose attack is 100 frames before its peak; strength and score equal
// unless given.
DetectedCue cue(std::uint64_t peak, double value, double score = -1.0) {
  // A negative score stands for "same as value". The peak must be at least 100, because the
  // subtraction is unsigned and would wrap round to a huge attack frame.
  return {peak, peak - 100, value, score < 0 ? value : score};
}

CueAnalysis analysisOf(std::vector<DetectedCue> cues) {
  CueAnalysis analysis;
  analysis.cues = std::move(cues);
  return analysis;
}

CueSelectionOptions at(double sensitivity) {
  CueSelectionOptions options;
  options.sensitivity = sensitivity;
  return options;
}

std::vector<std::uint64_t> peaksOf(const CueSelection& selection) {
  std::vector<std::uint64_t> peaks;
  for (const auto& c : selection.cues)
    peaks.push_back(c.peakFrame);
  return peaks;
}

// Each limit is tried on both sides: 1 and 1000 ms pass while 0 and 1001 fail, and 1 and 16384
// boundaries pass while 0 and 16385 fail. NaN is refused as well, although it compares false with
// both ends of a range.
TEST(CueSelectionTest, OptionsOutsideTheirRangesAreRefusedEvenForAnEmptyAnalysis) {
  const CueAnalysis empty;
  const auto with = [](auto change) {
    CueSelectionOptions options;
    change(options);
    return options;
  };
  const std::vector<CueSelectionOptions> refused{at(-0.0001),
                                                 at(1.0001),
                                                 at(std::numeric_limits<double>::infinity()),
                                                 at(std::nan("")),
                                                 with([](auto& o) { o.minimumGapMs = 0; }),
                                                 with([](auto& o) { o.minimumGapMs = 1001; }),
                                                 with([](auto& o) { o.maximumBoundaries = 0; }),
                                                 with([](auto& o) { o.maximumBoundaries = 16385; })};
  for (const auto& options : refused)
    EXPECT_TRUE(
        test::throwsExactly<std::invalid_argument>([&] { selectCues(empty, rate, options, nullptr); }, invalid));
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { selectCues(empty, 0, {}, nullptr); }, invalid));
  CueAnalysis cancelled;
  cancelled.cancelled = true;
  // Bad options throw even when the analysis is already cancelled, so the options are checked
  // before the cancelled result is returned.
  EXPECT_THROW(selectCues(cancelled, rate, at(2.0), nullptr), std::invalid_argument);

  const std::vector<CueSelectionOptions> accepted{at(0.0),
                                                  at(1.0),
                                                  with([](auto& o) { o.minimumGapMs = 1; }),
                                                  with([](auto& o) { o.minimumGapMs = 1000; }),
                                                  with([](auto& o) { o.maximumBoundaries = 1; }),
                                                  with([](auto& o) { o.maximumBoundaries = 16384; })};
  for (const auto& options : accepted) {
    const auto result = selectCues(empty, rate, options, nullptr);
    EXPECT_TRUE(result.cues.empty());
    EXPECT_TRUE(result.boundaries.empty());
    EXPECT_FALSE(result.truncated);
  }
  CueAnalysis truncated;
  truncated.truncated = true;
  EXPECT_TRUE(selectCues(truncated, rate, {}, nullptr).truncated);
}

// The five bars lie on two straight lines that meet at sensitivity 0.5: from 0.85 down to 0.67125,
// then down to 0.2. At 0.25 the bar is halfway along the first, 0.760625, and at 0.75 halfway
// along the second, 0.435625, which 0.43563 just clears. The two cues are 500 ms apart, so the gap
// plays no part.
TEST(CueSelectionTest, TheSensitivityBarRunsFromEightyFiveHundredthsToOneFifth) {
  struct Case {
    double sensitivity;
    double passes;
    double fails;
  };
  for (const auto& c : {Case{1.0, 0.2, 0.19999}, Case{0.0, 0.85, 0.8499}, Case{0.5, 0.67125, 0.67124},
                        Case{0.25, 0.760625, 0.7606}, Case{0.75, 0.43563, 0.4356}}) {
    const auto analysis = analysisOf({cue(ms(500), c.passes), cue(ms(1000), c.fails)});
    const auto result = selectCues(analysis, rate, at(c.sensitivity), nullptr);
    EXPECT_EQ(peaksOf(result), std::vector<std::uint64_t>{ms(500)}) << c.sensitivity;
  }
}

TEST(CueSelectionTest, HitsInsideTheGapCollapseIntoTheStrongerMeasuredFromTheCurrentBest) {
  // 30 ms apart, values 0.5, 0.9, 0.6: only the middle one stays.
  const auto spaced30 = analysisOf({cue(ms(1000), 0.5), cue(ms(1030), 0.9), cue(ms(1060), 0.6)});
  EXPECT_EQ(peaksOf(selectCues(spaced30, rate, at(1.0), nullptr)), std::vector<std::uint64_t>{ms(1030)});
  // 40 ms apart and rising: each is measured from the best so far, so the last wins.
  const auto rising = analysisOf({cue(ms(1000), 0.5), cue(ms(1040), 0.6), cue(ms(1080), 0.7), cue(ms(1120), 0.8)});
  EXPECT_EQ(peaksOf(selectCues(rising, rate, at(1.0), nullptr)), std::vector<std::uint64_t>{ms(1120)});
  // Falling: the first stays and the next one outside its gap starts anew.
  const auto falling = analysisOf({cue(ms(1000), 0.8), cue(ms(1040), 0.7), cue(ms(1080), 0.6)});
  EXPECT_EQ(peaksOf(selectCues(falling, rate, at(1.0), nullptr)), (std::vector<std::uint64_t>{ms(1000), ms(1080)}));
  // Equal values: the earlier peak stays.
  const auto equal = analysisOf({cue(ms(1000), 0.7), cue(ms(1010), 0.7)});
  EXPECT_EQ(peaksOf(selectCues(equal, rate, at(1.0), nullptr)), std::vector<std::uint64_t>{ms(1000)});
}

// The peaks are far enough apart for both hits to survive the first pass. Their attacks, at 990
// and 1010 ms, are only 20 ms apart, so the second pass keeps the stronger hit. With startAtAttack
// off the starts are the peaks, and both stay.
TEST(CueSelectionTest, SecondPassSpacesStartPositions) {
  // Peaks 60 ms apart, but the second hit's attack starts right after the first's.
  const auto analysis = analysisOf({{ms(1000), ms(990), 0.6, 0.6}, {ms(1060), ms(1010), 0.9, 0.9}});
  EXPECT_EQ(peaksOf(selectCues(analysis, rate, at(1.0), nullptr)), std::vector<std::uint64_t>{ms(1060)});
  auto byPeak = at(1.0);
  byPeak.startAtAttack = false;
  EXPECT_EQ(peaksOf(selectCues(analysis, rate, byPeak, nullptr)), (std::vector<std::uint64_t>{ms(1000), ms(1060)}));
}

// The first attack lies 2160 - 100 = 2060 frames, about 46.7 ms, after the range start. That cue
// is dropped although it is the strongest, and it is neither counted as a candidate nor reported
// as truncation.
TEST(CueSelectionTest, NoCueStartsWithinTheGapAfterTheRangeStart) {
  auto analysis = analysisOf({cue(50000 + ms(49), 1.0), cue(50000 + ms(200), 0.9)});
  analysis.startFrame = 50000;
  const auto result = selectCues(analysis, rate, at(1.0), nullptr);
  // The first cue's attack lies 100 frames before its peak, inside the margin.
  EXPECT_EQ(peaksOf(result), std::vector<std::uint64_t>{50000 + ms(200)});
  EXPECT_EQ(result.candidateCount, 1u);
  EXPECT_FALSE(result.truncated);
}

// At sensitivity 0.5 the bar is 0.67125, so all four cues are candidates and the count stays 4
// after the cut to two. The two of 0.9 win over 0.8 and 0.7 and come back ordered by time, not by
// strength.
TEST(CueSelectionTest, TheMaximumKeepsTheStrongestInTimeOrder) {
  auto options = at(0.5);
  options.maximumBoundaries = 2;
  const auto analysis = analysisOf({cue(ms(1000), 0.9), cue(ms(2000), 0.7), cue(ms(3000), 0.9), cue(ms(4000), 0.8)});
  const auto result = selectCues(analysis, rate, options, nullptr);
  EXPECT_EQ(peaksOf(result), (std::vector<std::uint64_t>{ms(1000), ms(3000)}));
  EXPECT_EQ(result.candidateCount, 4u);
  EXPECT_TRUE(result.truncated);
  // Equal values: the earlier peaks stay.
  options.maximumBoundaries = 1;
  EXPECT_EQ(peaksOf(selectCues(analysis, rate, options, nullptr)), std::vector<std::uint64_t>{ms(1000)});
}

// The two cues have strength and score swapped, so the choice of measure decides which one passes.
// Judged locally the strength counts and the first stays; otherwise the score counts and the
// second does. The boundary is the attack, 100 frames early, or the peak.
TEST(CueSelectionTest, BoundariesAreAttacksOrPeaksAndRankingUsesStrengthOrScore) {
  const auto analysis = analysisOf({cue(ms(1000), 0.9, 0.3), cue(ms(2000), 0.3, 0.9)});
  auto options = at(0.5);
  const auto local = selectCues(analysis, rate, options, nullptr);
  EXPECT_EQ(local.boundaries, std::vector<std::uint64_t>{ms(1000) - 100});
  options.judgeLocally = false;
  options.startAtAttack = false;
  const auto global = selectCues(analysis, rate, options, nullptr);
  EXPECT_EQ(global.boundaries, std::vector<std::uint64_t>{ms(2000)});
  ASSERT_EQ(global.cues.size(), 1u);
  EXPECT_EQ(global.cues[0].peakFrame, ms(2000));
}

// Cancellation arrives by two routes, a flag already set in the analysis and the caller's atomic
// flag, and both give the same result. The truncated flag set on the input is not carried over,
// unlike in a run that completes.
TEST(CueSelectionTest, CancellationGivesTheEmptyCancelledResult) {
  auto analysis = analysisOf({cue(ms(1000), 0.9)});
  analysis.truncated = true;
  analysis.cancelled = true;
  for (const auto& result : {selectCues(analysis, rate, {}, nullptr), [&] {
                               auto live = analysis;
                               live.cancelled = false;
                               const std::atomic<bool> cancel{true};
                               return selectCues(live, rate, {}, &cancel);
                             }()}) {
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.cues.empty());
    EXPECT_TRUE(result.boundaries.empty());
    EXPECT_EQ(result.candidateCount, 0u);
    EXPECT_FALSE(result.truncated);
  }
}

} // namespace
} // namespace sorvane::engine
