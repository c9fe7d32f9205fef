/*
 * Turns a band's settings into normalised second-order sections and works out from them how long
 * the equalizer rings after its input ends. designBandCascade builds the cut filters itself and
 * hands the other shapes to designGainCascade, which a dynamic band also calls directly with an
 * angle computed beforehand. Frequency, Q and gain pass through clamps on the way, so values out
 * of range are pulled in rather than rejected. tailFrames designs each band at both ends of its
 * dynamic range and estimates the decay from the slowest pole.
 */
#include "edit/EqualizerFilterDesign.h"

#include <algorithm>
#include <numbers>

namespace sorvane::engine {

namespace {

constexpr int shapeLowCut = 3;
constexpr int shapeHighCut = 4;
constexpr int shapeTilt = 7;

double clampedBandFrequency(double frequency, double fs) {
  if (!std::isfinite(frequency))
    return 1000.0;
  // Staying below half the rate keeps the sine in biquadAngle positive and the tangent of the
  // first-order section finite. At 48000 Hz the ceiling is 23760.
  return std::clamp(frequency, 1.0, 0.495 * fs);
}

} // namespace

double clampEqualizerSampleRate(double rate) {
  // No usable rate (not finite, or none at all) designs at the common default.
  if (!std::isfinite(rate) || rate <= 0.0)
    return 48000.0;
  return std::clamp(rate, 8000.0, 192000.0);
}

BiquadAngle biquadAngle(double f, double q, double fs) {
  const double w0 = 2.0 * std::numbers::pi * f / fs;
  const double s = std::sin(w0);
  return {std::cos(w0), s / (2.0 * q)};
}

BiquadCoefficients designBiquad(int shape, double f, double gainDb, double q, double fs) {
  return designBiquad(shape, biquadAngle(f, q, fs), gainDb);
}

BiquadCoefficients designBiquad(int shape, const BiquadAngle& angle, double gainDb) {
  const double c = angle.cosine;
  const double alpha = angle.alpha;
  // A is the square root of the linear gain: 12 dB gives about 2, and a peaking section's centre
  // gain of A * A is then about 4.
  const double A = std::pow(10.0, gainDb / 40.0);
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
  switch (shape) {
  case biquadPeaking:
    b0 = 1.0 + alpha * A;
    b1 = -2.0 * c;
    b2 = 1.0 - alpha * A;
    a0 = 1.0 + alpha / A;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha / A;
    break;
  case biquadLowShelf: {
    const double k = 2.0 * std::sqrt(A) * alpha;
    b0 = A * ((A + 1.0) - (A - 1.0) * c + k);
    b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
    b2 = A * ((A + 1.0) - (A - 1.0) * c - k);
    a0 = (A + 1.0) + (A - 1.0) * c + k;
    a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
    a2 = (A + 1.0) + (A - 1.0) * c - k;
    break;
  }
  case biquadHighShelf: {
    const double k = 2.0 * std::sqrt(A) * alpha;
    b0 = A * ((A + 1.0) + (A - 1.0) * c + k);
    b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
    b2 = A * ((A + 1.0) + (A - 1.0) * c - k);
    a0 = (A + 1.0) - (A - 1.0) * c + k;
    a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
    a2 = (A + 1.0) - (A - 1.0) * c - k;
    break;
  }
  case biquadHighPass:
    b0 = (1.0 + c) / 2.0;
    b1 = -(1.0 + c);
    b2 = (1.0 + c) / 2.0;
    a0 = 1.0 + alpha;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha;
    break;
  case biquadLowPass:
    b0 = (1.0 - c) / 2.0;
    b1 = 1.0 - c;
    b2 = (1.0 - c) / 2.0;
    a0 = 1.0 + alpha;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha;
    break;
  case biquadNotch:
    b0 = 1.0;
    b1 = -2.0 * c;
    b2 = 1.0;
    a0 = 1.0 + alpha;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha;
    break;
  case biquadBandPass:
    b0 = alpha;
    b1 = 0.0;
    b2 = -alpha;
    a0 = 1.0 + alpha;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha;
    break;
  default:
    // An unknown shape yields the default coefficients, which pass the signal unchanged.
    return {};
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

BandCascade designBandCascade(const domain::SampleEqualizerBand& band, double sampleRate, double amount) {
  BandCascade cascade;
  cascade.channel = band.channel;
  if (!band.isEffective())
    return cascade;

  const double fs = clampEqualizerSampleRate(sampleRate);
  const double f = clampedBandFrequency(static_cast<double>(band.frequency), fs);
  const double q = std::clamp(static_cast<double>(band.q) / 1000.0, 0.1, 30.0);
  if (band.shape == shapeLowCut || band.shape == shapeHighCut) {
    const bool lowCut = band.shape == shapeLowCut;
    // Each order adds 6 dB per octave, so a slope of 24 gives order 4. The cap of 16 keeps the
    // cascade within maxBandSections: order 16 needs eight pairs, order 15 one single section and
    // seven pairs.
    const int order = std::clamp(band.slope / 6, 1, 16);
    const bool odd = (order % 2) != 0;
    if (odd) {
      // An odd order has one real pole, built as a first-order section. The tangent compensates
      // for the frequency warping of the bilinear transform, so the corner lands on f.
      const double K = std::tan(std::numbers::pi * f / fs);
      BiquadCoefficients first;
      if (lowCut) {
        first.b0 = 1.0 / (1.0 + K);
        first.b1 = -1.0 / (1.0 + K);
      } else {
        first.b0 = K / (1.0 + K);
        first.b1 = K / (1.0 + K);
      }
      first.b2 = 0.0;
      first.a1 = (K - 1.0) / (K + 1.0);
      first.a2 = 0.0;
      cascade.sections[cascade.count++] = first;
    }
    const int pairs = order / 2;
    const int offset = odd ? 1 : 0;
    for (int k = 0; k < pairs; ++k) {
      // Butterworth Q of each pole pair: order 4 gives 0.541 and 1.307, order 3 gives 1.0 beside
      // the first-order section.
      double qk =
          1.0 /
          (2.0 * std::cos(std::numbers::pi * static_cast<double>(2 * k + 1 + offset) / static_cast<double>(2 * order)));
      // The last pair has the highest Q and shapes the corner, so the band's q scales it alone; a
      // q of 1 keeps the plain Butterworth curve.
      if (k == pairs - 1)
        qk *= q;
      cascade.sections[cascade.count++] = designBiquad(lowCut ? biquadHighPass : biquadLowPass, f, 0.0, qk, fs);
    }
    return cascade;
  }

  designGainCascade(cascade, band, biquadAngle(f, q, fs), amount);
  return cascade;
}

// Repeats the clamps of designBandCascade. The two must stay the same, or a dynamic band would
// glide towards a different curve than its static one.
BiquadAngle bandAngle(const domain::SampleEqualizerBand& band, double sampleRate) {
  const double fs = clampEqualizerSampleRate(sampleRate);
  return biquadAngle(clampedBandFrequency(static_cast<double>(band.frequency), fs),
                     std::clamp(static_cast<double>(band.q) / 1000.0, 0.1, 30.0), fs);
}

void designGainCascade(BandCascade& cascade, const domain::SampleEqualizerBand& band, const BiquadAngle& angle,
                       double amount) {
  // std::clamp lets NaN through, so this test has to come first; the band then falls back to its
  // static curve.
  if (!std::isfinite(amount))
    amount = 0.0;
  amount = std::clamp(amount, 0.0, 1.0);
  // Gain and range are in thousandths of a dB: gain 3000, range -6000 and amount 0.5 give 0 dB.
  const double dynamicOffset = band.isDynamicCapable() ? amount * static_cast<double>(band.range) / 1000.0 : 0.0;
  const double gain = std::clamp(static_cast<double>(band.gain) / 1000.0 + dynamicOffset, -54.0, 54.0);
  // A tilt splits its gain over two shelves around one frequency: 6 dB lowers the lows by 3 and
  // raises the highs by 3.
  if (band.shape == shapeTilt) {
    cascade.sections[0] = designBiquad(biquadLowShelf, angle, -gain / 2.0);
    cascade.sections[1] = designBiquad(biquadHighShelf, angle, gain / 2.0);
    cascade.count = 2;
    return;
  }
  cascade.sections[0] = designBiquad(band.shape, angle, gain);
  cascade.count = 1;
}

// The poles are the roots of z^2 + a1 z + a2. A complex pair has the product a2, so its radius is
// sqrt(a2); of two real poles the larger magnitude counts.
double sectionPoleRadius(const BiquadCoefficients& section) {
  const double d = section.a1 * section.a1 - 4.0 * section.a2;
  if (d < 0.0)
    return std::sqrt(std::max(section.a2, 0.0));
  const double root = std::sqrt(d);
  return std::max(std::fabs(-section.a1 - root), std::fabs(root - section.a1)) / 2.0;
}

} // namespace sorvane::engine

namespace sorvane::domain {

std::uint64_t SampleEqualizerSettings::tailFrames(std::uint32_t sampleRate, std::uint16_t inputChannels) const {
  if (bypass)
    return 0;
  bool anyEffective = false;
  for (const SampleEqualizerBand& band : bands)
    anyEffective = anyEffective || band.isEffective();
  if (!anyEffective)
    return 0;

  const std::uint16_t channels = outputChannels(inputChannels);
  const double rate = static_cast<double>(sampleRate);
  std::uint64_t sections = 0;
  double radius = 0.0;
  for (const SampleEqualizerBand& band : bands) {
    // With one output channel a side band has no difference signal to filter, so it adds no tail.
    if (band.channel == 4 && channels == 1)
      continue;
    // The dynamic amount moves the poles, so both extremes are designed and the slower decay wins.
    // Sections of all counted bands are added up as one chain, even when they are routed to
    // different channels.
    const engine::BandCascade staticDesign = engine::designBandCascade(band, rate, 0.0);
    const engine::BandCascade fullDesign = engine::designBandCascade(band, rate, 1.0);
    sections += std::max(staticDesign.count, fullDesign.count);
    for (const engine::BandCascade* design : {&staticDesign, &fullDesign})
      for (std::uint64_t k = 0; k < design->count; ++k)
        radius = std::max(radius, engine::sectionPoleRadius(design->sections[k]));
  }
  if (!(radius > 0.0))
    return 0;

  // H bounds how long n cascaded poles of radius r take to decay by 120 dB.
  const double n = static_cast<double>(std::max<std::uint64_t>(sections, 1));
  const double L = std::log(n * 1000000.0);
  double H = L;
  if (n > 1.0) {
    // A chain of n equal poles decays roughly as u^g * e^-u, which peaks at u = g. The bisection
    // finds where this has fallen by L below the peak in logarithmic terms. It starts at the peak
    // and at a bound already past the crossing, and keeps the upper end so that the estimate errs
    // towards longer.
    const double g = n - 1.0;
    double lo = g;
    double hi = g + L + std::sqrt(2.0 * g * L + L * L);
    for (int step = 0; step < 40; ++step) {
      const double u = (lo + hi) / 2.0;
      if (g * std::log(u / g) - (u - g) > -L)
        lo = u;
      else
        hi = u;
    }
    H = hi;
  }

  const double limit = 10.0 * rate;
  // Such a pole does not decay and its logarithm would give no usable length, so the cap of ten
  // seconds applies.
  if (radius >= 1.0)
    return static_cast<std::uint64_t>(limit);
  // For one section at radius 0.999 and 48000 Hz, H is about 13.8, which gives 13809 frames plus a
  // 20 ms margin of 960, so 14769.
  const double tail = std::clamp(std::ceil(-H / std::log(radius)) + 0.02 * rate, 0.0, limit);
  return static_cast<std::uint64_t>(tail);
}

} // namespace sorvane::domain
