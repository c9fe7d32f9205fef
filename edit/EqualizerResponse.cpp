/*
 * Designs the filters of a settings record once, at construction, then answers decibel queries by
 * evaluating the stored cascades and adding one fixed gain. Totals go through
 * combinedPowerResponse, which applies channel routing, while single band queries evaluate a
 * cascade directly. Slot i of the cascades belongs to band i of the settings copy.
 * applyDynamicAmounts replaces cascades in place, so later queries see the moved curve while the
 * gain stays as constructed.
 */
#include "edit/EqualizerResponse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine {

namespace {

struct Feature {
  double frequency = 0.0;
  double halfWidth = 0.0;
};

// Centre and half bandwidth of a complex root pair of 1 + p1 z^-1 + p2 z^-2.
bool resonance(double p1, double p2, double sampleRate, Feature& out) {
  // A negative discriminant means a complex pair. Written as a negation, the test also turns away
  // NaN coefficients.
  if (!(p2 > 0.0 && p1 * p1 < 4.0 * p2))
    return false;
  // The roots are r e^(+-j theta), with p2 = r^2 and p1 = -2 r cos(theta). For p1 = 0, p2 = 0.81
  // at 48000 Hz, r is 0.9, theta is pi/2, the centre is 12000 Hz and the half width about 805 Hz,
  // sharp enough for the limit of 1440 Hz.
  const double r = std::sqrt(p2);
  const double theta = std::acos(std::clamp(-p1 / (2.0 * r), -1.0, 1.0));
  out.frequency = theta * sampleRate / (2.0 * std::numbers::pi);
  // Zeros may lie outside the unit circle, where log(r) is positive or negative alike in effect,
  // so only its size counts.
  out.halfWidth = std::fabs(std::log(r)) * sampleRate / (2.0 * std::numbers::pi);
  return out.frequency > 0.0 && out.halfWidth < 0.12 * out.frequency;
}

} // namespace

EqualizerResponse::EqualizerResponse(const domain::SampleEqualizerSettings& settings, double sampleRate, double amount,
                                     std::uint16_t channels)
    : settings_(settings), sampleRate_(clampEqualizerSampleRate(sampleRate)), channels_(channels),
      bypass_(settings.bypass) {
  if (bypass_)
    return;
  cascades_ = designAllBands(settings_, sampleRate_, amount);
  gainDb_ = static_cast<double>(settings_.outputGain) / 1000.0;
  // Both branches measure the curve at amount 0, so auto gain does not depend on `amount`. The
  // first reuses the cascades just designed instead of designing them again.
  if (settings_.autoGain)
    gainDb_ += amount == 0.0 ? averagePowerGainDb(cascades_, sampleRate_, channels_)
                             : equalizerAutoGainDb(settings_, sampleRate_, channels_);
}

double EqualizerResponse::responseDb(double frequency, int view) const {
  if (!std::isfinite(frequency))
    return 0.0;
  return 10.0 * std::log10(std::max(combinedPowerResponse(cascades_, frequency, sampleRate_, view, channels_), 1e-30)) +
         gainDb_;
}

double EqualizerResponse::responseDbWithBands(double frequency, double* perSlot, int view) const {
  if (!std::isfinite(frequency)) {
    std::fill(perSlot, perSlot + cascades_.size(), 0.0);
    return 0.0;
  }
  const double power =
      combinedPowerResponse(cascades_, frequency, sampleRate_, view, channels_, perSlot, cascades_.size());
  return 10.0 * std::log10(std::max(power, 1e-30)) + gainDb_;
}

double EqualizerResponse::bandResponseDb(std::size_t slot, double frequency) const {
  if (slot >= cascades_.size() || !std::isfinite(frequency))
    return 0.0;
  const double f = std::clamp(frequency, 0.0, sampleRate_ / 2.0);
  const double w = 2.0 * std::numbers::pi * f / sampleRate_;
  const double cw = std::cos(w);
  const double sw = std::sin(w);
  const ComplexValue h = cascadeResponse(cascades_[slot], {cw, -sw}, {cw * cw - sw * sw, -2.0 * sw * cw});
  return 10.0 * std::log10(std::max(h.re * h.re + h.im * h.im, 1e-30));
}

std::size_t EqualizerResponse::featureFrequencies(double* out, std::size_t capacity) const {
  std::size_t written = 0;
  // Values that do not fit or lie outside the open range up to Nyquist are dropped silently. The
  // output is neither sorted nor free of repeats.
  const auto write = [&](double value) {
    if (std::isfinite(value) && value > 0.0 && value < sampleRate_ / 2.0 && written < capacity)
      out[written++] = value;
  };
  for (const domain::SampleEqualizerBand& band : settings_.bands) {
    if (!band.enabled)
      continue;
    // The upper limit, 23760 Hz at 48000, stays below Nyquist so that write accepts it.
    write(std::clamp(static_cast<double>(band.frequency), 1.0, 0.495 * sampleRate_));
  }

  for (const BandCascade& cascade : cascades_) {
    if (written >= capacity)
      break;
    // The two sharpest distinct resonances of the band, sharpest first, which limits a band to 14
    // points here.
    std::array<Feature, 2> kept{};
    std::size_t keptCount = 0;
    const auto consider = [&](const Feature& feature) {
      for (std::size_t i = 0; i < keptCount; ++i)
        if (std::fabs(kept[i].frequency - feature.frequency) <= 1e-9 &&
            std::fabs(kept[i].halfWidth - feature.halfWidth) <= 1e-9)
          return;
      const double sharpness = feature.halfWidth / feature.frequency;
      if (keptCount < kept.size()) {
        kept[keptCount++] = feature;
      } else if (sharpness < kept[1].halfWidth / kept[1].frequency) {
        kept[1] = feature;
      } else {
        return;
      }
      if (keptCount == 2 && kept[1].halfWidth / kept[1].frequency < kept[0].halfWidth / kept[0].frequency)
        std::swap(kept[0], kept[1]);
    };
    const std::uint64_t n = std::min<std::uint64_t>(cascade.count, maxBandSections);
    for (std::uint64_t k = 0; k < n; ++k) {
      const BiquadCoefficients& s = cascade.sections[k];
      Feature feature;
      if (resonance(s.a1, s.a2, sampleRate_, feature))
        consider(feature);
      // Dividing by b0 gives the numerator the form resonance expects, so zeros are found like
      // poles.
      if (s.b0 != 0.0 && resonance(s.b1 / s.b0, s.b2 / s.b0, sampleRate_, feature))
        consider(feature);
    }
    for (std::size_t i = 0; i < keptCount; ++i) {
      write(kept[i].frequency);
      // A root on the unit circle has no width, and its offsets would only repeat the centre.
      if (kept[i].halfWidth != 0.0)
        for (double m : {1.0, 4.0, 16.0}) {
          write(kept[i].frequency - m * kept[i].halfWidth);
          write(kept[i].frequency + m * kept[i].halfWidth);
        }
    }
  }
  return written;
}

void EqualizerResponse::applyDynamicAmounts(const float* amounts) {
  if (bypass_)
    return;
  for (std::size_t slot = 0; slot < cascades_.size(); ++slot) {
    const domain::SampleEqualizerBand& band = settings_.bands[slot];
    // gainDb_ is left alone because auto gain belongs to the static curve.
    if (band.enabled && !band.bypass && band.isDynamicCapable())
      cascades_[slot] = designBandCascade(band, sampleRate_, static_cast<double>(amounts[slot]));
  }
}

} // namespace sorvane::engine
