// What the own stretcher must sound like, measured through the Signalsmith
// voice: pitch and level of steady tones, durations, and attack positions.
#include "engine/ElasticPlayback.h"

#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace sorvane::engine {
namespace {

using domain::StretchEngine;

// Plays the started voice to its end and keeps the left channel, so the measurements below speak
// for that side alone.
std::vector<float> renderLeft(ElasticPlayback& e) {
  std::vector<float> out;
  float l, r;
  while (e.renderFrame(l, r))
    out.push_back(l);
  return out;
}

// Frequency from interpolated rising zero crossings over [from, to).
double measuredFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Places the crossing between the two samples by a straight line: -0.1 followed by 0.3
      // crosses 0.1 / 0.4 = 0.25 of a frame after the first.
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0)
        first = at;
      last = at;
      ++crossings;
    }
  // n crossings enclose n - 1 periods: 5 crossings over 400 frames at 48 kHz give 4 * 48000 / 400
  // = 480 Hz. Fewer than two give 0, which fails the comparisons below.
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  // The range must not be empty, since the sum is divided by its length.
  for (std::size_t i = from; i < to; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(StretchQuality, ShiftedSinesKeepTheirLevelAtTheShiftedFrequency) {
  struct Case {
    double frequency, semitones;
    unsigned channels;
  } cases[] = {{440.0, 7.0, 2}, {440.0, -12.0, 2}, {1234.5, 7.0, 1}, {2000.0, -12.0, 1}, {150.0, 7.0, 2}};
  const std::uint32_t rate = 48000;
  const std::size_t frames = 2 * rate;
  for (const auto& c : cases) {
    const auto source =
        std::make_shared<const DecodedAudio>(rate, c.channels, test::sine(frames, rate, c.frequency, 0.5f, c.channels));
    ElasticPlayback e(rate, StretchEngine::Signalsmith);
    e.start(*source, 0, frames, false, c.semitones, 1.0, 0.0, nullptr);
    const auto out = renderLeft(e);
    // This is an ASSERT because the measurements below index the output up to a position worked
    // out from the source length.
    ASSERT_NEAR(static_cast<double>(out.size()), frames, 2.0);
    // Away from the ends, where the windows see the edges of the sound.
    const std::size_t from = rate / 4, to = frames - rate / 4;
    // Seven semitones up multiply by about 1.498, so 440 Hz becomes about 659.3 Hz, and twelve
    // down halve it to 220 Hz. The 0.5 percent allowed is under 9 cents.
    const double expected = c.frequency * std::exp2(c.semitones / 12.0);
    EXPECT_NEAR(measuredFrequency(out, from, to, rate), expected, expected * 0.005)
        << c.frequency << " " << c.semitones;
    // A sine of amplitude 0.5 has an RMS of about 0.354, which counts as 0 dB here. One decibel
    // allows roughly 0.89 to 1.12 times that.
    const double levelDb = 20.0 * std::log10(rms(out, from, to) / (0.5 / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(levelDb), 1.0) << c.frequency << " " << c.semitones;
  }
}

TEST(StretchQuality, TimeRatioChangesTheLengthAndKeepsTheFrequency) {
  const std::uint32_t rate = 48000;
  const std::size_t frames = rate;
  const auto source = std::make_shared<const DecodedAudio>(rate, 2, test::sine(frames, rate, 523.25, 0.5f, 2));
  for (double ratio : {1.5, 0.75}) {
    ElasticPlayback e(rate, StretchEngine::Signalsmith);
    e.start(*source, 0, frames, false, 0.0, ratio, 0.0, nullptr);
    // Read before rendering, while the whole sound is still to come, so it can be compared with
    // the number of frames given.
    const auto pending = e.pendingFrames();
    const auto out = renderLeft(e);
    EXPECT_EQ(out.size(), pending);
    // The ratio multiplies the length: 48000 frames become 72000 at 1.5 and 36000 at 0.75. The
    // shorter result still leaves 12000 frames to measure between the two margins.
    EXPECT_NEAR(static_cast<double>(out.size()), ratio * frames, 2.0) << ratio;
    const std::size_t from = rate / 4, to = out.size() - rate / 4;
    EXPECT_NEAR(measuredFrequency(out, from, to, rate), 523.25, 523.25 * 0.005) << ratio;
    const double levelDb = 20.0 * std::log10(rms(out, from, to) / (0.5 / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(levelDb), 1.0) << ratio;
  }
}

TEST(StretchQuality, ASourceAtAnotherRateKeepsItsPitchAndDuration) {
  const std::uint32_t sourceRate = 44100, outputRate = 48000;
  const std::size_t frames = sourceRate;
  const auto source =
      std::make_shared<const DecodedAudio>(sourceRate, 2, test::sine(frames, sourceRate, 440.0, 0.5f, 2));
  ElasticPlayback e(outputRate, StretchEngine::Signalsmith);
  e.start(*source, 0, frames, false, 0.0, 1.0, 0.0, nullptr);
  // Makes sure the voice does not take its direct path, so that the rate conversion is what gets
  // measured.
  ASSERT_FALSE(e.signalsmith()->direct());
  const auto out = renderLeft(e);
  EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(frames) * outputRate / sourceRate, 2.0);
  const std::size_t from = outputRate / 4, to = out.size() - outputRate / 4;
  // Source frames played at the output rate without conversion would sound at 440 * 48000 / 44100,
  // about 479 Hz, far outside this limit.
  EXPECT_NEAR(measuredFrequency(out, from, to, outputRate), 440.0, 440.0 * 0.005);
  EXPECT_LT(std::fabs(20.0 * std::log10(rms(out, from, to) / (0.5 / std::sqrt(2.0)))), 1.0);
}

TEST(StretchQuality, ClicksStayInPlaceThroughAPitchShift) {
  const std::uint32_t rate = 48000;
  const std::size_t frames = rate * 3 / 2;
  std::vector<std::size_t> places;
  // The margin of 4800 frames at both ends keeps the search windows below, up to 2400 frames each
  // way, inside the output.
  for (std::size_t p = 4800; p < frames - 4800; p += 9600)
    places.push_back(p + (places.size() * 173) % 700); // off the frame grid in different ways
  const auto source = std::make_shared<const DecodedAudio>(rate, 2, test::clicks(frames, places, 0.9f, 2));
  ElasticPlayback e(rate, StretchEngine::Signalsmith);
  e.start(*source, 0, frames, false, 5.0, 1.0, 0.0, nullptr);
  const auto out = renderLeft(e);
  ASSERT_NEAR(static_cast<double>(out.size()), frames, 2.0);
  // 2 ms, which is 96 frames at 48 kHz.
  const auto tolerance = static_cast<std::ptrdiff_t>(rate * 2 / 1000);
  for (std::size_t place : places) {
    // The loudest moment (energy over 0.5 ms) within 20 ms of the click.
    std::ptrdiff_t best = -1;
    double bestEnergy = 0.0;
    // The energy is summed over 25 frames around i, so a click spread over a few samples still has
    // one clear peak. If the output were silent, best would stay -1 and the distance check would
    // fail.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(place) - 960; i < static_cast<std::ptrdiff_t>(place) + 960;
         ++i) {
      double energy = 0.0;
      for (std::ptrdiff_t k = i - 12; k <= i + 12; ++k)
        energy += static_cast<double>(out[static_cast<std::size_t>(k)]) * out[static_cast<std::size_t>(k)];
      if (energy > bestEnergy) {
        bestEnergy = energy;
        best = i;
      }
    }
    EXPECT_LE(std::labs(best - static_cast<std::ptrdiff_t>(place)), tolerance) << place;
    // Sharp, not smeared: most of the click's energy near its place.
    double near = 0.0, all = 0.0;
    // Looks 50 ms to each side. Neighbouring clicks are over 9000 frames apart, so their energy
    // stays out of the total.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(place) - 2400; i < static_cast<std::ptrdiff_t>(place) + 2400;
         ++i) {
      const double v = static_cast<double>(out[static_cast<std::size_t>(i)]) * out[static_cast<std::size_t>(i)];
      all += v;
      if (std::labs(i - static_cast<std::ptrdiff_t>(place)) <= tolerance)
        near += v;
    }
    EXPECT_GT(near, 0.5 * all) << place;
  }
}

} // namespace
} // namespace sorvane::engine
