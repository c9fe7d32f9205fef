// Pulse evidence and its tests: steady-tone veto, phase-weighted flux,
// harmonic change, the onset grid and the complex flux test.
#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/ComplexFluxPulse.h"
#include "analysis/tempo/HarmonicChange.h"
#include "analysis/tempo/PhaseWeightedFlux.h"
#include "analysis/tempo/PulseEvidence.h"
#include "analysis/tempo/RegularPulse.h"
#include "analysis/tempo/SteadyTone.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "tests/analysis/TempoFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <numbers>
#include <tuple>

namespace sorvane::engine::tempo_detail {
namespace {

using namespace sorvane::test::tempo;

DetectionRange whole(const DecodedAudio& audio) {
  return {0, audio.frameCount()};
}

// Averages each run of `factor` frames into one value per channel. Frames left over at the end are
// dropped: 4 s at 48000 Hz with factor 6 give 32000 values.
std::vector<DecimatedFrame> decimate(const DecodedAudio& audio, std::uint64_t factor) {
  std::vector<DecimatedFrame> out(audio.frameCount() / factor);
  for (std::size_t w = 0; w < out.size(); ++w) {
    // Two slots, so the audio may have at most two channels.
    double sums[2] = {};
    for (std::uint64_t k = 0; k < factor; ++k)
      for (unsigned c = 0; c < audio.channelCount(); ++c)
        sums[c] += audio.sampleAt(w * factor + k, c);
    out[w].channel0 = static_cast<float>(sums[0] / static_cast<double>(factor));
    // Mono audio leaves the second channel at 0 and does not repeat the first.
    out[w].channel1 = audio.channelCount() == 2 ? static_cast<float>(sums[1] / static_cast<double>(factor)) : 0.0f;
  }
  return out;
}

// Works on a copy, so one fixture can serve several variants. The change must keep the length a
// multiple of the channel count.
std::shared_ptr<const DecodedAudio> withChange(const DecodedAudio& audio, auto change) {
  std::vector<float> v(audio.samples().begin(), audio.samples().end());
  change(v);
  return audioOf(audio.sampleRate(), audio.channelCount(), std::move(v));
}

TEST(TempoSteadyTone, ExactTonesAreSteadyAndAnythingElseIsNot) {
  // The constant 0.1 makes sure that a tone is not required to swing around zero.
  const auto one = tone(48000, 2.0, {440.0}, 0.1);
  EXPECT_TRUE(isSteadyToneRange(*one, whole(*one), nullptr));
  // Two tones whose waveform is lopsided, so the middle of its range is not
  // its mean, at several lengths and offsets.
  for (const auto& [seconds, frequencies, offset] : {std::tuple{2.0, std::vector{440.0, 663.0}, 0.0},
                                                     {5.0, std::vector{440.0, 550.0}, 0.02},
                                                     {1.0, std::vector{100.0, 101.0}, -0.1},
                                                     {3.0, std::vector{60.0, 5000.0}, 0.0}}) {
    SCOPED_TRACE(frequencies[1]);
    const auto two = tone(44100, seconds, frequencies, offset);
    EXPECT_TRUE(isSteadyToneRange(*two, whole(*two), nullptr));
  }
  // Rounding to 16-bit steps moves a sample by at most about 0.000015, and even that must count as
  // not exact.
  const auto quantised = withChange(*one, [](std::vector<float>& v) {
    for (float& x : v)
      x = std::round(x * 32767.0f) / 32767.0f;
  });
  // A single altered sample out of 96000 is enough to refuse the tone.
  const auto clicked = withChange(*one, [](std::vector<float>& v) { v[30000] += 0.2f; });
  const auto noisy = withChange(*one, [](std::vector<float>& v) {
    // Same rate and length as the tone, so the index fits both. The scaled noise stays within
    // 0.000005 of zero.
    const auto n = samplesOf(whiteNoise(48000, 2.0));
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] += 1e-5f * n[i];
  });
  // Takes the offset away before scaling and puts it back after, so only the tone's amplitude
  // falls, to 80 % at the end, while its mean stays at 0.1.
  const auto fading = withChange(*one, [](std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<float>((v[i] - 0.1) * (1.0 - 0.2 * static_cast<double>(i) / v.size()) + 0.1);
  });
  for (const auto& audio : {quantised, clicked, noisy, fading})
    EXPECT_FALSE(isSteadyToneRange(*audio, whole(*audio), nullptr));
  // A silent channel beside a tone is constant and passes; more than 36 s never does.
  const auto stereo = withChange(*tone(48000, 2.0, {440.0}, 0.0, 2), [](std::vector<float>& v) {
    // Odd positions hold the second channel in interleaved stereo.
    for (std::size_t i = 1; i < v.size(); i += 2)
      v[i] = 0.0f;
  });
  EXPECT_TRUE(isSteadyToneRange(*stereo, whole(*stereo), nullptr));
  // One second above the limit; the low rate keeps it at 296000 frames.
  const auto longTone = tone(8000, 37.0, {440.0});
  EXPECT_FALSE(isSteadyToneRange(*longTone, whole(*longTone), nullptr));
}

// Partials of amplitude, frequency and phase over a constant, rounded to
// floats.
std::shared_ptr<const DecodedAudio> partials(std::uint32_t rate, double seconds,
                                             std::vector<std::array<double, 3>> tones, double offset) {
  std::vector<float> v(framesOf(rate, seconds));
  for (std::size_t i = 0; i < v.size(); ++i) {
    double x = offset;
    for (const auto& [amplitude, frequency, phase] : tones)
      x += amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase);
    v[i] = static_cast<float>(x);
  }
  return audioOf(rate, 1, std::move(v));
}

TEST(TempoSteadyTone, OneToneAtAnyOffsetAndTwoTonesAreSteady) {
  // The middle of a sampled tone's range misses its offset by up to a
  // fraction of the amplitude, more so at high frequencies.
  struct Single {
    double amplitude, offset, frequency, phase;
  };
  // The frequencies run from 30 Hz, 15 cycles in this half second, to 21000 Hz, with only 2.1
  // samples per cycle, where few samples fall near a crest. Amplitude and offset together stay
  // below 1.
  const Single singles[] = {{0.5, 0.3, 17000.0, 0.0},   {0.5, -0.2, 440.0, 0.0},   {0.5, -0.2, 3000.0, 0.0},
                            {0.99, 0.0, 3000.0, 0.0},   {0.99, 0.0, 17000.0, 0.0}, {0.5, 0.3, 17000.0, 0.7},
                            {0.5, -0.2, 440.0, 0.7},    {0.5, -0.2, 3000.0, 0.7},  {0.99, 0.0, 1000.0, 0.0},
                            {0.5, 0.0, 30.0, 0.0},      {0.5, 0.3, 55.0, 0.7},     {0.5, 0.3, 440.0, 0.0},
                            {0.1, 0.0, 3000.0, 0.0},    {0.1, 0.3, 10000.0, 0.0},  {0.1, -0.2, 21000.0, 0.0},
                            {0.5, 0.005, 10000.0, 0.0}, {0.1, -0.2, 55.0, 0.7},    {0.99, 0.005, 3000.0, 0.0}};
  for (const auto& t : singles) {
    SCOPED_TRACE(testing::Message() << t.amplitude << " " << t.offset << " " << t.frequency << " " << t.phase);
    const auto audio = partials(44100, 0.5, {{t.amplitude, t.frequency, t.phase}}, t.offset);
    EXPECT_TRUE(isSteadyToneRange(*audio, whole(*audio), nullptr));
  }
  struct Pair {
    double first, second, offset;
  };
  // Close pairs are the hard ones: 100 and 101 Hz go through only half a beat cycle in 0.5 s, so
  // the level drifts like a fade, yet the sum is still two exact tones.
  const Pair pairs[] = {{440.0, 663.0, 0.0},    {440.0, 550.0, 0.02},   {100.0, 101.0, -0.1}, {60.0, 5000.0, 0.3},
                        {3000.0, 17000.0, 0.0}, {1000.0, 1500.0, -0.2}, {55.0, 57.0, 0.1}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::Message() << p.first << " + " << p.second << " " << p.offset);
    const auto audio = partials(44100, 0.5, {{0.4, p.first, 0.0}, {0.15, p.second, 0.3}}, p.offset);
    EXPECT_TRUE(isSteadyToneRange(*audio, whole(*audio), nullptr));
  }
}

TEST(TempoSteadyTone, LeadingSilenceNeedsItsOwnTest) {
  // Only the first 10000 frames, about 0.23 s, are overwritten; the samples after them keep their
  // values.
  const auto audio = withChange(*tone(44100, 2.0, {300.0}), [](std::vector<float>& v) {
    std::fill(v.begin(), v.begin() + 10000, 0.0f);
    // The tone restarts after the silence, so its phase is not the same.
  });
  EXPECT_FALSE(isSteadyToneRange(*audio, whole(*audio), nullptr));
  EXPECT_TRUE(isSteadyToneAfterSilence(*audio, whole(*audio), nullptr));
  const auto plain = tone(44100, 2.0, {300.0}, 0.05);
  // The second test also refuses a tone that has no silence before it, so the two do not stand in
  // for each other.
  EXPECT_FALSE(isSteadyToneAfterSilence(*plain, whole(*plain), nullptr));
}

TEST(TempoSteadyTone, SolverRefusesASingularSystem) {
  // Each row holds the coefficients and then the right-hand side. The second row is twice the
  // first, so the equations agree but have no single solution, and the solver must report that.
  double m[7][8] = {{1, 2, 3}, {2, 4, 6}};
  double x[7];
  EXPECT_FALSE(solveLinearSystem(m, 2, x));
  // Stands for 2x + y = 5 and x + 3y = 10, solved by x = 1 and y = 3.
  double good[7][8] = {{2, 1, 5}, {1, 3, 10}};
  ASSERT_TRUE(solveLinearSystem(good, 2, x));
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 3.0, 1e-12);
}

TEST(TempoPhaseWeightedFlux, StartsAtZeroAndStaysQuietOnATone) {
  // The drums set the scale for the tone below, so the limit is relative and does not depend on
  // how the flux is scaled.
  const auto drums = decimate(*drumLoop(48000, 120, 4.0), 6);
  std::vector<double> companion;
  const auto flux = phaseWeightedFlux(drums, 6, 240, 1, nullptr, false, &companion);
  ASSERT_GT(flux.size(), 700u);
  EXPECT_EQ(companion.size(), flux.size());
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(flux[k], 0.0);
  const double drumPeak = *std::max_element(flux.begin(), flux.end());
  const auto steady = decimate(*tone(48000, 4.0, {440.0}), 6);
  const auto toneFlux = phaseWeightedFlux(steady, 6, 240, 1, nullptr, true, nullptr);
  // Leaves out the first 10 values, where the tone's own start could show, and allows the rest 1 %
  // of the drum peak.
  EXPECT_LT(*std::max_element(toneFlux.begin() + 10, toneFlux.end()), 0.01 * drumPeak);
  // One frame under the needed 512. The companion still holds the drum values here, so the call
  // has to clear it as well as return nothing.
  EXPECT_TRUE(phaseWeightedFlux(std::vector<DecimatedFrame>(511), 6, 240, 1, nullptr, false, &companion).empty());
  EXPECT_TRUE(companion.empty());
}

TEST(TempoHarmonicChange, ChordChangesMakeSeparatedPeaksOnTheBeat) {
  // A chord lasts 0.6 s at 100 BPM, and the crossfades keep its changes from being attacks, so the
  // peaks must come from harmony.
  const auto audio = chordChanges(44100, 100, 8.0);
  const auto frames = decimate(*audio, 5);
  std::vector<double> curve;
  const double second = measureHarmonicChange(frames, 44100, 5, 1, nullptr, curve);
  ASSERT_GT(curve.size(), 400u);
  // The outermost 24 values at both ends are held at zero, so the edges cannot pass for a change.
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(curve[i], 0.0);
    EXPECT_EQ(curve[curve.size() - 1 - i], 0.0);
  }
  EXPECT_GT(second, 0.1);
  // The curve runs at 64 values per second, so a beat at 100 BPM is 38.4 values.
  EXPECT_TRUE(harmonicChangeOnBeatGrid(curve, 64.0, 100.0, nullptr));
  // Too short: no curve at all.
  std::vector<double> untouched;
  EXPECT_EQ(measureHarmonicChange(std::span(frames).first(4095), 44100, 5, 1, nullptr, untouched), 0.0);
  EXPECT_TRUE(untouched.empty());
}

TEST(TempoHarmonicChange, TheGridNeedsFourSpreadPeaks) {
  // Ten seconds at 64 values per second. The spacing of 38 is 0.594 s, about 101 BPM, close enough
  // to the 100 asked for.
  std::vector<double> curve(640, 0.0);
  for (std::size_t i : {100, 138, 176}) // three peaks 0.6 s apart
    curve[i] = 0.8;
  EXPECT_FALSE(harmonicChangeOnBeatGrid(curve, 64.0, 100.0, nullptr));
  // Runs from 100 to 214, only 114 of 640 values, so the count is now met and the spread alone
  // decides.
  curve[214] = 0.8; // four, but clustered in a quarter of the curve
  EXPECT_FALSE(harmonicChangeOnBeatGrid(curve, 64.0, 100.0, nullptr));
  // Continues the same spacing from 214 and brings the total to 14 peaks, the last at 594.
  for (std::size_t i = 252; i < 600; i += 38)
    curve[i] = 0.8;
  EXPECT_TRUE(harmonicChangeOnBeatGrid(curve, 64.0, 100.0, nullptr));
}

TEST(TempoRegularPulse, FindsAPulseWithinTheTempoSteps) {
  // Clicks at 119.5 BPM in a 10 s envelope at 200 values per second.
  std::vector<double> envelope(2000, 0.0);
  // The period is 100.4 values against 100 for 120 BPM. Over the 20 clicks that adds up to about 8
  // values, or 40 ms, which the search has to absorb.
  for (double p = 20.0; p < 2000.0; p += 60.0 * 200.0 / 119.5)
    envelope[static_cast<std::size_t>(p)] = 1.0;
  for (const bool strict : {false, true}) {
    EXPECT_TRUE(hasRegularPulse(envelope, 200.0, 120.0, nullptr, strict));
    EXPECT_FALSE(hasRegularPulse(envelope, 200.0, 97.0, nullptr, strict));
  }
  EXPECT_FALSE(hasRegularPulse(std::vector<double>(4, 1.0), 200.0, 120.0, nullptr, false));
  // NaN compares false with everything, so it needs a check of its own to be turned away.
  EXPECT_FALSE(hasRegularPulse(envelope, 200.0, std::nan(""), nullptr, false));
}

TEST(TempoPulseEvidence, LocalExcessAndPhaseContrast) {
  // A flat envelope has no excess in its middle, but both ends stay above zero; code that reads
  // the result must expect that.
  const auto excess = positiveLocalExcess(std::vector<double>(200, 1.0));
  EXPECT_GT(excess.front(), 0.0);
  EXPECT_EQ(excess[100], 0.0);
  EXPECT_GT(excess.back(), 0.0);
  EXPECT_TRUE(positiveLocalExcess({}).empty());
  // Periods outside 8 values .. a third of the envelope give 0.
  EXPECT_EQ(pulsePhaseContrast(std::vector<double>(20, 1.0), 200.0, 120.0, nullptr), 0.0);
}

TEST(TempoPulseEvidence, DrumsAndClicksPulseAtTheirTempo) {
  struct Case {
    std::uint32_t rate;
    double bpm;
    bool noise;
  };
  for (const Case& c : {Case{44100, 120, false}, Case{48000, 90, true}, Case{96000, 174, false}}) {
    SCOPED_TRACE(c.bpm);
    const auto audio = burstTrain(c.rate, c.bpm, 6.0, c.noise);
    IndependentPulseAnalysis record;
    EXPECT_TRUE(pulseEvidence(*audio, whole(*audio), c.bpm, nullptr, &record));
    // The record is optional, but when one is given the steady-tone verdict is stored in it, also
    // when that verdict is no.
    EXPECT_TRUE(record.steadyTone.has_value());
    EXPECT_FALSE(*record.steadyTone);
  }
  // The swing moves the off-beats about 47 ms late; the beats themselves stay even and must still
  // be found.
  const auto drums = drumLoop(44100, 128, 6.0, 0.2);
  EXPECT_TRUE(pulseEvidence(*drums, whole(*drums), 128.0, nullptr, nullptr));
}

TEST(TempoPulseEvidence, TonesSilenceAndNoiseShowNoPulse) {
  const auto sine = tone(44100, 5.0, {440.0, 550.0});
  const auto silence = audioOf(44100, 1, std::vector<float>(44100 * 3, 0.0f));
  const auto noise = whiteNoise(44100, 5.0);
  for (const auto& audio : {sine, silence, noise})
    for (double bpm : {90.0, 120.0})
      EXPECT_FALSE(pulseEvidence(*audio, whole(*audio), bpm, nullptr, nullptr));
  // The same tone after digital silence is vetoed too; with a click train it is not.
  const auto late = withChange(*sine, [](std::vector<float>& v) { std::fill(v.begin(), v.begin() + 4410, 0.0f); });
  IndependentPulseAnalysis record;
  EXPECT_FALSE(pulseEvidence(*late, whole(*late), 120.0, nullptr, &record));
  // The default is the failing answer, so a verdict that was never stored fails too. The check on
  // `withClicks` below uses the opposite default for the same reason.
  EXPECT_TRUE(record.steadyTone.value_or(false));
  // Same rate and length as the sine, so both have 220500 samples and one index serves both.
  const auto clicks = samplesOf(burstTrain(44100, 120, 5.0, true));
  const auto clicked = withChange(*sine, [&](std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] += clicks[i];
  });
  IndependentPulseAnalysis withClicks;
  EXPECT_TRUE(pulseEvidence(*clicked, whole(*clicked), 120.0, nullptr, &withClicks));
  EXPECT_FALSE(withClicks.steadyTone.value_or(true));
}

TEST(TempoPulseEvidence, TheRecordIsReusedForItsRangeAndResetForAnother) {
  const auto audio = drumLoop(44100, 100, 6.0);
  IndependentPulseAnalysis record;
  // The return value does not matter here; the call is made to fill the record.
  pulseEvidence(*audio, whole(*audio), 100.0, nullptr, &record);
  ASSERT_TRUE(record.fullBandFlux.has_value());
  // Remembers where the flux is stored. A second tempo over the same range has to leave that
  // buffer in place, since the flux does not depend on the tempo.
  const double* first = record.fullBandFlux->data();
  pulseEvidence(*audio, whole(*audio), 133.0, nullptr, &record);
  EXPECT_EQ(record.fullBandFlux->data(), first); // not recomputed
  // Starts at the same frame and differs only in its end, so comparing starts would not be enough
  // to notice a new range.
  const DetectionRange other{0, audio->frameCount() / 2};
  pulseEvidence(*audio, other, 100.0, nullptr, &record);
  EXPECT_EQ(record.range->endFrame, other.endFrame);
  // Holds if no harmonic change is stored or if its peak is 0.
  EXPECT_EQ(record.harmonicChange.has_value() && record.harmonicChangePeak > 0.0, false);
}

TEST(TempoComplexFlux, BandsAndGates) {
  const auto bands = quarterToneBands();
  ASSERT_EQ(bands.size(), 140u);
  EXPECT_EQ(bands.front().firstBin, 2u - 0u);
  for (const auto& band : bands) {
    double sum = 0.0;
    // Weights that add up to 1 make each band a weighted mean, so a wide band does not count for
    // more than a narrow one.
    for (double w : band.weights)
      sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  // A flat pattern of 39 values is refused.
  EXPECT_FALSE(fluxPatternRepeats(std::vector<double>(39, 1.0), 120.0, nullptr));
  const auto audio = burstTrain(48000, 120, 4.0, true);
  EXPECT_FALSE(hasComplexFluxPulse(*audio, whole(*audio), std::nan(""), nullptr, nullptr));
  // An empty range gives no pulse.
  EXPECT_FALSE(hasComplexFluxPulse(*audio, {10, 10}, 120.0, nullptr, nullptr));
}

TEST(TempoComplexFlux, FindsThePulseAtAnyRateAndCachesItsEnvelope) {
  // At 200 values per second a step is 240 frames at 48000 Hz but 220.5 at 44100 Hz, so the second
  // rate covers steps that are not whole.
  for (const std::uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const auto audio = burstTrain(rate, 120, 6.0, true);
    IndependentPulseAnalysis record;
    EXPECT_TRUE(hasComplexFluxPulse(*audio, whole(*audio), 120.0, nullptr, &record));
    ASSERT_TRUE(record.complexFlux.has_value());
    // 1200 values at either sample rate.
    EXPECT_EQ(record.complexFlux->size(), static_cast<std::size_t>(std::ceil(6.0 * 200.0)));
    const double* envelope = record.complexFlux->data();
    // A wrong tempo is refused from the same stored envelope, which shows that the tempo is
    // applied after the envelope is built.
    EXPECT_FALSE(hasComplexFluxPulse(*audio, whole(*audio), 97.0, nullptr, &record));
    EXPECT_EQ(record.complexFlux->data(), envelope);
  }
}

TEST(TempoPulseEvidence, CancellationReleasesEveryReservation) {
  const auto audio = drumLoop(48000, 120, 6.0);
  // Read before the calls and compared afterwards, not with 0, since the count is static and other
  // holders may add to it.
  const std::uint64_t before = AudioProcessingMemory::reservedBytes();
  // Already set when the calls begin, so both must give up and still return whatever they had
  // reserved.
  const std::atomic<bool> cancelled{true};
  EXPECT_FALSE(pulseEvidence(*audio, whole(*audio), 120.0, &cancelled, nullptr));
  EXPECT_FALSE(hasComplexFluxPulse(*audio, whole(*audio), 120.0, &cancelled, nullptr));
  EXPECT_EQ(AudioProcessingMemory::reservedBytes(), before);
}

} // namespace
} // namespace sorvane::engine::tempo_detail
