/*
 * Evaluates designed filters on the unit circle and derives the auto gain from them. Section
 * responses multiply into a cascade response, combinedPowerResponse folds the cascades in slot
 * order through their channel routing, and the view reduces the result to one linear power.
 * averagePowerGainDb integrates that power over log frequency, sampling it through
 * PowerIntegrator. No state outlives a call; within one integration the evaluation budget is
 * shared by all intervals.
 */
#include "edit/EqualizerResponseEvaluation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sorvane::engine {

namespace {

ComplexValue operator+(ComplexValue a, ComplexValue b) {
  return {a.re + b.re, a.im + b.im};
}

ComplexValue operator-(ComplexValue a, ComplexValue b) {
  return {a.re - b.re, a.im - b.im};
}

ComplexValue operator*(ComplexValue a, ComplexValue b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

ComplexValue scaled(ComplexValue a, double k) {
  return {a.re * k, a.im * k};
}

bool operator==(ComplexValue a, ComplexValue b) {
  return a.re == b.re && a.im == b.im;
}

double norm(ComplexValue a) {
  return a.re * a.re + a.im * a.im;
}

// Smith's division: scaling by the larger denominator part avoids overflow.
ComplexValue divide(ComplexValue a, ComplexValue b) {
  // A zero or non-finite denominator, such as a pole exactly at the evaluated frequency, yields
  // NaN rather than an infinity.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (!std::isfinite(b.re) || !std::isfinite(b.im) || (b.re == 0.0 && b.im == 0.0))
    return {nan, nan};
  if (std::fabs(b.re) >= std::fabs(b.im)) {
    const double r = b.im / b.re;
    const double den = b.re + b.im * r;
    return {(a.re + a.im * r) / den, (a.im - a.re * r) / den};
  }
  // For 1 / (3 + 4j), r is 0.75 and den 6.25, giving 0.12 - 0.16j.
  const double r = b.re / b.im;
  const double den = b.re * r + b.im;
  return {(a.re * r + a.im) / den, (a.im * r - a.re) / den};
}

constexpr ComplexValue one{1.0, 0.0};

double viewPowerMono(ComplexValue hl, ComplexValue hr, int view) {
  switch (view) {
  case viewAverage:
    return (norm(hl) + norm(hr)) / 2.0;
  case viewLeft:
    return norm(hl);
  case viewRight:
    return norm(hr);
  case viewMid:
    // Both outputs come from one input, so they add as amplitudes: a flat response gives 4 / 4 = 1
    // for mid and 0 for side.
    return norm(hl + hr) / 4.0;
  case viewSide:
    return norm(hl - hr) / 4.0;
  default:
    return 1.0;
  }
}

// Adaptive Simpson integration of the power over log frequency with one
// shared evaluation budget.
class PowerIntegrator {
public:
  PowerIntegrator(const BandCascades& cascades, double sampleRate, std::uint16_t channelMode)
      : cascades_(cascades), sampleRate_(sampleRate), channelMode_(channelMode) {}

  // x is the natural logarithm of the frequency in Hz.
  double power(double x) const {
    return combinedPowerResponse(cascades_, std::exp(x), sampleRate_, viewAverage, channelMode_);
  }

  bool spend() {
    if (budget_ < 2)
      return false;
    budget_ -= 2;
    return true;
  }

  // pa and pb are the powers already known at a and b. Once the budget is spent, the interval
  // still gets a plain three-point Simpson estimate, so no part of the range is lost.
  double interval(double a, double b, double pa, double pb) {
    const double m = (a + b) / 2.0;
    const double pm = power(m);
    if (!spend())
      return (pa + 4.0 * pm + pb) * (b - a) / 6.0;
    const double pl = power((a + m) / 2.0);
    const double pr = power((m + b) / 2.0);
    const double lower = refine(a, m, pa, pl, pm, (pa + 4.0 * pl + pm) * (m - a) / 6.0, 1);
    const double upper = refine(m, b, pm, pr, pb, (pm + 4.0 * pr + pb) * (b - m) / 6.0, 1);
    return lower + upper;
  }

private:
  double refine(double a, double b, double pa, double pm, double pb, double estimate, int depth) {
    // At depth 12 a piece is 1/4096 of the interval; there, or with the budget spent, the estimate
    // stands unrefined.
    if (budget_ < 2 || depth == 12)
      return estimate;
    budget_ -= 2;
    const double m = (a + b) / 2.0;
    const double pl = power((a + m) / 2.0);
    const double pr = power((m + b) / 2.0);
    const double lower = (pa + 4.0 * pl + pm) * (m - a) / 6.0;
    const double upper = (pm + 4.0 * pr + pb) * (b - m) / 6.0;
    const double sum = lower + upper;
    // Halving the step cuts Simpson's error about 16 times, so the change is about 15 times the
    // error left in sum. Adding a fifteenth of it corrects sum, and the floor at 0 keeps the power
    // from going negative.
    if (depth > 0 && std::fabs(sum - estimate) <= 1e-4 * std::max(sum, 1e-12))
      return std::max(sum + (sum - estimate) / 15.0, 0.0);
    // The upper half draws on the shared budget first, so swapping these calls can change the
    // result when the budget runs out.
    const double upperRefined = refine(m, b, pm, pr, pb, upper, depth + 1);
    const double lowerRefined = refine(a, m, pa, pl, pm, lower, depth + 1);
    return lowerRefined + upperRefined;
  }

  const BandCascades& cascades_;
  double sampleRate_;
  std::uint16_t channelMode_;
  int budget_ = 16384;
};

} // namespace

ComplexValue cascadeResponse(const BandCascade& cascade, ComplexValue z1, ComplexValue z2) {
  // A cascade without sections therefore passes the signal unchanged.
  ComplexValue h = one;
  const std::uint64_t n = std::min<std::uint64_t>(cascade.count, maxBandSections);
  for (std::uint64_t k = 0; k < n; ++k) {
    const BiquadCoefficients& c = cascade.sections[k];
    const ComplexValue num = ComplexValue{c.b0, 0.0} + scaled(z1, c.b1) + scaled(z2, c.b2);
    // The leading denominator coefficient is taken as 1, so sections must be stored normalised.
    const ComplexValue den = one + scaled(z1, c.a1) + scaled(z2, c.a2);
    h = h * divide(num, den);
  }
  return h;
}

double combinedPowerResponse(const BandCascades& cascades, double frequency, double sampleRate, int view,
                             std::uint16_t channelMode, double* perSlot, std::size_t perSlotCount) {
  const double f = std::clamp(frequency, 0.0, sampleRate / 2.0);
  const double w = 2.0 * std::numbers::pi * f / sampleRate;
  const double cw = std::cos(w);
  const double sw = std::sin(w);
  const ComplexValue z1{cw, -sw};
  // z1 squared, by the double angle formulas.
  const ComplexValue z2{cw * cw - sw * sw, -2.0 * sw * cw};
  const bool mono = channelMode == 1;

  ComplexValue hl = one, hr = one;                         // mono: input to left and right
  // Row (a, b) is the left output's share of the left and right inputs, row (c, d) the right
  // output's.
  ComplexValue a = one, b{0.0, 0.0}, c{0.0, 0.0}, d = one; // stereo: 2x2 matrix
  for (std::size_t slot = 0; slot < cascades.size(); ++slot) {
    const BandCascade& cascade = cascades[slot];
    if (cascade.count == 0) {
      if (perSlot != nullptr && slot < perSlotCount)
        perSlot[slot] = 0.0;
      continue;
    }
    const ComplexValue h = cascadeResponse(cascade, z1, z2);
    // Measured before routing, so a side band shows its full curve here even where the total does
    // not change.
    if (perSlot != nullptr && slot < perSlotCount)
      perSlot[slot] = 10.0 * std::log10(std::max(norm(h), 1e-30));
    const int routing = cascade.channel;
    if (mono) {
      switch (routing) {
      case 0:
        hl = hl * h;
        hr = hr * h;
        break;
      case 1:
        hl = hl * h;
        break;
      case 2:
        hr = hr * h;
        break;
      case 3:
        if (!(hl == hr)) {
          // Only the mid part changes. With hl = 1, hr = 0 and h = 3, add is 1, giving 2 and 1:
          // mid goes from 0.5 to 1.5 and side stays 0.5.
          const ComplexValue add = scaled((h - one) * (hl + hr), 0.5);
          hl = hl + add;
          hr = hr + add;
        } else {
          hl = hl * h;
          hr = hr * h;
        }
        break;
      case 4:
        // Equal channels have no side signal, so the band has nothing to act on.
        if (!(hl == hr)) {
          const ComplexValue add = scaled((h - one) * (hl - hr), 0.5);
          hl = hl + add;
          hr = hr - add;
        }
        break;
      default:
        break;
      }
    } else {
      switch (routing) {
      case 0:
        a = a * h;
        b = b * h;
        c = c * h;
        d = d * h;
        break;
      case 1:
        a = a * h;
        b = b * h;
        break;
      case 2:
        c = c * h;
        d = d * h;
        break;
      case 3:
      case 4: {
        // The band is the matrix (p, q; q, p). For mid with h = 3, p is 2 and q is 1: equal inputs
        // come out tripled and opposite inputs unchanged. The negated q of a side band swaps the
        // two cases.
        const ComplexValue p = scaled(h + one, 0.5);
        const ComplexValue q = scaled(h - one, routing == 3 ? 0.5 : -0.5);
        // Each new entry needs old ones from both rows, so all four are computed before any is
        // stored. Slot order matters, since mid or side bands do not commute with left or right
        // ones.
        const ComplexValue a2 = p * a + q * c;
        const ComplexValue b2 = p * b + q * d;
        const ComplexValue c2 = q * a + p * c;
        const ComplexValue d2 = q * b + p * d;
        a = a2;
        b = b2;
        c = c2;
        d = d2;
        break;
      }
      default:
        break;
      }
    }
  }

  if (mono)
    return viewPowerMono(hl, hr, view);
  switch (view) {
  case viewAverage:
    // Powers of the two inputs are summed without cross terms, as for uncorrelated channels of
    // equal power. The identity matrix gives 2 / 2 = 1, and unlike the mono case its side view is
    // 1 as well.
    return (norm(a) + norm(b) + norm(c) + norm(d)) / 2.0;
  case viewLeft:
    return norm(a) + norm(b);
  case viewRight:
    return norm(c) + norm(d);
  case viewMid:
    return (norm(a + c) + norm(b + d)) / 2.0;
  case viewSide:
    return (norm(a - c) + norm(b - d)) / 2.0;
  default:
    return 1.0;
  }
}

double averagePowerGainDb(const BandCascades& cascades, double sampleRate, std::uint16_t channelMode) {
  const double lo = std::log(20.0);
  // Low rates end the range short of Nyquist: 32000 Hz stops at 15200 Hz.
  const double hi = std::log(std::min(0.475 * sampleRate, 20000.0));
  const double span = hi - lo;

  // 33 even points plus the neighbourhoods of resonant poles: at most
  // 24 bands x 8 sections x 7 points.
  std::array<double, 33 + 24 * maxBandSections * 7> points{};
  std::size_t count = 0;
  for (int k = 0; k <= 32; ++k)
    points[count++] = lo + static_cast<double>(k) * span / 32.0;
  const auto addPoint = [&](double frequency) {
    if (!(frequency > 0.0))
      return;
    const double x = std::log(frequency);
    if (lo < x && x < hi && count < points.size())
      points[count++] = x;
  };
  for (const BandCascade& cascade : cascades) {
    const std::uint64_t n = std::min<std::uint64_t>(cascade.count, maxBandSections);
    for (std::uint64_t k = 0; k < n; ++k) {
      const BiquadCoefficients& s = cascade.sections[k];
      if (!(s.a2 > 0.0 && s.a1 * s.a1 < 4.0 * s.a2))
        continue;
      const double r = std::sqrt(s.a2);
      const double theta = std::acos(std::clamp(-s.a1 / (2.0 * r), -1.0, 1.0));
      const double F = theta * sampleRate / (2.0 * std::numbers::pi);
      const double W = -std::log(r) * sampleRate / (2.0 * std::numbers::pi);
      addPoint(F);
      // W is positive only for poles inside the unit circle. F = 1000 and W = 10 add 840, 960,
      // 990, 1010, 1040 and 1160 Hz, so that a narrow peak cannot slip between the even points.
      if (0.0 < W && W < 0.05 * F)
        for (double m : {1.0, 4.0, 16.0}) {
          addPoint(F - m * W);
          addPoint(F + m * W);
        }
    }
  }
  // Only the filled part is sorted; the unused zeros behind it would count as points.
  std::sort(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(count));

  PowerIntegrator integrator(cascades, sampleRate, channelMode);
  double integral = 0.0;
  double pa = integrator.power(points[0]);
  for (std::size_t i = 1; i < count; ++i) {
    const double a = points[i - 1];
    const double b = points[i];
    // Points that coincide add no area, and pa still holds for the next interval.
    if (b - a < 1e-12)
      continue;
    const double pb = integrator.power(b);
    integral += integrator.interval(a, b, pa, pb);
    pa = pb;
    // Power is not negative, so the integral cannot shrink again. A mean above 64 is over 18.06
    // dB, which the clamp below would turn into -18 anyway.
    if (integral > 64.0 * span)
      return -18.0;
  }
  // A mean power of 4 gives about -6.02 dB.
  return std::clamp(-10.0 * std::log10(std::max(integral / span, 1e-30)), -18.0, 18.0);
}

BandCascades designAllBands(const domain::SampleEqualizerSettings& settings, double sampleRate, double amount) {
  BandCascades cascades{};
  // Every slot keeps its index, which lets callers pair a cascade with its band.
  for (std::size_t slot = 0; slot < cascades.size(); ++slot)
    cascades[slot] = designBandCascade(settings.bands[slot], sampleRate, amount);
  return cascades;
}

double equalizerAutoGainDb(const domain::SampleEqualizerSettings& settings, double sampleRate,
                           std::uint16_t channelMode) {
  if (settings.bypass || !settings.autoGain)
    return 0.0;
  // Design and integration must use the same clamped rate, or the curve would be read at shifted
  // frequencies.
  const double fs = clampEqualizerSampleRate(sampleRate);
  return averagePowerGainDb(designAllBands(settings, fs, 0.0), fs, channelMode);
}

} // namespace sorvane::engine
