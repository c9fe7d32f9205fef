// Band energy and spectral flux onset envelopes, and the level estimates
// they stand on.
#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/Periodicity.h"
#include "analysis/tempo/PeriodicityTempo.h"
#include "analysis/tempo/SpectralFluxEnvelope.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/analysis/TempoFixtures.h"

#include <gtest/gtest.h>

#include <atomic>

namespace sorvane::engine::tempo_detail {
namespace {

using namespace sorvane::test::tempo;

DetectionRange whole(const DecodedAudio& audio) {
  return {0, audio.frameCount()};
}

// The rate must be that of the source the envelope was made from. envelopeRate turns it into
// values per second, and with a wrong one the lags would be read as the wrong tempo.
double tempoOf(const std::vector<double>& envelope, std::uint32_t rate) {
  return pickPeriodicityTempo(analysePeriodicity(envelope, envelopeRate(rate), nullptr), 0.0, 0.14).bpm;
}

TEST(TempoEnvelope, HopAndLengthFollowTheRate) {
  // 44100 / 200 = 220.5 is cut to 220, which makes the true rate 44100 / 220 = 200.4545 values per
  // second. A last partial hop counts as well: 44100 frames give 201 values and 441000 give 2005.
  EXPECT_EQ(envelopeHop(44100), 220u);
  EXPECT_NEAR(envelopeRate(44100), 200.4545, 1e-4);
  const auto audio = drumLoop(44100, 120, 1.0);
  EXPECT_EQ(bandEnergyEnvelope(*audio, whole(*audio), nullptr, 0.0, nullptr).size(), 201u);
  const auto ten = drumLoop(44100, 120, 10.0);
  const auto plain = fluxEnvelope(*ten, whole(*ten), nullptr, false);
  ASSERT_EQ(plain.size(), 2005u);
  // Plain mode leaves the frames where the window would run past the end at
  // 0, and loop mode gives every frame a value.
  for (std::size_t i = 2005 - 5; i < 2005; ++i)
    EXPECT_EQ(plain[i], 0.0);
  const auto loop = fluxEnvelope(*ten, whole(*ten), nullptr, true);
  ASSERT_EQ(loop.size(), 2005u);
  // The downbeat at frame 0 enters the centred window of the last frames,
  // seen through the wrap.
  EXPECT_GT(*std::max_element(loop.end() - 20, loop.end()), 0.3);
}

TEST(TempoEnvelope, SilenceAndTinyRangesGiveNothing) {
  const auto silent = audioOf(48000, 2, std::vector<float>(2 * 48000 * 3, 0.0f));
  const std::uint64_t before = AudioProcessingMemory::reservedBytes();
  EXPECT_TRUE(fluxEnvelope(*silent, whole(*silent), nullptr, false).empty());
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), before);
  EXPECT_TRUE(bandEnergyEnvelope(*silent, whole(*silent), nullptr, 0.0, nullptr).empty());
  const auto audio = drumLoop(48000, 120, 2.0);
  EXPECT_TRUE(fluxEnvelope(*audio, {1000, 1480}, nullptr, false).empty()); // two hops
  // Cancellation gives the same empty vector as silence or too short a range, so a caller has to
  // look at its flag to tell them apart.
  const std::atomic<bool> cancelled{true};
  EXPECT_TRUE(fluxEnvelope(*audio, whole(*audio), &cancelled, true).empty());
  EXPECT_TRUE(bandEnergyEnvelope(*audio, whole(*audio), &cancelled, 0.0, nullptr).empty());
}

TEST(TempoEnvelope, ASteadyToneHasNoBandEnergyRise) {
  const auto audio = tone(44100, 3.0, {440.0});
  EXPECT_TRUE(bandEnergyEnvelope(*audio, whole(*audio), nullptr, 0.08, nullptr).empty());
}

TEST(TempoEnvelope, ALevelFloorRefusesWeakRises) {
  // A loud low tone with faint high bursts: the rises are small against the
  // level of all bands.
  auto samples = samplesOf(tone(44100, 4.0, {100.0}));
  std::vector<float> v(samples.begin(), samples.end());
  const auto bursts = samplesOf(burstTrain(44100, 120, 4.0, true));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] += 0.2f * bursts[i];
  const auto audio = audioOf(44100, 1, std::move(v));
  // Starting 4410 frames in, which is 100 ms, leaves out the rise at the beginning of the tone.
  // The two calls then differ only in the floor, 0.08 against 0.0, so the empty result is due to
  // it.
  const DetectionRange range{4410, audio->frameCount()};
  EXPECT_TRUE(bandEnergyEnvelope(*audio, range, nullptr, 0.08, nullptr).empty());
  EXPECT_FALSE(bandEnergyEnvelope(*audio, range, nullptr, 0.0, nullptr).empty());
}

TEST(TempoEnvelope, ALeadingHitIsKeptOnlyAtTheStartOfTheSource) {
  std::vector<float> v(44100 * 2, 0.0f);
  const auto hit = samplesOf(singleHit(44100, 2.0));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = hit[i] * static_cast<float>(std::exp(-static_cast<double>(i) / 2000.0));
  const auto audio = audioOf(44100, 1, v);
  std::optional<std::uint64_t> onset;
  const auto envelope = bandEnergyEnvelope(*audio, whole(*audio), nullptr, 0.0, &onset);
  ASSERT_TRUE(onset.has_value());
  // onset is an index into the envelope, not a frame number. Fewer than 14 values at 200.45 per
  // second means within the first 70 ms.
  EXPECT_LT(*onset, 14u);
  EXPECT_GE(envelope[*onset], 0.45);

  std::vector<float> later(44100, 0.0f);
  later.insert(later.end(), v.begin(), v.end());
  const auto shifted = audioOf(44100, 1, later);
  // Inside this range the samples equal those of the first source; the second of silence before it
  // is the difference. onset still holds the earlier value, so the call must clear it and not just
  // leave it alone.
  const DetectionRange range{44100, shifted->frameCount()};
  bandEnergyEnvelope(*shifted, range, nullptr, 0.0, &onset);
  EXPECT_FALSE(onset.has_value());
}

TEST(TempoEnvelope, EnvelopesCarryTheTempoOfADrumLoop) {
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    const auto audio = drumLoop(rate, 120, 8.0);
    EXPECT_NEAR(tempoOf(fluxEnvelope(*audio, whole(*audio), nullptr, false), rate), 120.0, 1.5);
    EXPECT_NEAR(tempoOf(bandEnergyEnvelope(*audio, whole(*audio), nullptr, 0.08, nullptr), rate), 120.0, 1.5);
    EXPECT_NEAR(tempoOf(wideFluxEnvelope(*audio, whole(*audio), nullptr), rate), 120.0, 1.5);
  }
}

TEST(TempoEnvelope, ThreeOnsetsAreEnoughOnlyForALoop) {
  std::vector<float> v(44100 * 3, 0.0f);
  const auto burst = samplesOf(burstTrain(44100, 60, 3.0, true)); // bursts at 0, 1 and 2 s
  std::copy(burst.begin(), burst.end(), v.begin());
  for (std::size_t i = 0; i < 2000; ++i)
    v[i] = 0.0f; // no onset at the very start
  const auto audio = audioOf(44100, 1, v);
  const DetectionRange range{0, audio->frameCount()};
  // Samples and range are the same in both calls: the loop flag alone decides whether these few
  // onsets are accepted.
  EXPECT_TRUE(fluxEnvelope(*audio, range, nullptr, false).empty());
  EXPECT_FALSE(fluxEnvelope(*audio, range, nullptr, true).empty());
}

TEST(TempoEnvelope, ASineSweepFiresTheSweepGuard) {
  // A moving tone keeps bringing energy into new frequencies, which shows up as flux although
  // nothing is struck.
  const auto audio = sweep(44100, 10.0, 100.0, 6000.0);
  EXPECT_TRUE(fluxEnvelope(*audio, whole(*audio), nullptr, false).empty());
}

TEST(TempoEnvelope, LevelsMarkDcOnlyChannels) {
  // Channel 0 sits at +0.3, channel 1 crosses zero.
  std::vector<float> v;
  for (std::size_t i = 0; i < 48000; ++i) {
    v.push_back(0.3f);
    v.push_back(i % 2 == 0 ? 0.25f : -0.25f);
  }
  const auto audio = audioOf(48000, 2, v);
  const auto levels = constantLevel(*audio, {0, 0}, nullptr);
  // 0.3f is not the same number as the double 0.3, hence the comparison as float here and the 1e-6
  // below. Channel 1 alternates between +0.25 and -0.25, so its mean is 0. The range {0, 0} reads
  // the source and not an empty stretch, or channel 0 would have no level.
  EXPECT_FLOAT_EQ(static_cast<float>(levels[0]), 0.3f);
  EXPECT_EQ(levels[1], 0.0);
  const auto dc = dcLevel(*audio, {0, 0}, nullptr);
  EXPECT_NEAR(dc[0], 0.3, 1e-6);
  EXPECT_EQ(dc[1], 0.0);
  // Once both channels cross zero there is no offset at all.
  EXPECT_EQ(dcOffsetEstimate(*drumLoop(48000, 120, 1.0), {0, 0}, nullptr), (ChannelLevels{0.0, 0.0}));
}

TEST(TempoEnvelope, QuietTailsAreTrimmedFromTenMilliseconds) {
  for (const auto& [tail, trimmed] : {std::pair<std::size_t, bool>{396, false}, {441, true}, {4410, true}}) {
    SCOPED_TRACE(tail);
    auto samples = drumSamples(44100, 120, 5.0);
    for (std::size_t i = samples.size() - tail; i < samples.size(); ++i)
      samples[i] = 0.0f;
    // A loud sample right before the tail fixes its length; a quiet drum decay there could
    // otherwise be counted into it. At 44100 Hz 396 frames are 8.98 ms and stay, while 441 are
    // exactly 10 ms and go, moving the end from 220500 to 220059.
    samples[samples.size() - tail - 1] = 0.5f;
    const auto audio = audioOf(44100, 1, samples);
    const auto range = trimQuietTail(*audio, whole(*audio), nullptr, 1.0);
    EXPECT_EQ(range.endFrame, trimmed ? audio->frameCount() - tail : audio->frameCount());
  }
}

} // namespace
} // namespace sorvane::engine::tempo_detail
