/*
 * Runs analyzeSpectralCues on synthesised clicks, noise bursts and silence, and checks where the
 * cues land, what an empty or cancelled result holds and which input is refused. The sources are
 * built in memory, so the expected frames are known in advance. audioOf wraps the samples, range
 * sets the trim, and expectWellFormed checks the order and limits of the cues. Cues come from a
 * spectral search or, near the edges, from a time-domain detector, and the checks tell them apart
 * by comparing strength with score.
 */
#include "analysis/SpectralCues.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace sorvane::engine {
namespace {

using domain::SampleEditSettings;

// Samples are interleaved, so a stereo source takes two values per frame. The vector is taken by
// value, and a caller that passes a named one keeps its own copy.
DecodedAudio audioOf(std::uint32_t rate, std::uint16_t channels, std::vector<float> samples) {
  return DecodedAudio(rate, channels, std::move(samples));
}

// trimEnd is exclusive: range(50, 53) covers frames 50, 51 and 52. Fields not set here keep their
// defaults, and a default edit, written {} in the calls, analyses the whole source.
SampleEditSettings range(std::uint64_t start, std::uint64_t end) {
  SampleEditSettings edit;
  edit.trimStart = start;
  edit.trimEnd = end;
  return edit;
}

// Every cue lies inside the range, attack before peak, after the previous peak.
void expectWellFormed(const CueAnalysis& analysis, std::uint64_t start, std::uint64_t end, std::uint32_t rate) {
  std::uint64_t previousPeak = 0;
  for (std::size_t i = 0; i < analysis.cues.size(); ++i) {
    const auto& c = analysis.cues[i];
    EXPECT_GE(c.attackFrame, start);
    EXPECT_LE(c.attackFrame, c.peakFrame);
    EXPECT_GT(c.peakFrame, start);
    EXPECT_LT(c.peakFrame, end);
    EXPECT_GE(c.strength, 0.0);
    EXPECT_LE(c.strength, 1.0);
    EXPECT_GE(c.score, 0.0);
    EXPECT_LE(c.score, 1.0);
    // Cues with equal strength and score are exempt, because they are taken to come from the
    // time-domain detector. For the others the 30 ms are rounded up to whole frames: at 44100 Hz,
    // (1323000 + 999) / 1000 = 1323.
    if (c.strength != c.score) {
      // spectral cues: the attack search looks back 30 ms at most
      EXPECT_GE(c.attackFrame, std::max(start + 1, c.peakFrame - (30 * std::uint64_t{rate} + 999) / 1000));
    }
    if (i > 0) {
      EXPECT_GT(c.attackFrame, previousPeak);
    }
    previousPeak = c.peakFrame;
  }
}

TEST(SpectralCuesTest, FindsEveryClickOfATrainWithItsAttackOnTheClick) {
  for (const std::uint32_t rate : {8000u, 44100u, 48000u, 96000u, 192000u}) {
    std::vector<std::size_t> positions;
    for (int i = 1; i <= 7; ++i)
      positions.push_back(static_cast<std::size_t>(i * 0.5 * rate) + 13);
    const std::size_t frames = 4 * rate;
    const auto audio = audioOf(rate, 1, test::clicks(frames, positions, 0.8f));
    const auto analysis = analyzeSpectralCues(audio, {}, nullptr);
    EXPECT_FALSE(analysis.cancelled);
    EXPECT_EQ(analysis.startFrame, 0u);
    expectWellFormed(analysis, 0, frames, rate);
    ASSERT_EQ(analysis.cues.size(), positions.size()) << rate;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const auto& c = analysis.cues[i];
      // Frame counts are unsigned, so a peak before its click would wrap to a huge difference and
      // fail the limit below as well. At 44100 Hz that limit is 926 + 1 = 927 frames.
      EXPECT_EQ(c.attackFrame, positions[i]) << rate << " click " << i;
      // The hit peaks at most one hop after the click.
      EXPECT_LE(c.peakFrame - positions[i], static_cast<std::uint64_t>(0.021 * rate) + 1) << rate;
      EXPECT_GT(c.strength, 0.15);
    }
  }
}

TEST(SpectralCuesTest, HitsAtTheEdgesComeFromTheTimeDomainDetector) {
  const std::uint32_t rate = 48000;
  const std::size_t frames = rate;
  // Noise bursts just after the start and just before the end of the range.
  std::vector<float> samples(frames, 0.0f);
  const auto burst = test::noise(200, 3, 0.9f);
  std::copy(burst.begin(), burst.end(), samples.begin() + 300);
  std::copy(burst.begin(), burst.end(), samples.begin() + static_cast<std::ptrdiff_t>(frames - 600));
  const auto audio = audioOf(rate, 1, samples);
  const auto analysis = analyzeSpectralCues(audio, {}, nullptr);
  expectWellFormed(analysis, 0, frames, rate);
  ASSERT_EQ(analysis.cues.size(), 2u);
  for (const auto& c : analysis.cues)
    EXPECT_EQ(c.strength, c.score); // edge transients carry one confidence
  EXPECT_GE(analysis.cues[0].attackFrame, 300u);
  EXPECT_LT(analysis.cues[0].peakFrame, 500u);
  EXPECT_GE(analysis.cues[1].attackFrame, frames - 600);
}

TEST(SpectralCuesTest, SilenceAndTinyRangesGiveTheEmptyResult) {
  const auto silent = audioOf(44100, 2, std::vector<float>(2 * 44100, 0.0f));
  const auto quiet = audioOf(44100, 1, std::vector<float>(44100, 0.000009f));
  for (const auto* audio : {&silent, &quiet}) {
    // The range begins at 100, but the empty result reports startFrame 0, so its start does not
    // tell which range was asked for.
    const auto analysis = analyzeSpectralCues(*audio, range(100, 40000), nullptr);
    EXPECT_TRUE(analysis.cues.empty());
    EXPECT_EQ(analysis.startFrame, 0u);
    EXPECT_EQ(analysis.candidateCount, 0u);
    EXPECT_FALSE(analysis.cancelled);
    EXPECT_FALSE(analysis.truncated);
  }
  // The click is on frame 52. The range 50 to 52 excludes it and is too short to analyse; with one
  // more frame the analysis runs, which shows in startFrame 50. No cue is demanded there, but one
  // that is found must peak at 51 or 52.
  std::vector<float> samples(100, 0.0f);
  samples[52] = 1.0f;
  const auto clicked = audioOf(44100, 1, samples);
  const auto two = analyzeSpectralCues(clicked, range(50, 52), nullptr);
  EXPECT_EQ(two.startFrame, 0u);
  EXPECT_TRUE(two.cues.empty());
  const auto three = analyzeSpectralCues(clicked, range(50, 53), nullptr);
  EXPECT_EQ(three.startFrame, 50u);
  expectWellFormed(three, 50, 53, 44100);
}

TEST(SpectralCuesTest, RefusesRatesOutsideTheSupportedRangeAndEditsThatDoNotFit) {
  for (const std::uint32_t rate : {7999u, 192001u})
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
        [&] { analyzeSpectralCues(audioOf(rate, 1, std::vector<float>(1000, 0.5f)), {}, nullptr); },
        "Spectral cue analysis requires an 8000..192000 Hz source"));
  const auto audio = audioOf(44100, 1, std::vector<float>(1000, 0.5f));
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { analyzeSpectralCues(audio, range(0, 1001), nullptr); },
                                                         "Sample edit trim range is outside the verified source"));
}

TEST(SpectralCuesTest, AStereoSourceWithOneSilentChannelMatchesTheMonoSource) {
  const std::uint32_t rate = 44100;
  const std::size_t frames = 3 * rate;
  std::vector<float> mono(frames, 0.0f);
  const auto hum = test::sine(frames, rate, 220, 0.05f);
  for (std::size_t i = 0; i < frames; ++i)
    mono[i] = hum[i];
  // Each hit decays by exp(-i / 200), which brings its 900 samples down to about 1 percent, so it
  // does not stop with a sharp edge that could be found as a cue of its own.
  for (const double at : {0.4, 0.9, 1.3, 2.2}) {
    const auto hit = test::noise(900, static_cast<std::uint64_t>(at * 10), 0.7f);
    const auto from = static_cast<std::size_t>(at * rate);
    for (std::size_t i = 0; i < hit.size(); ++i)
      mono[from + i] += hit[i] * static_cast<float>(std::exp(-static_cast<double>(i) / 200.0));
  }
  std::vector<float> stereo(2 * frames, 0.0f);
  for (std::size_t i = 0; i < frames; ++i)
    stereo[2 * i + 1] = mono[i];
  const auto a = analyzeSpectralCues(audioOf(rate, 1, mono), {}, nullptr);
  const auto b = analyzeSpectralCues(audioOf(rate, 2, stereo), {}, nullptr);
  // Without a minimum the comparison could pass with two empty lists. Frames must match exactly,
  // while strength and score may differ by rounding up to 1e-9.
  ASSERT_GE(a.cues.size(), 4u);
  ASSERT_EQ(a.cues.size(), b.cues.size());
  for (std::size_t i = 0; i < a.cues.size(); ++i) {
    EXPECT_EQ(a.cues[i].peakFrame, b.cues[i].peakFrame);
    EXPECT_EQ(a.cues[i].attackFrame, b.cues[i].attackFrame);
    EXPECT_NEAR(a.cues[i].strength, b.cues[i].strength, 1e-9);
    EXPECT_NEAR(a.cues[i].score, b.cues[i].score, 1e-9);
  }
  EXPECT_EQ(a.candidateCount, b.candidateCount);
}

TEST(SpectralCuesTest, AnalysesOnlyTheTrimRangeAndReportsAbsoluteFrames) {
  const std::uint32_t rate = 48000;
  const std::vector<std::size_t> positions{12000, 40000, 70000, 100000};
  const auto audio = audioOf(rate, 1, test::clicks(120000, positions, 0.5f));
  const auto analysis = analyzeSpectralCues(audio, range(30000, 90000), nullptr);
  EXPECT_EQ(analysis.startFrame, 30000u);
  expectWellFormed(analysis, 30000, 90000, rate);
  ASSERT_EQ(analysis.cues.size(), 2u);
  EXPECT_EQ(analysis.cues[0].attackFrame, 40000u);
  EXPECT_EQ(analysis.cues[1].attackFrame, 70000u);
}

TEST(SpectralCuesTest, CancellationReturnsTheCancelledResult) {
  const std::uint32_t rate = 48000;
  const auto audio = audioOf(rate, 2, test::noise(600 * rate, 9, 0.5f, 2));
  const std::atomic<bool> preset{true};
  EXPECT_TRUE(analyzeSpectralCues(audio, {}, &preset).cancelled);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel = true;
  });
  const auto analysis = analyzeSpectralCues(audio, {}, &cancel);
  // The thread writes to cancel by reference, so it has to end before that flag goes out of scope,
  // and destroying a std::thread that is still joinable ends the program. The checks below rely on
  // ten minutes of audio keeping the analysis busy for longer than the 30 ms delay.
  canceller.join();
  EXPECT_TRUE(analysis.cancelled);
  EXPECT_TRUE(analysis.cues.empty());
  EXPECT_EQ(analysis.startFrame, 0u);
  EXPECT_EQ(analysis.candidateCount, 0u);
}

} // namespace
} // namespace sorvane::engine

namespace sorvane::engine {
namespace {

TEST(SpectralCuesTruncationTest, KeepsTheStrongestCandidatesWhenThereAreTooMany) {
  // 20000 clicks, 50 ms apart, each a candidate: more than the store keeps.
  const std::uint32_t rate = 8000;
  const std::size_t frames = std::size_t{rate} * 1000;
  std::vector<std::size_t> positions;
  for (std::size_t i = 100; i < frames; i += 400)
    positions.push_back(i);
  const auto audio = audioOf(rate, 1, test::clicks(frames, positions, 0.8f));
  const auto analysis = analyzeSpectralCues(audio, {}, nullptr);
  EXPECT_TRUE(analysis.truncated);
  // The clicks sit at frames 100, 500 and so on up to 7999700. candidateCount still includes those
  // that were dropped, while the cue list ends at 16384 entries and must remain in time order.
  EXPECT_GE(analysis.candidateCount, positions.size());
  ASSERT_EQ(analysis.cues.size(), 16384u);
  expectWellFormed(analysis, 0, frames, rate);
}

} // namespace
} // namespace sorvane::engine
