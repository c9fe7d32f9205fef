#pragma once

#include "edit/EqualizerFilterDesign.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace sorvane::engine {

using AnalyticPair = std::pair<double, double>;

// Splits a signal into two allpass paths about 90 degrees apart, so that the
// squared sum of the pair follows the instantaneous power. Each of the 16
// stages runs every second sample: (a - z^-2) / (1 - a z^-2).
class AnalyticSignalFilter {
public:
  AnalyticSignalFilter();
  explicit AnalyticSignalFilter(double sampleRate);

  AnalyticPair process(double x) {
    double paths[2] = {x, previous_};
    previous_ = x;
    for (std::size_t m = 0; m < 16; ++m) {
      const double a = (*table_)[m];
      double& w = paths[m & 1];
      double& s = state_[m][parity_];
      const double y = a * w + s;
      s = flushTiny(a * y - w);
      w = y;
    }
    parity_ ^= 1u;
    return {paths[0], paths[1]};
  }

  void reset();

private:
  static double flushTiny(double value) { return std::fabs(value) < 1e-100 ? 0.0 : value; }

  const std::array<double, 16>* table_;
  std::array<std::array<double, 2>, 16> state_{};
  double previous_ = 0.0;
  std::uint32_t parity_ = 0;
};

// One effective band's filter, routing and dynamics.
struct EqualizerBandProcessor {
  const domain::SampleEqualizerBand* band = nullptr;
  BandCascade cascade{};
  CascadeState state{};
  BiquadCoefficients detectorFilter{};
  std::array<std::array<double, 2>, 4> detectorState{};
  std::array<BiquadCoefficients, maxBandSections> increments{};
  double attackCoefficient = 0.0;
  double releaseCoefficient = 0.0;
  double envelope = 0.0;
  double amount = 0.0;
  double* activitySink = nullptr;
  bool dynamic = false;
  bool ramping = false;
  std::uint32_t updateInterval = 0;
  std::uint32_t countdown = 0;
  // Where a parameter glide ends, so that it lands exactly on the new design.
  std::array<BiquadCoefficients, maxBandSections> glideTarget{};
};

// Makes a fresh processor ready for one effective band.
void prepareBandProcessor(EqualizerBandProcessor& processor, const domain::SampleEqualizerBand& band,
                          double sampleRate);

// Gain reduction in dB of the soft knee (6 dB wide, ratio 4:1) for a level
// `overDb` above the threshold.
inline double dynamicReductionDb(double overDb) {
  if (overDb <= -3.0)
    return 0.0;
  if (overDb >= 3.0)
    return 0.75 * overDb;
  return (overDb + 3.0) * (overDb + 3.0) / 16.0;
}

namespace equalizer_detail {

void redesignDynamicBand(EqualizerBandProcessor& processor, double sampleRate);

inline void addIncrements(EqualizerBandProcessor& p) {
  const std::size_t n = static_cast<std::size_t>(p.cascade.count);
  for (std::size_t k = 0; k < n && k < maxBandSections; ++k) {
    BiquadCoefficients& c = p.cascade.sections[k];
    const BiquadCoefficients& d = p.increments[k];
    c.b0 += d.b0;
    c.b1 += d.b1;
    c.b2 += d.b2;
    c.a1 += d.a1;
    c.a2 += d.a2;
  }
}

} // namespace equalizer_detail

// One sample of level following and coefficient gliding of a dynamic band.
inline void updateDynamics(EqualizerBandProcessor& p, AnalyticPair left, AnalyticPair right, double sampleRate) {
  switch (p.band->channel) {
  case 1:
    right = left;
    break;
  case 2:
    left = right;
    break;
  case 3:
    left = right = {(left.first + right.first) / 2.0, (left.second + right.second) / 2.0};
    break;
  case 4:
    left = right = {(left.first - right.first) / 2.0, (left.second - right.second) / 2.0};
    break;
  default:
    break;
  }
  const double lr = equalizer_detail::processSection(p.detectorFilter, p.detectorState[0], left.first);
  const double li = equalizer_detail::processSection(p.detectorFilter, p.detectorState[1], left.second);
  const double rr = equalizer_detail::processSection(p.detectorFilter, p.detectorState[2], right.first);
  const double ri = equalizer_detail::processSection(p.detectorFilter, p.detectorState[3], right.second);
  const double lp = lr * lr + li * li;
  const double rp = rr * rr + ri * ri;
  const double power = 0.5 * (lp > rp ? lp : rp);

  const double c = power > p.envelope ? p.attackCoefficient : p.releaseCoefficient;
  p.envelope = equalizer_detail::flushTiny((1.0 - c) * power + c * p.envelope);

  if (p.countdown == 0)
    equalizer_detail::redesignDynamicBand(p, sampleRate);
  --p.countdown;
  equalizer_detail::addIncrements(p);
}

// Filters one frame in place according to the band's routing. Without
// `stereo` only L carries signal.
inline void processBandFrame(EqualizerBandProcessor& p, double& L, double& R, bool stereo) {
  switch (p.cascade.channel) {
  case 0:
    L = processCascade(p.cascade, p.state, 0, L);
    if (stereo)
      R = processCascade(p.cascade, p.state, 1, R);
    break;
  case 1:
    L = processCascade(p.cascade, p.state, 0, L);
    break;
  case 2:
    if (stereo)
      R = processCascade(p.cascade, p.state, 0, R);
    break;
  case 3:
    if (stereo) {
      const double m = (L + R) / 2.0;
      const double delta = processCascade(p.cascade, p.state, 0, m) - m;
      L += delta;
      R += delta;
    } else {
      L = processCascade(p.cascade, p.state, 0, L);
    }
    break;
  case 4:
    if (stereo) {
      const double s = (L - R) / 2.0;
      const double delta = processCascade(p.cascade, p.state, 0, s) - s;
      L += delta;
      R -= delta;
    }
    break;
  default:
    break;
  }
}

} // namespace sorvane::engine
