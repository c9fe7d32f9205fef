// The live equalizer against a plain frame-by-frame rendering of the same
// settings, written with scalar sections and full redesigns, so that any
// restructuring of the fast path must keep every output bit.

#include "edit/EqualizerResponseEvaluation.h"
#include "edit/LiveEqualizer.h"
#include "platform/Rounding.h"
#include "tests/edit/EqualizerTestBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace sorvane::engine {
namespace {

struct ReferenceBand {
  const domain::SampleEqualizerBand* band = nullptr;
  BandCascade cascade;
  CascadeState state;
  bool dynamic = false;
  BiquadCoefficients detector;
  std::array<double, 4> s1{}, s2{}; // left re, left im, right re, right im
  std::array<BiquadCoefficients, maxBandSections> increments{};
  double attack = 0.0, release = 0.0, envelope = 0.0, amount = 0.0;
  std::uint32_t interval = 0, countdown = 0;
};

double flush(double v) {
  return std::fabs(v) < 1e-100 ? 0.0 : v;
}

double section(const BiquadCoefficients& c, double& s1, double& s2, double x) {
  const double y = c.b0 * x + s1;
  s1 = flush(c.b1 * x - c.a1 * y + s2);
  s2 = flush(c.b2 * x - c.a2 * y);
  return y;
}

double cascade(ReferenceBand& b, std::size_t slot, double x) {
  for (std::size_t k = 0; k < b.cascade.count; ++k)
    x = section(b.cascade.sections[k], b.state.s1(k, slot), b.state.s2(k, slot), x);
  return x;
}

void addIncrements(ReferenceBand& b) {
  for (std::size_t k = 0; k < b.cascade.count; ++k) {
    BiquadCoefficients& c = b.cascade.sections[k];
    const BiquadCoefficients& d = b.increments[k];
    c.b0 += d.b0;
    c.b1 += d.b1;
    c.b2 += d.b2;
    c.a1 += d.a1;
    c.a2 += d.a2;
  }
}

void updateDynamics(ReferenceBand& b, AnalyticPair left, AnalyticPair right, double rate) {
  if (b.band->channel == 1)
    right = left;
  else if (b.band->channel == 2)
    left = right;
  else if (b.band->channel == 3)
    left = right = {(left.first + right.first) / 2.0, (left.second + right.second) / 2.0};
  else if (b.band->channel == 4)
    left = right = {(left.first - right.first) / 2.0, (left.second - right.second) / 2.0};
  const double lr = section(b.detector, b.s1[0], b.s2[0], left.first);
  const double li = section(b.detector, b.s1[1], b.s2[1], left.second);
  const double rr = section(b.detector, b.s1[2], b.s2[2], right.first);
  const double ri = section(b.detector, b.s1[3], b.s2[3], right.second);
  const double power = 0.5 * std::max(lr * lr + li * li, rr * rr + ri * ri);
  const double c = power > b.envelope ? b.attack : b.release;
  b.envelope = flush((1.0 - c) * power + c * b.envelope);
  if (b.countdown == 0) {
    b.countdown = b.interval;
    const double over =
        10.0 * std::log10(std::max(b.envelope, 1e-30)) - static_cast<double>(b.band->threshold) / 1000.0;
    b.amount = std::min(dynamicReductionDb(over) / std::fabs(static_cast<double>(b.band->range) / 1000.0), 1.0);
    const BandCascade target = designBandCascade(*b.band, rate, b.amount);
    const double steps = static_cast<double>(b.interval);
    for (std::size_t k = 0; k < b.cascade.count; ++k) {
      const BiquadCoefficients& t = target.sections[k];
      const BiquadCoefficients& n = b.cascade.sections[k];
      b.increments[k] = {(t.b0 - n.b0) / steps, (t.b1 - n.b1) / steps, (t.b2 - n.b2) / steps, (t.a1 - n.a1) / steps,
                         (t.a2 - n.a2) / steps};
    }
  }
  --b.countdown;
  addIncrements(b);
}

// Renders the settings frame by frame; both vectors are changed in place.
void renderReference(const domain::SampleEqualizerSettings& settings, std::uint32_t sampleRate, std::uint16_t channels,
                     std::vector<float>& left, std::vector<float>& right) {
  const double rate = static_cast<double>(sampleRate);
  const bool stereo = settings.outputChannels(channels) == 2;
  std::vector<ReferenceBand> bands;
  for (const domain::SampleEqualizerBand& band : settings.bands) {
    if (!band.isEffective())
      continue;
    ReferenceBand& b = bands.emplace_back();
    b.band = &band;
    b.cascade = designBandCascade(band, rate, 0.0);
    b.dynamic = band.isDynamicCapable();
    if (!b.dynamic)
      continue;
    const double f = std::clamp(static_cast<double>(band.frequency), 1.0, 0.495 * rate);
    if (band.shape == 1)
      b.detector = designBiquad(biquadLowPass, f, 0.0, std::sqrt(0.5), rate);
    else if (band.shape == 2)
      b.detector = designBiquad(biquadHighPass, f, 0.0, std::sqrt(0.5), rate);
    else
      b.detector = designBiquad(biquadBandPass, f, 0.0, std::clamp(band.q / 1000.0, 0.25, 12.0), rate);
    b.attack = std::exp(-1000.0 / (static_cast<double>(band.attack) * rate));
    b.release = std::exp(-1000.0 / (static_cast<double>(band.release) * rate));
    b.interval = static_cast<std::uint32_t>(platform::roundHalfAwayFromZero(std::clamp(rate / 3000.0, 1.0, 64.0)));
  }
  AnalyticSignalFilter leftAnalytic(rate);
  AnalyticSignalFilter rightAnalytic(rate);
  const double gain =
      std::pow(10.0, (equalizerAutoGainDb(settings, rate, channels) + settings.outputGain / 1000.0) / 20.0);
  for (std::size_t f = 0; f < left.size(); ++f) {
    double L = left[f];
    double R = right[f];
    const AnalyticPair lp = leftAnalytic.process(L);
    const AnalyticPair rp = stereo ? rightAnalytic.process(R) : lp;
    for (ReferenceBand& b : bands)
      if (b.dynamic)
        updateDynamics(b, lp, rp, rate);
    for (ReferenceBand& b : bands) {
      const int route = b.cascade.channel;
      if (!stereo) {
        if (route != 2 && route != 4)
          L = cascade(b, 0, L);
      } else if (route == 0) {
        L = cascade(b, 0, L);
        R = cascade(b, 1, R);
      } else if (route == 1) {
        L = cascade(b, 0, L);
      } else if (route == 2) {
        R = cascade(b, 0, R);
      } else {
        const double m = route == 3 ? (L + R) / 2.0 : (L - R) / 2.0;
        const double delta = cascade(b, 0, m) - m;
        L += delta;
        R = route == 3 ? R + delta : R - delta;
      }
    }
    left[f] = static_cast<float>(L * gain);
    right[f] = stereo ? static_cast<float>(R * gain) : left[f];
  }
}

TEST(LiveEqualizerReference, EveryOutputBitMatchesAPlainRendering) {
  for (const bool routings : {true, false})
    for (const std::uint32_t rate : {8000u, 44100u, 96000u})
      for (const std::uint16_t channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, routings " << routings);
        domain::SampleEqualizerSettings settings = test::busySettings(routings);
        settings.outputGain = -1500;
        std::mt19937 generator(rate + channels);
        std::normal_distribution<float> noise(0.0f, 0.3f);
        std::vector<float> left(12000), right(12000);
        for (std::size_t i = 0; i < left.size(); ++i) {
          const float level = (i / 1500) % 2 != 0 ? 1.0f : 0.02f; // the dynamics open and close
          left[i] = noise(generator) * level;
          right[i] = channels == 2 ? noise(generator) * level : left[i];
        }
        std::vector<float> expectedLeft = left, expectedRight = right;
        renderReference(settings, rate, channels, expectedLeft, expectedRight);

        LiveEqualizer eq = makeLiveEqualizer(settings, rate, channels, 0.0);
        for (std::size_t i = 0; i < left.size(); ++i)
          eq.process(left[i], right[i]);
        EXPECT_EQ(0, std::memcmp(left.data(), expectedLeft.data(), left.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(right.data(), expectedRight.data(), right.size() * sizeof(float)));
      }
}

TEST(LiveEqualizerReference, ADynamicBandHeldAtOneAmountPicksUpNewBandValues) {
  // Silence keeps the amount at 0 across the change, so a design kept from
  // before the change must not be reused.
  domain::SampleEqualizerSettings before;
  before.bands[0] = test::dynamicBand(0, 1000, 0, -6000, -30000);
  domain::SampleEqualizerSettings after = before;
  after.bands[0].gain = 6000;
  LiveEqualizer eq = makeLiveEqualizer(before, 48000, 2, 0.0);
  const LiveEqualizer next = makeLiveEqualizer(after, 48000, 2, 0.0);
  float left = 0.0f, right = 0.0f;
  for (int i = 0; i < 200; ++i)
    eq.process(left, right);
  ASSERT_TRUE(eq.setParameters(next, false));
  for (int i = 0; i < 2000; ++i)
    eq.process(left, right);
  const BiquadCoefficients expected = designBandCascade(after.bands[0], 48000.0, 0.0).sections[0];
  const BiquadCoefficients& actual = eq.state().processors[0].cascade.sections[0];
  EXPECT_NEAR(expected.b0, actual.b0, 1e-12);
  EXPECT_NEAR(expected.b2, actual.b2, 1e-12);
  EXPECT_NEAR(expected.a2, actual.a2, 1e-12);
}

} // namespace
} // namespace sorvane::engine
