/*
 * Tests loudness measurement of decoded sounds. The usual path is loudnessRegion, which validates
 * the renderer version, rate and trim and fixes the frame range, followed by measureLoudness or
 * measureMatchedPeak over that region with the same edit. Edits that change the sound beyond trim,
 * fades, reverse and gain go through renderForLoudness first, and its result is then measured with
 * a default edit so that nothing is applied twice. Expected values come from simple signals whose
 * level can be worked out by hand.
 */
#include "analysis/SoundLoudness.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvane::engine {
namespace {

using domain::SampleEditSettings;

DecodedAudio audioOf(std::uint32_t rate, std::uint16_t channels, std::vector<float> samples) {
  return DecodedAudio(rate, channels, std::move(samples));
}

LoudnessMeasurement measure(const DecodedAudio& audio, const SampleEditSettings& edit = {}) {
  const auto region = loudnessRegion(audio, edit, 1, std::nullopt);
  const auto measurement = measureLoudness(audio, edit, region, nullptr);
  // A fatal ASSERT cannot be used in a function that returns a value, so a missing result is
  // reported here and replaced by a default one.
  EXPECT_TRUE(measurement.has_value());
  return measurement.value_or(LoudnessMeasurement{});
}

TEST(SoundLoudnessTest, AFullScaleSineMeasuresZeroDecibelsAndFiftyMillisecondsMinusNine) {
  const auto second = audioOf(48000, 1, test::sine(48000, 48000, 1000, 1.0f));
  const auto full = measure(second);
  ASSERT_TRUE(full.loudness.has_value());
  EXPECT_NEAR(*full.loudness, 0.0, 0.05);
  EXPECT_NEAR(full.samplePeak, 1.0, 1e-6);

  const auto brief = audioOf(48000, 1, test::sine(2400, 48000, 1000, 1.0f));
  const auto short50 = measure(brief);
  ASSERT_TRUE(short50.loudness.has_value());
  // The 2400 frames are averaged over the 19200 padded ones, one eighth of the span, and 10 *
  // log10(1/8) = -9.03 dB.
  EXPECT_NEAR(*short50.loudness, -9.03, 0.05);
  EXPECT_EQ(short50.frames, 2400u);
  EXPECT_EQ(short50.paddedFrames, 19200u);

  // Mono counts as the same signal on two channels.
  const auto stereo = audioOf(48000, 2, test::sine(48000, 48000, 1000, 1.0f, 2));
  EXPECT_NEAR(*measure(stereo).loudness, *full.loudness, 1e-9);
}

TEST(SoundLoudnessTest, RegionsCoverWholeHundredMillisecondStepsAndAtLeastFour) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
    std::uint64_t steps;
    std::uint64_t padded;
  };
  // A step is a tenth of the rate, rounded up to whole steps with a minimum of four. At 44100 Hz,
  // 46305 / 4410 = 10.5 gives 11 steps, or 48510 frames; at 8000 Hz a single frame still gives 4 *
  // 800 = 3200. The last two cases sit on a step boundary and one frame past it.
  for (const auto& c : {Case{48000, 2400, 4, 19200}, Case{44100, 46305, 11, 48510}, Case{8000, 1, 4, 3200},
                        Case{48000, 48000, 10, 48000}, Case{48000, 48001, 11, 52800}}) {
    const auto audio = audioOf(c.rate, 1, std::vector<float>(c.frames, 0.1f));
    const auto region = loudnessRegion(audio, {}, 28, std::nullopt);
    EXPECT_EQ(region.frames, c.frames);
    EXPECT_EQ(region.endFrame, c.frames);
    EXPECT_EQ(region.steps, c.steps) << c.frames;
    EXPECT_EQ(region.paddedFrames, c.padded) << c.frames;
  }
  // The vector holds interleaved samples, so 20000 values on two channels make 10000 frames.
  const auto audio = audioOf(48000, 2, std::vector<float>(2 * 10000, 0.1f));
  SampleEditSettings trimmed;
  trimmed.trimStart = 1000;
  trimmed.trimEnd = 9000;
  const auto region = loudnessRegion(audio, trimmed, 1, std::nullopt);
  EXPECT_EQ(region.frames, 8000u);
  EXPECT_EQ(region.endFrame, 9000u);
}

TEST(SoundLoudnessTest, SilenceHasNoLoudness) {
  const auto silent = audioOf(44100, 2, std::vector<float>(2 * 44100, 0.0f));
  const auto m = measure(silent);
  EXPECT_EQ(m.samplePeak, 0.0);
  EXPECT_EQ(m.maxMeanSquare, 0.0);
  // The logarithm of a zero mean square has no finite value, so loudness is left empty instead of
  // reporting a number.
  EXPECT_FALSE(m.loudness.has_value());
}

TEST(SoundLoudnessTest, FadesFollowThePlayingOrderOfAReversedSound) {
  // Only the last source frame sounds.
  std::vector<float> samples(1000, 0.0f);
  samples[999] = 1.0f;
  const auto audio = audioOf(48000, 1, samples);
  // Returns both peaks, because the two measuring functions must agree on where the fades fall.
  const auto peakWith = [&](bool reverse, std::uint64_t fadeIn, std::uint64_t fadeOut) {
    SampleEditSettings edit;
    edit.reverse = reverse;
    edit.fadeIn = fadeIn;
    edit.fadeOut = fadeOut;
    const auto region = loudnessRegion(audio, edit, 1, std::nullopt);
    return std::pair(measureLoudness(audio, edit, region, nullptr)->samplePeak,
                     *measureMatchedPeak(audio, edit, region, 1.0f, nullptr));
  };
  // The fade covers source frames 0..99, far from the one that sounds.
  EXPECT_EQ(peakWith(false, 100, 0), std::pair(1.0, 1.0));
  EXPECT_EQ(peakWith(true, 100, 0), std::pair(0.0, 0.0)); // played first, fully faded
  // Reversed, the fade-out falls on source frames 99..0, which are played last, so frame 999 keeps
  // its level.
  EXPECT_EQ(peakWith(true, 0, 100), std::pair(1.0, 1.0));
  EXPECT_EQ(peakWith(false, 0, 100), std::pair(0.0, 0.0));
  // Fades never reach unity inside their range: the largest float below 1.
  std::vector<float> ones(1000, 1.0f);
  const auto flat = audioOf(48000, 1, ones);
  SampleEditSettings edit;
  edit.fadeIn = 999;
  const auto region = loudnessRegion(flat, edit, 1, std::nullopt);
  // A 999-frame fade over 1000 frames leaves the last one outside it at full level, so the peak is
  // still exactly 1.
  EXPECT_EQ(*measureMatchedPeak(flat, edit, region, 1.0f, nullptr), 1.0);
  edit.fadeOut = 999;
  // The fade-out now covers that last frame too, and the first lies in the fade-in, so no frame is
  // left at unity.
  EXPECT_LT(*measureMatchedPeak(flat, edit, region, 1.0f, nullptr), 1.0);
}

TEST(SoundLoudnessTest, MatchedPeakFollowsTheFloatPath) {
  const auto audio = audioOf(44100, 2, test::noise(44100, 7, 0.7f, 2));
  const auto region = loudnessRegion(audio, {}, 1, std::nullopt);
  const auto m = *measureLoudness(audio, {}, region, nullptr);
  // The matched peak is computed in float while samplePeak is a double, so the expected value is
  // rounded to float before the exact comparison.
  EXPECT_EQ(*measureMatchedPeak(audio, {}, region, 1.0f, nullptr),
            static_cast<double>(static_cast<float>(m.samplePeak)));
  const float half = 0.5f;
  EXPECT_EQ(*measureMatchedPeak(audio, {}, region, half, nullptr),
            static_cast<double>(static_cast<float>(m.samplePeak * 0.5)));
  // Huge gains stay inside the float range.
  const auto loud = audioOf(44100, 1, std::vector<float>(100, 4.0f));
  const auto loudRegion = loudnessRegion(loud, {}, 1, std::nullopt);
  // 4.0 * 3.0e38 = 1.2e39 is too large for a float; the result is the largest finite float, not
  // infinity.
  EXPECT_EQ(*measureMatchedPeak(loud, {}, loudRegion, 3.0e38f, nullptr), 3.4028234663852886e38);
}

TEST(SoundLoudnessTest, OnlyEditsBeyondTrimFadeReverseAndGainNeedRendering) {
  // Uses each kind of edit that can be applied while measuring. The variants below are copies with
  // one more setting, so a changed answer is due to that setting.
  SampleEditSettings plain;
  plain.trimStart = 5;
  plain.fadeIn = 10;
  plain.fadeOut = 10;
  plain.reverse = true;
  plain.gain = -6000;
  EXPECT_FALSE(needsLoudnessRender(plain));
  auto pitched = plain;
  // The smallest step away from no pitch change is already enough.
  pitched.pitchCents = 1;
  EXPECT_TRUE(needsLoudnessRender(pitched));
  auto timed = plain;
  timed.timePermille = 1001;
  EXPECT_TRUE(needsLoudnessRender(timed));
  auto reverb = plain;
  reverb.effects.reverbPercent = 10;
  EXPECT_TRUE(needsLoudnessRender(reverb));
  reverb.effects.reverbBypassed = true;
  EXPECT_FALSE(needsLoudnessRender(reverb));
  reverb.effects.reverbBypassed = false;
  reverb.effects.bypassed = true;
  EXPECT_FALSE(needsLoudnessRender(reverb));
  // The effects are still bypassed here, so this shows that the bypass covers the reverb but not
  // the shift.
  reverb.effects.shiftMilliseconds = 5;
  EXPECT_TRUE(needsLoudnessRender(reverb));
  auto equalized = plain;
  equalized.equalizer.bands[3].enabled = true;
  EXPECT_FALSE(needsLoudnessRender(equalized)); // a bell at 0 dB changes nothing
  equalized.equalizer.bands[3].gain = 1500;
  EXPECT_TRUE(needsLoudnessRender(equalized));
  equalized.equalizer.bypass = true;
  EXPECT_FALSE(needsLoudnessRender(equalized));
}

TEST(SoundLoudnessTest, RefusesRenderersRatesAndEditsThatDoNotFit) {
  const auto audio = audioOf(48000, 1, std::vector<float>(4800, 0.1f));
  // The versions just outside the accepted range; 1 and 28 are both accepted by other tests here.
  for (const std::uint32_t version : {0u, 29u})
    EXPECT_TRUE(
        test::throwsExactly<std::invalid_argument>([&] { loudnessRegion(audio, {}, version, std::nullopt); },
                                                   "Required renderer is unavailable; no compatible fallback exists"));
  for (const std::uint32_t rate : {7999u, 192001u})
    EXPECT_TRUE(test::throwsExactly<std::invalid_argument>(
        [&] { loudnessRegion(audioOf(rate, 1, std::vector<float>(100, 0.1f)), {}, 1, std::nullopt); },
        "Loudness analysis requires a native rate in [8000, 192000] Hz"));
  for (const std::uint32_t rate : {8000u, 192000u})
    EXPECT_NO_THROW(loudnessRegion(audioOf(rate, 1, std::vector<float>(100, 0.1f)), {}, 1, std::nullopt));
  SampleEditSettings tooLong;
  // One frame past the end of the 4800-frame source.
  tooLong.trimEnd = 4801;
  EXPECT_TRUE(test::throwsExactly<std::invalid_argument>([&] { loudnessRegion(audio, tooLong, 1, std::nullopt); },
                                                         "Sample edit trim range is outside the verified source"));
}

TEST(SoundLoudnessTest, RenderedSoundsAreMeasuredWithoutTheirEdit) {
  const auto audio = audioOf(48000, 1, test::sine(24000, 48000, 1000, 0.5f));
  SampleEditSettings pitched;
  pitched.pitchCents = 1;
  // The strong negative gain makes a mistake visible: had the render applied it, the peak check
  // below would fail.
  pitched.gain = -20000;
  pitched.fadeOut = 2000;
  const auto rendered = renderForLoudness(audio, pitched, 1, std::nullopt, nullptr);
  ASSERT_TRUE(rendered.has_value());
  const auto region = renderedLoudnessRegion(*rendered);
  EXPECT_EQ(region.frames, rendered->frameCount());
  EXPECT_EQ(region.endFrame, rendered->frameCount());
  // The region computed from the source and edit must predict the length that rendering really
  // produces.
  EXPECT_EQ(loudnessRegion(audio, pitched, 1, std::nullopt).frames, rendered->frameCount());
  // Rendered at unity gain, with the fade-out in it.
  const auto m = *measureLoudness(*rendered, {}, region, nullptr);
  EXPECT_GT(m.samplePeak, 0.45);
  const auto lastFrames = rendered->samples().last(10);
  for (const float v : lastFrames)
    EXPECT_LT(std::abs(v), 0.01f);
  // The flag is set before the call, so the render has to give up and return no audio.
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(renderForLoudness(audio, pitched, 1, std::nullopt, &cancel).has_value());
  // The version is also checked for an edit that needs rendering.
  EXPECT_THROW(loudnessRegion(audio, pitched, 29, std::nullopt), std::invalid_argument);
}

TEST(SoundLoudnessTest, CancellationGivesNothing) {
  const std::atomic<bool> cancel{true};
  const auto audio = audioOf(48000, 1, test::sine(48000, 48000, 440));
  // Finding the region takes no cancel flag; only the two measuring passes can be interrupted, and
  // they return an empty optional, not a partial result.
  const auto r = loudnessRegion(audio, {}, 1, std::nullopt);
  EXPECT_FALSE(measureLoudness(audio, {}, r, &cancel).has_value());
  EXPECT_FALSE(measureMatchedPeak(audio, {}, r, 1.0f, &cancel).has_value());
}

} // namespace
} // namespace sorvane::engine
