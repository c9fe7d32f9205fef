/*
 * Tests the offline path from an edited sound to finished samples, and two results that must agree
 * with it: the normalising gain and the waveform preview. Small synthetic sounds are processed and
 * held against a reference, such as the offline render, echo levels worked out by hand, or column
 * peaks taken from the bounce. Stretch output has no simple expected samples, so the bounce test
 * checks its length and rough level. Refusals are checked by exception type and message, and after
 * cancellation no processing memory may remain reserved.
 */
#include "engine/SoundBounce.h"
#include "engine/EditedWaveformPreview.h"
#include "engine/OfflineSoundRender.h"
#include "engine/SoundNormalization.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "edit/EqualizerActivity.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/Signals.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace sorvane::engine {
namespace {

using domain::SampleEditSettings;

// In bytes: 256 MiB, far more than these short sounds need, so the limit is reached only where a
// test passes its own smaller figure.
constexpr std::uint64_t budget = std::uint64_t{256} << 20;

DecodedAudio audio(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate = 48000) {
  return DecodedAudio(rate, channels, std::move(samples));
}

// The column peaks of a rendered sound, as the preview divides it.
std::vector<DecodedAudio::Peak> columnPeaks(const DecodedAudio& sound, std::uint64_t columns) {
  // Columns never outnumber frames, so each holds at least one frame and the infinities are only
  // start values. Integer division spreads the remainder: 18500 frames in 333 columns put frames 0
  // to 54 in column 0 and 55 to 110 in column 1. An empty sound gives t = 0, so the loop and its
  // division are skipped.
  const std::uint64_t frames = sound.frameCount();
  const std::uint64_t t = std::min(frames, columns);
  std::vector<DecodedAudio::Peak> peaks;
  for (std::uint64_t k = 0; k < t; ++k) {
    DecodedAudio::Peak p{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::uint64_t i = k * frames / t; i < (k + 1) * frames / t; ++i)
      for (unsigned c = 0; c < sound.channelCount(); ++c) {
        p.min = std::min(p.min, sound.sampleAt(i, c));
        p.max = std::max(p.max, sound.sampleAt(i, c));
      }
    peaks.push_back(p);
  }
  return peaks;
}

void expectSamePeaks(const std::vector<DecodedAudio::Peak>& a, const std::vector<DecodedAudio::Peak>& b,
                     const char* what) {
  // The sizes are asserted first because the loop indexes b by a's length. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].min, b[k].min) << what << " column " << k;
    ASSERT_EQ(a[k].max, b[k].max) << what << " column " << k;
  }
}

// Takes the largest absolute sample over all channels, and gives 0 for an empty sound.
float peakOf(const DecodedAudio& a) {
  float peak = 0;
  for (float v : a.samples())
    peak = std::max(peak, std::fabs(v));
  return peak;
}

TEST(SoundBounce, WithoutPitchOrTimeItIsTheTrimmedReversedFadedSoundFrameForFrame) {
  const DecodedAudio source = audio(test::noise(2000, 7, 0.7f, 2), 2);
  SampleEditSettings edit;
  edit.trimStart = 300;
  edit.trimEnd = 1800;
  edit.reverse = true;
  edit.fadeIn = 100;
  edit.fadeOut = 40;
  edit.gain = 2500;
  // The trim end is exclusive, so 1800 - 300 = 1500 frames remain. Gain is in thousandths of a
  // decibel: 2500 is +2.5 dB.
  const DecodedAudio bounced = bounceLivePitchTime(source, edit, budget, 28, nullptr, std::nullopt);
  ASSERT_EQ(bounced.frameCount(), 1500u);
  ASSERT_EQ(bounced.channelCount(), 2);
  // The offline render applies the same trim, reverse, fades and gain.
  const DecodedAudio rendered = renderSound(source, edit, budget, nullptr, std::nullopt);
  for (std::uint64_t i = 0; i < 1500; ++i)
    for (unsigned c = 0; c < 2; ++c)
      ASSERT_EQ(bounced.sampleAt(i, c), rendered.sampleAt(i, c)) << i << " " << c;
}

TEST(SoundBounce, EffectsAreRenderedFirstThenGainAndFades) {
  const DecodedAudio source = audio(test::clicks(4800, {0, 2400}, 0.5f), 1);
  SampleEditSettings edit;
  edit.effects.delayPercent = 50;
  // At 48 kHz, 20 ms is 960 frames. Without feedback each click has a single echo at half its
  // level, so the clicks at 0 and 2400 echo at 960 and 3360.
  edit.effects.delayMilliseconds = 20;
  edit.effects.delayFeedbackPercent = 0;
  edit.gain = -6000;
  edit.fadeOut = 10;
  EqualizerActivity activity;
  // A stale count shows that the bounce resets the activity even when the edit sets no equalizer.
  activity.count = 3;
  const DecodedAudio bounced = bounceLivePitchTime(source, edit, budget, 28, nullptr, std::nullopt, &activity);
  EXPECT_EQ(activity.count, 0u);
  const DecodedAudio bed = renderEffectsBed(source, edit, budget, nullptr, std::nullopt);
  ASSERT_EQ(bounced.frameCount(), bed.frameCount());
  // -6000 is -6 dB, a factor of about 0.501, so the 0.5 click comes out near 0.251 and its 0.25
  // echo near 0.125. The expected product is formed in double and rounded to float once, because
  // the comparison is exact.
  const double gain = std::pow(10.0, -0.3);
  EXPECT_EQ(bounced.sampleAt(0, 0), static_cast<float>(gain * 0.5f));
  EXPECT_EQ(bounced.sampleAt(960, 0), static_cast<float>(gain * 0.25f));
  EXPECT_EQ(bounced.sampleAt(2400 + 960, 0), static_cast<float>(gain * 0.25f));
  EXPECT_EQ(bounced.sampleAt(bounced.frameCount() - 1, 0), 0.0f);
}

TEST(SoundBounce, TimeStretchesTheLengthThroughEitherEngine) {
  const DecodedAudio source = audio(test::sine(9600, 48000, 440, 0.5f, 2), 2);
  for (auto engine : {domain::StretchEngine::Orlith, domain::StretchEngine::Signalsmith}) {
    SampleEditSettings edit;
    edit.engine = engine;
    edit.timePermille = 2000;
    edit.trimStart = 1000;
    edit.trimEnd = 8200;
    // The trim leaves 8200 - 1000 = 7200 frames, and Time 2000 doubles them to 14400. The peak
    // bounds only rule out near silence and gross overshoot of the 0.5 sine.
    const DecodedAudio bounced = bounceLivePitchTime(source, edit, budget, 28, nullptr, std::nullopt);
    EXPECT_EQ(bounced.frameCount(), 14400u);
    EXPECT_GT(peakOf(bounced), 0.2f) << int(engine);
    EXPECT_LT(peakOf(bounced), 1.0f) << int(engine);

    // The same trimmed edit is reused with Time back at neutral. An octave up must keep the 7200
    // frames, where plain resampling would halve them.
    edit.timePermille = 1000;
    edit.pitchCents = 1200;
    const DecodedAudio pitched = bounceLivePitchTime(source, edit, budget, 28, nullptr, std::nullopt);
    EXPECT_EQ(pitched.frameCount(), 7200u);
    EXPECT_GT(peakOf(pitched), 0.2f) << int(engine);
  }
}

TEST(SoundBounce, RefusalsAndCancellation) {
  const DecodedAudio source = audio(std::vector<float>(1000, 0.25f), 1);
  SampleEditSettings edit;
  edit.timePermille = 1500;
  for (std::uint32_t version : {0u, 29u})
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
        [&] { bounceLivePitchTime(source, edit, budget, version, nullptr, std::nullopt); },
        "Required renderer is unavailable; no compatible fallback exists"));
  // Time 1500 turns 1000 mono frames into 1500, which at four bytes per sample is 6000 bytes. One
  // byte less must throw and the exact figure must pass, so the limit is inclusive.
  EXPECT_TRUE(test::throwsExactly<std::length_error>(
      [&] { bounceLivePitchTime(source, edit, 1500 * 4 - 1, 28, nullptr, std::nullopt); },
      "The bounced sound exceeds its available PCM budget."));
  EXPECT_NO_THROW(bounceLivePitchTime(source, edit, 1500 * 4, 28, nullptr, std::nullopt));
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(
      [&] { bounceLivePitchTime(source, edit, budget, 28, &cancel, std::nullopt); }, "Sample preparation cancelled."));
  // The count is not tied to one sound, so a reservation left behind by a refused or cancelled
  // call would show here.
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
}

TEST(SoundNormalization, TableOfPeaks) {
  struct Case {
    const char* what;
    float peak;
    std::int32_t gain;
    std::uint32_t status;
  };
  // The target is -1 dBFS. A peak at -7 needs +6 dB, or 6000. At -30 it would need +29 dB, but
  // boost stops at 24000 and the peak ends at -6 dBFS. A peak of 2.0 is +6.0206 dBFS, so the exact
  // gain of -7020.6 goes down to -7021; rounding up would overshoot the target.
  const float minusOne = static_cast<float>(std::pow(10.0, -1.0 / 20.0));
  const float minusThirty = static_cast<float>(std::pow(10.0, -30.0 / 20.0));
  const float minusSeven = static_cast<float>(std::pow(10.0, -7.0 / 20.0));
  for (const Case& c : {Case{"-1 dBFS", minusOne, 0, NormalizationResult::normalized},
                        Case{"-7 dBFS", minusSeven, 6000, NormalizationResult::normalized},
                        Case{"-30 dBFS", minusThirty, 24000, NormalizationResult::boostLimited},
                        Case{"+6 dBFS", 2.0f, -7021, NormalizationResult::normalized}}) {
    // The sine stays at a tenth of the peak, so one negative sample decides the result. A search
    // for the largest signed value would miss it.
    std::vector<float> samples = test::sine(4800, 48000, 100, 0.1f * c.peak);
    samples[1234] = -c.peak;
    SampleEditSettings edit;
    // Normalising replaces the gain rather than adding to it, so this old value must leave no
    // trace in the result.
    edit.gain = -12345;
    const NormalizationResult r = normalizeSound(audio(samples, 1), edit, 28, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NEAR(r.edit.gain, c.gain, 1) << c.what;
    EXPECT_LE(r.peak, 0.8912509381337456) << c.what;
    EXPECT_DOUBLE_EQ(r.peak, static_cast<float>(c.peak * std::pow(10.0, r.edit.gain / 20000.0))) << c.what;
  }
  // Silence keeps its gain.
  SampleEditSettings edit;
  edit.gain = 777;
  // No gain can lift zero to the target, so this case has a status of its own.
  const NormalizationResult silent = normalizeSound(audio(std::vector<float>(100, 0.0f), 1), edit, 28, std::nullopt);
  EXPECT_EQ(silent.status, NormalizationResult::silent);
  EXPECT_EQ(silent.edit.gain, 777);
  EXPECT_EQ(silent.peak, 0.0);
  // Only the trimmed, faded part counts.
  std::vector<float> loudOutside(1000, 0.1f);
  loudOutside[10] = 1.0f;
  SampleEditSettings trimmed;
  trimmed.trimStart = 100;
  // The 1.0 at frame 10 lies before the trim and would have given -1000. The remaining 0.1 is -20
  // dBFS and needs 19000, but 0.1f is slightly above 0.1, so rounding down gives 18999.
  EXPECT_EQ(normalizeSound(audio(loudOutside, 1), trimmed, 28, std::nullopt).edit.gain, 18999);
}

TEST(SoundNormalization, PeaksEitherSideOfMinusOneDecibelInFloat) {
  // -1 dBFS lies between two floats and rounds to the lower one. The float
  // below keeps gain 0; the float above needs the gain rounded down to
  // -0.001 dB, and the product rounded to float then lands below -1 dBFS.
  const double target = 0.8912509381337456;
  const float below = static_cast<float>(target);
  const float above = std::nextafter(below, 1.0f);
  // Both cases rest on these two neighbouring floats lying on opposite sides of the target, so
  // that is asserted first.
  ASSERT_LT(below, target);
  ASSERT_GT(above, target);
  struct Case {
    float peak;
    std::int32_t gain;
  };
  for (const Case c : {Case{below, 0}, Case{above, -1}}) {
    std::vector<float> samples(10, 0.0f);
    samples[3] = c.peak;
    const NormalizationResult r = normalizeSound(audio(samples, 1), SampleEditSettings{}, 28, std::nullopt);
    EXPECT_EQ(r.edit.gain, c.gain) << c.peak;
    EXPECT_LE(r.peak, target) << c.peak;
    EXPECT_EQ(r.status, NormalizationResult::normalized);
  }
}

TEST(SoundNormalization, RefusesGainBelowMinus96Decibels) {
  std::vector<float> samples(10, 0.0f);
  samples[0] = 1e5f; // +100 dBFS
  // Bringing +100 dBFS down to -1 takes -101 dB, which is past the limit.
  EXPECT_TRUE(test::throwsExactly<std::range_error>(
      [&] { normalizeSound(audio(samples, 1), SampleEditSettings{}, 28, std::nullopt); },
      "Normalizing this sound would require sample gain below -96 dB."));
  // The same loud samples with version 0 give the version error, so the version is checked before
  // the gain range.
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
      [&] { normalizeSound(audio(samples, 1), SampleEditSettings{}, 0, std::nullopt); },
      "Required renderer is unavailable; no compatible fallback exists"));
}

TEST(SoundNormalization, RenderedSoundsAreMeasuredAsBounced) {
  // An output trim of -12 dB halves the rendered peak twice: normalising
  // finds 12 dB more than the dry sound would need.
  std::vector<float> samples = test::sine(4800, 48000, 200, 0.25f);
  SampleEditSettings edit;
  // The sine peaks at 0.25, or -12.04 dBFS, so the dry sound needs about 11041 and this one about
  // 23041. That is still under the 24000 boost limit, which would otherwise hide the difference.
  edit.effects.outputGain = -12000;
  edit.gain = 5000;
  edit.reverse = true;
  const NormalizationResult r = normalizeSound(audio(samples, 1), edit, 28, std::nullopt);
  SampleEditSettings dry = edit;
  dry.effects.outputGain = 0;
  const NormalizationResult direct = normalizeSound(audio(samples, 1), dry, 28, std::nullopt);
  EXPECT_EQ(r.status, NormalizationResult::normalized);
  // Each gain is rounded on its own, hence the small tolerance.
  EXPECT_NEAR(r.edit.gain - direct.edit.gain, 12000, 2);
  // Normalising may change only the gain; the other settings come back as they went in.
  EXPECT_TRUE(r.edit.reverse);
  EXPECT_EQ(r.edit.effects.outputGain, -12000);
}

TEST(EditedWaveformPreview, PeaksEqualThePeaksOfTheBouncedSound) {
  const DecodedAudio source = audio(test::noise(20000, 11, 0.6f, 2), 2);
  SampleEditSettings plain;
  plain.trimStart = 500;
  plain.trimEnd = 19000;
  plain.reverse = true;
  plain.gain = -3000;
  SampleEditSettings faded = plain;
  faded.fadeIn = 700;
  faded.fadeOut = 900;
  SampleEditSettings effects = faded;
  effects.effects.reverbPercent = 40;
  effects.effects.lowPassHertz = 3000;
  SampleEditSettings stretched = plain;
  stretched.timePermille = 1700;
  SampleEditSettings effectsOnly = plain;
  effectsOnly.effects.delayPercent = 30;
  for (const auto& [what, edit] : {std::pair{"plain", plain}, std::pair{"faded", faded}, std::pair{"effects", effects},
                                   std::pair{"stretched", stretched}, std::pair{"effects, no fades", effectsOnly}}) {
    const DecodedAudio bounced = bounceLivePitchTime(source, edit, budget, 28, nullptr, std::nullopt);
    // Exact peaks require the preview to process the edit just as the bounce does and to split the
    // columns at the same frames. The five edits exercise this with and without fades, effects and
    // stretching.
    const EditedPeaks preview = renderWaveformEffectsPreview(source, edit, 333, budget, 28, nullptr, std::nullopt);
    EXPECT_EQ(preview.frames, bounced.frameCount()) << what;
    expectSamePeaks(preview.peaks, columnPeaks(bounced, 333), what);
  }
  // A bed rendered beforehand gives the same picture.
  const DecodedAudio bed = renderEffectsBed(source, effects, budget, nullptr, std::nullopt);
  expectSamePeaks(renderWaveformEffectsPreview(source, effects, 50, budget, 28, nullptr, std::nullopt, &bed).peaks,
                  renderWaveformEffectsPreview(source, effects, 50, budget, 28, nullptr, std::nullopt).peaks,
                  "given bed");
}

TEST(EditedWaveformPreview, ColumnsAndRefusals) {
  const DecodedAudio source = audio(test::noise(100, 2, 0.5f), 1);
  // Asking for 1000 columns from 100 frames gives 100, one for each frame, instead of padding with
  // empty columns.
  const EditedPeaks few =
      renderWaveformEffectsPreview(source, SampleEditSettings{}, 1000, budget, 28, nullptr, std::nullopt);
  EXPECT_EQ(few.frames, 100u);
  EXPECT_EQ(few.peaks.size(), 100u);
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
      [&] { renderWaveformEffectsPreview(source, SampleEditSettings{}, 0, budget, 28, nullptr, std::nullopt); },
      "Waveform peak count must be positive."));
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
      [&] { renderWaveformEffectsPreview(source, SampleEditSettings{}, 10, budget, 30, nullptr, std::nullopt); },
      "Required renderer is unavailable; no compatible fallback exists"));

  SampleEditSettings reverb;
  reverb.effects.reverbPercent = 20;
  // Two channels of four-byte samples for each bed frame: with reverb, this mono source gets a
  // stereo bed. As with the bounce, the exact figure passes and one byte less is refused.
  const std::uint64_t needed = 2 * bedFrameCount(source, reverb, std::nullopt) * 4;
  EXPECT_TRUE(test::throwsExactly<std::length_error>(
      [&] { renderWaveformEffectsPreview(source, reverb, 10, needed - 1, 28, nullptr, std::nullopt); },
      "Waveform effects exceed the available sound memory budget."));
  EXPECT_NO_THROW(renderWaveformEffectsPreview(source, reverb, 10, needed, 28, nullptr, std::nullopt));

  const DecodedAudio otherRate = audio(std::vector<float>(200, 0.1f), 2, 44100);
  const DecodedAudio mono = audio(std::vector<float>(100, 0.1f), 1);
  // Each bed breaks one requirement. The first is stereo but at 44100 instead of 48000; the second
  // has the right rate but is mono. The second matches the source's own layout, so a given bed is
  // held to the layout of the effects output, not of the source.
  for (const DecodedAudio* bed : {&otherRate, &mono})
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
        [&] { renderWaveformEffectsPreview(source, reverb, 10, budget, 28, nullptr, std::nullopt, bed); },
        "Waveform effects bed has a different sample rate or channel layout."));

  // The flag is already set when the call starts, so the preview must notice it and throw instead
  // of returning peaks.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(
      [&] { renderWaveformEffectsPreview(source, reverb, 10, budget, 28, &cancel, std::nullopt); },
      "Sample preparation cancelled."));
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), 0u);
}

} // namespace
} // namespace sorvane::engine
