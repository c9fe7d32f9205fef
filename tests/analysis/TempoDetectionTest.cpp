// The tempo detection pipeline end to end on synthesised sources.
#include "analysis/TempoDetection.h"
#include "analysis/tempo/LevelEstimates.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/analysis/TempoFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace sorvane::engine {
namespace {

using namespace sorvane::test::tempo;
using tempo_detail::octaveDistance;

TEST(TempoDetection, TrainsGiveTheirTempoAtEveryRate) {
  for (const std::uint32_t rate : {44100u, 48000u, 96000u})
    for (const double bpm : {90.0, 120.0, 128.0, 174.0})
      for (const bool noise : {false, true}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << bpm << " BPM, " << (noise ? "noise" : "clicks"));
        // Eight bars, as a loop would be cut.
        const auto audio = burstTrain(rate, bpm, 32 * 60.0 / bpm, noise);
        const TempoDetection d = detectTempo(*audio, {}, nullptr);
        ASSERT_EQ(d.status, TempoDetectionStatus::suggestion);
        ASSERT_TRUE(d.hasBpm);
        // The tolerance is 0.5 BPM at the tempo itself and the same share of it at an octave: for
        // 174 BPM a result of 87 passes if ambiguous is set, and one of 100 fails.
        if (std::abs(d.bpm - bpm) > 0.5) {
          // An octave away is acceptable only with the remark.
          EXPECT_TRUE(d.ambiguous);
          EXPECT_NEAR(octaveDistance(d.bpm, bpm), 0.0, 0.5 / bpm);
        }
        // Exact comparison works because halving and doubling a double loses nothing here: 120
        // must give 60 and 240.
        EXPECT_EQ(d.alternatives, (std::vector<double>{d.bpm / 2, d.bpm * 2}));
        EXPECT_TRUE(d.coversWholeRange);
      }
}

TEST(TempoDetection, ALoopAndAFastClick) {
  const auto loop = drumLoop(44100, 120, 8.0);
  const TempoDetection d = detectTempo(*loop, {}, nullptr);
  ASSERT_TRUE(d.hasBpm);
  EXPECT_NEAR(d.bpm, 120.0, 0.5);
  // 180 BPM folds down to 90 by the double-time rule.
  const auto fast = burstTrain(48000, 180, 12.0, false);
  const TempoDetection f = detectTempo(*fast, {}, nullptr);
  ASSERT_TRUE(f.hasBpm);
  EXPECT_NEAR(f.bpm, 90.0, 0.5);
  EXPECT_TRUE(f.ambiguous);
}

TEST(TempoDetection, NoiseAndASingleHitHaveNoClearTempo) {
  // None of the three has a repeated onset: the noise and the tone go on steadily, and the hit
  // occurs once. Without a tempo there must be no alternatives either.
  for (const auto& audio : {whiteNoise(44100, 5.0), singleHit(44100, 3.0), tone(48000, 6.0, {440.0})}) {
    const TempoDetection d = detectTempo(*audio, {}, nullptr);
    EXPECT_EQ(d.status, TempoDetectionStatus::noClearTempo);
    EXPECT_FALSE(d.hasBpm);
    EXPECT_TRUE(d.alternatives.empty());
  }
}

TEST(TempoDetection, BadRatesAndRangesThrow) {
  const auto audio = burstTrain(48000, 120, 2.0, false);
  // An empty range away from 0 is refused, while {} stands for the whole source. The second range
  // ends one frame too late.
  EXPECT_THROW(detectTempo(*audio, {100, 100}, nullptr), std::invalid_argument);
  EXPECT_THROW(detectTempo(*audio, {0, audio->frameCount() + 1}, nullptr), std::invalid_argument);
  // About one second of audio with a valid range, so that the rate is the sole reason to throw.
  const auto slow = audioOf(7999, 1, std::vector<float>(8000, 0.1f));
  EXPECT_THROW(detectTempo(*slow, {}, nullptr), std::invalid_argument);
}

TEST(TempoDetection, CancellationIsAResultAndReleasesEveryReservation) {
  const auto audio = drumLoop(48000, 120, 20.0);
  // Read after the loop is built, so memory that the source itself may hold is part of the
  // baseline.
  const std::uint64_t before = AudioProcessingMemory::reservedBytes();
  const std::atomic<bool> cancelled{true};
  const TempoDetection d = detectTempo(*audio, {}, &cancelled);
  EXPECT_EQ(d.status, TempoDetectionStatus::cancelled);
  EXPECT_FALSE(d.hasBpm);
  EXPECT_TRUE(d.windows.empty());
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), before);
  // Set while it runs, at whatever polling point it has reached.
  for (const int delayMs : {5, 40, 150}) {
    // A run may finish before the flag is set and then gives an ordinary result, so the tempo is
    // checked only for a cancelled one. The reservations must be back at the baseline in both
    // cases. The join comes before flag goes out of scope, because the thread writes to it.
    std::atomic<bool> flag{false};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      flag = true;
    });
    const TempoDetection late = detectTempo(*audio, {}, &flag);
    stopper.join();
    if (late.status == TempoDetectionStatus::cancelled) {
      EXPECT_FALSE(late.hasBpm);
    }
    EXPECT_EQ(AudioProcessingMemory::reservedBytes(), before);
  }
}

TEST(TempoDetection, ALongSourceWithASilentTailIsOneWindow) {
  auto samples = drumSamples(44100, 120, 40.0);
  // The last 5 of 40 s are cleared. The window, rangeFrames and analysedFrames still count the
  // full 1764000 frames, silent tail included.
  std::fill(samples.end() - 5 * 44100, samples.end(), 0.0f);
  const auto audio = audioOf(44100, 1, samples);
  const TempoDetection d = detectTempo(*audio, {}, nullptr);
  ASSERT_EQ(d.windows.size(), 1u);
  EXPECT_EQ(d.windows[0].endFrame, audio->frameCount());
  EXPECT_TRUE(d.coversWholeRange);
  EXPECT_EQ(d.rangeFrames, audio->frameCount());
  EXPECT_EQ(d.analysedFrames, audio->frameCount());
  ASSERT_TRUE(d.hasBpm);
  EXPECT_NEAR(d.bpm, 120.0, 0.5);
}

TEST(TempoDetection, ALongSourceIsSampledInThreeWindows) {
  const auto audio = drumLoop(44100, 100, 60.0);
  const TempoDetection d = detectTempo(*audio, {}, nullptr);
  // Sixty seconds are too long for one window; the three together leave part of the source out,
  // which coversWholeRange reports as false.
  EXPECT_EQ(d.windows.size(), 3u);
  EXPECT_FALSE(d.coversWholeRange);
  ASSERT_TRUE(d.hasBpm);
  EXPECT_NEAR(d.bpm, 100.0, 0.5);
}

} // namespace
} // namespace sorvane::engine
