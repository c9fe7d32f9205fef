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

  // Stage 2j of the real path and stage 2j + 1 of the imaginary path run
  // side by side in two lanes.
  SORVANE_EQ_INLINE AnalyticPair process(double x) {
    __m128d w = _mm_set_pd(previous_, x);
    previous_ = x;
    double* s = state_[parity_].data();
    const double* a = table_->data();
#pragma GCC unroll 8
    for (std::size_t m = 0; m < 16; m += 2) {
      const __m128d coefficient = _mm_loadu_pd(a + m);
      const __m128d y = _mm_add_pd(_mm_mul_pd(coefficient, w), _mm_loadu_pd(s + m));
      _mm_storeu_pd(s + m, equalizer_detail::flushTiny(_mm_sub_pd(_mm_mul_pd(coefficient, y), w)));
      w = y;
    }
    parity_ ^= 1u;
    return {_mm_cvtsd_f64(w), _mm_cvtsd_f64(_mm_unpackhi_pd(w, w))};
  }

  void reset();

private:
  const std::array<double, 16>* table_;
  std::array<std::array<double, 16>, 2> state_{}; // [parity][stage]
  double previous_ = 0.0;
  std::uint32_t parity_ = 0;
};

// One effective band's filter, routing and dynamics.
struct EqualizerBandProcessor {
  const domain::SampleEqualizerBand* band = nullptr;
  BandCascade cascade{};
  CascadeState state{};
  BiquadCoefficients detectorFilter{};
  BiquadAngle angle{};
  // The last redesign's sections (a gain-shaped band has at most two) and
  // the amount they were designed at.
  std::array<BiquadCoefficients, 2> designed{};
  double designedAmount = 0.0;
  bool designValid = false;
  // Below quietBelow the amount is 0 and above fullAbove it is 1, so a
  // redesign there skips the logarithm.
  double quietBelow = 0.0;
  double fullAbove = HUGE_VAL;
  // [0 for s1, 1 for s2][signal]: left real, left imaginary, right real, right imaginary.
  std::array<std::array<double, 4>, 2> detectorState{};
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

SORVANE_EQ_INLINE void addIncrements(EqualizerBandProcessor& p) {
  // Packed adds round exactly as the scalar ones.
  const std::size_t n = sectionsInUse(p.cascade);
  for (std::size_t k = 0; k < n; ++k) {
    double* c = &p.cascade.sections[k].b0;
    const double* d = &p.increments[k].b0;
    StateQuad sum;
    StateQuad step;
    __builtin_memcpy(&sum, c, sizeof(sum));
    __builtin_memcpy(&step, d, sizeof(step));
    sum += step;
    __builtin_memcpy(c, &sum, sizeof(sum));
    c[4] += d[4];
  }
}

} // namespace equalizer_detail

namespace equalizer_detail {

// The detector power of a band that hears both channels, from the four
// detector signals (left real, left imaginary, right real, right imaginary)
// run as four lanes.
SORVANE_EQ_INLINE double detectorPowerBoth(EqualizerBandProcessor& p, const StateQuad& signals) {
  StateQuad y = signals;
  processSectionQuad(p.detectorFilter, p.detectorState[0].data(), p.detectorState[1].data(), y);
  const StateQuad y2 = y * y;
  const double lp = y2[0] + y2[1];
  const double rp = y2[2] + y2[3];
  return 0.5 * (lp > rp ? lp : rp);
}

// detectorPowerBoth in two-lane values, for code built for the baseline
// instruction set, where four-lane values would go through memory.
SORVANE_EQ_INLINE double detectorPowerBothNarrow(EqualizerBandProcessor& p, StatePair left, StatePair right) {
  __m128d in;
  __builtin_memcpy(&in, &left, sizeof(in));
  const __m128d l = processSection(p.detectorFilter, &p.detectorState[0][0], &p.detectorState[1][0], in);
  __builtin_memcpy(&in, &right, sizeof(in));
  const __m128d r = processSection(p.detectorFilter, &p.detectorState[0][2], &p.detectorState[1][2], in);
  const __m128d l2 = _mm_mul_pd(l, l);
  const __m128d r2 = _mm_mul_pd(r, r);
  const double lp = _mm_cvtsd_f64(l2) + _mm_cvtsd_f64(_mm_unpackhi_pd(l2, l2));
  const double rp = _mm_cvtsd_f64(r2) + _mm_cvtsd_f64(_mm_unpackhi_pd(r2, r2));
  return 0.5 * (lp > rp ? lp : rp);
}

// The same for a routed band, which hears one signal (real, imaginary) on
// both detector slots: they start equal and stay equal for the processor's
// life (its routing never changes), so one slot gives both levels.
SORVANE_EQ_INLINE double detectorPowerOne(EqualizerBandProcessor& p, StatePair signal) {
  __m128d in;
  __builtin_memcpy(&in, &signal, sizeof(in));
  const __m128d l = processSection(p.detectorFilter, &p.detectorState[0][0], &p.detectorState[1][0], in);
  const __m128d l2 = _mm_mul_pd(l, l);
  return 0.5 * (_mm_cvtsd_f64(l2) + _mm_cvtsd_f64(_mm_unpackhi_pd(l2, l2)));
}

// The envelope step and the redesign when one is due.
SORVANE_EQ_INLINE void followEnvelope(EqualizerBandProcessor& p, double power, double sampleRate) {
  // Rising or falling is a coin toss on noise: select without a branch.
  const __m128d rising = _mm_cmpgt_pd(_mm_set1_pd(power), _mm_load1_pd(&p.envelope));
  const double c = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(rising, _mm_load1_pd(&p.attackCoefficient)),
                                           _mm_andnot_pd(rising, _mm_load1_pd(&p.releaseCoefficient))));
  p.envelope = flushTiny((1.0 - c) * power + c * p.envelope);

  if (p.countdown == 0)
    redesignDynamicBand(p, sampleRate);
  --p.countdown;
}

// followEnvelope and the glide.
SORVANE_EQ_INLINE void followLevel(EqualizerBandProcessor& p, double power, double sampleRate) {
  followEnvelope(p, power, sampleRate);
  addIncrements(p);
}

} // namespace equalizer_detail

// One sample of level following and coefficient gliding of a dynamic band.
SORVANE_EQ_INLINE void updateDynamics(EqualizerBandProcessor& p, AnalyticPair left, AnalyticPair right,
                                      double sampleRate) {
  using equalizer_detail::StatePair;
  double power;
  switch (p.band->channel) {
  case 0:
    power = equalizer_detail::detectorPowerBothNarrow(p, StatePair{left.first, left.second},
                                                      StatePair{right.first, right.second});
    break;
  case 2:
    power = equalizer_detail::detectorPowerOne(p, StatePair{right.first, right.second});
    break;
  case 3:
    power = equalizer_detail::detectorPowerOne(
        p, StatePair{(left.first + right.first) / 2.0, (left.second + right.second) / 2.0});
    break;
  case 4:
    power = equalizer_detail::detectorPowerOne(
        p, StatePair{(left.first - right.first) / 2.0, (left.second - right.second) / 2.0});
    break;
  default:
    power = equalizer_detail::detectorPowerOne(p, StatePair{left.first, left.second});
    break;
  }
  equalizer_detail::followLevel(p, power, sampleRate);
}

// Filters one frame in place according to the band's routing. Without
// `stereo` only L carries signal.
SORVANE_EQ_INLINE void processBandFrame(EqualizerBandProcessor& p, double& L, double& R, bool stereo) {
  switch (p.cascade.channel) {
  case 0:
    if (stereo)
      processCascadeStereo(p.cascade, p.state, L, R);
    else
      L = processCascade(p.cascade, p.state, 0, L);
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
