/*
 * Checks how a mono, silent source is divided into detection windows: a range of 36 s stays one
 * window, while a longer one becomes three 12 s windows at its start, middle and end. Each test
 * builds audio, passes a DetectionRange to musicDetectionWindows and compares the windows, the
 * frame totals or the exact exception text. The call takes the range by reference and writes the
 * resolved end into it, so a test reads the range after the call, and const case data is copied
 * first.
 */
#include "analysis/MusicDetectionWindows.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace sorvane::engine {
namespace {

DecodedAudio silence(std::uint32_t rate, std::uint64_t frames) {
  return DecodedAudio(rate, 1, std::vector<float>(frames, 0.0f));
}

using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Spans spansOf(const DetectionWindows& w) {
  Spans spans;
  for (const auto& r : w.windows)
    spans.emplace_back(r.startFrame, r.endFrame);
  return spans;
}

TEST(MusicDetectionWindowsTest, SplitsLongRangesIntoThreeTwelveSecondWindows) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
    DetectionRange range;
    Spans windows;
    std::uint64_t analysed;
    bool whole;
  };
  // Worked example, fourth case: at 8000 Hz a window is 96000 frames and the range 1000..301001
  // holds 300001, above the 288000 of three windows. The last window starts at 301001 - 96000 =
  // 205001, and the middle one at 1000 + (300001 - 96000) / 2 = 103000, rounded down.
  const std::vector<Case> cases = {
      // exactly 36 s: one window over all of it
      {48000, 1728000, {0, 0}, {{0, 1728000}}, 1728000, true},
      // one frame more: three windows, the odd frame after the middle one
      {48000, 1728001, {0, 0}, {{0, 576000}, {576000, 1152000}, {1152001, 1728001}}, 1728000, false},
      {44100, 4410000, {0, 0}, {{0, 529200}, {1940400, 2469600}, {3880800, 4410000}}, 1587600, false},
      // an inner range keeps its own offsets
      {8000, 400000, {1000, 301001}, {{1000, 97000}, {103000, 199000}, {205001, 301001}}, 288000, false},
      {8000, 400000, {5, 17}, {{5, 17}}, 12, true},
  };
  for (const auto& c : cases) {
    const auto audio = silence(c.rate, c.frames);
    auto range = c.range;
    const auto w = musicDetectionWindows(audio, range);
    EXPECT_EQ(spansOf(w), c.windows) << c.frames;
    // Valid only after the call: cases given as {0, 0} have their end filled in by then.
    EXPECT_EQ(w.rangeFrames, range.endFrame - range.startFrame);
    EXPECT_EQ(w.analysedFrames, c.analysed);
    EXPECT_EQ(w.coversWholeRange, c.whole);
  }
}

TEST(MusicDetectionWindowsTest, ResolvesAnOpenEndInTheCallersRange) {
  const auto audio = silence(44100, 1000);
  DetectionRange range{10, 0};
  const auto w = musicDetectionWindows(audio, range);
  EXPECT_EQ(range.endFrame, 1000u);
  EXPECT_EQ(spansOf(w), (Spans{{10, 1000}}));

  // The write-back happens even when the resolved range is then refused.
  DetectionRange empty{1000, 0};
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { musicDetectionWindows(audio, empty); },
                                                         "Music detection requires a nonempty source range"));
  EXPECT_EQ(empty.endFrame, 1000u);
}

TEST(MusicDetectionWindowsTest, RefusesRatesOutsideTheBandBeforeTheRange) {
  // The first element names std::tuple because nested braces alone would give the list no type to
  // deduce.
  for (const auto& [rate, ok] : {std::tuple{7999u, false}, {8000u, true}, {192000u, true}, {192001u, false}}) {
    const auto audio = silence(rate, 100);
    DetectionRange range{0, 0};
    if (ok) {
      EXPECT_EQ(musicDetectionWindows(audio, range).windows.size(), 1u);
      continue;
    }
    DetectionRange bad{50, 50}; // an empty range too: the rate is reported
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { musicDetectionWindows(audio, bad); },
                                                           "Music detection requires an 8000..192000 Hz source"))
        << rate;
  }
}

TEST(MusicDetectionWindowsTest, RefusesEmptyAndOutOfSourceRanges) {
  const auto audio = silence(48000, 100);
  // Equal bounds, reversed bounds, and an end one frame past the 100-frame source. The ends are
  // nonzero, so none is taken as an open end.
  for (const auto range : {DetectionRange{40, 40}, DetectionRange{60, 40}, DetectionRange{0, 101}}) {
    auto r = range;
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { musicDetectionWindows(audio, r); },
                                                           "Music detection requires a nonempty source range"));
  }
}

} // namespace
} // namespace sorvane::engine
