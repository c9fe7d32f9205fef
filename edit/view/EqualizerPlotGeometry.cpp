/*
 * Maps frequency and gain to plot coordinates and back, and builds handles, Q bar, grid and labels
 * on those same mappings. The x axis is logarithmic and ends at 30 kHz; the y axis is linear in dB
 * with 0 dB in the middle. Band gains and Q are held in thousandths, so they are divided before
 * they reach the axes.
 */
#include "edit/view/EqualizerPlotGeometry.h"

#include "app/ui/ParameterSlider.h"
#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

bool hasPlot(const EqualizerPlot& plot) {
  return plot.area.getWidth() > 0.0f && plot.area.getHeight() > 0.0f;
}

// Keeps the handle 6 px inside the plot. The max keeps the upper limit from falling below the
// lower one in a very low plot, which std::clamp does not allow.
float clampedHandleY(const EqualizerPlot& plot, double gainDb) {
  const auto& a = plot.area;
  return std::clamp(yForGain(plot, gainDb), a.getY() + 6.0f, std::max(a.getY() + 6.0f, a.getBottom() - 6.0f));
}

} // namespace

// The clamp keeps the logarithm finite. From 20 Hz to 30 kHz the middle of the plot is about 775
// Hz, and 10 Hz falls left of the area.
float xForFrequency(const EqualizerPlot& plot, double frequency) {
  const double f = std::clamp(frequency, 10.0, equalizerMaximumFrequency);
  const double fmin = plot.minimumFrequency;
  return plot.area.getX() +
         static_cast<float>(plot.area.getWidth() * std::log(f / fmin) / std::log(equalizerMaximumFrequency / fmin));
}

// Inverse of xForFrequency inside the plot; positions beyond an edge give that edge's frequency.
// The minimum width of 1 avoids dividing by zero.
double frequencyAtX(const EqualizerPlot& plot, float x) {
  const double fmin = plot.minimumFrequency;
  const double t = std::clamp((x - plot.area.getX()) / std::max(plot.area.getWidth(), 1.0f), 0.0f, 1.0f);
  return fmin * std::pow(equalizerMaximumFrequency / fmin, t);
}

// With a range of 12 and a height of 240, +6 dB lies 6 / 24 * 240 = 60 px above the middle.
float yForGain(const EqualizerPlot& plot, double gainDb) {
  const auto& a = plot.area;
  return static_cast<float>(a.getY() + a.getHeight() / 2.0 - (gainDb / (2.0 * plot.range)) * a.getHeight());
}

// Inverse of yForGain, but held to 30 dB either way rather than to the plot's range, so a point
// outside the plot can give a gain beyond it.
double gainAtY(const EqualizerPlot& plot, float y) {
  const auto& a = plot.area;
  return std::clamp(((a.getY() + a.getHeight() / 2.0 - y) / std::max(a.getHeight(), 1.0f)) * 2.0 * plot.range, -30.0,
                    30.0);
}

float yForSpectrumLevel(const EqualizerPlot& plot, double frequency, double levelDb, double offsetDb) {
  const auto& a = plot.area;
  if (!(std::isfinite(frequency) && frequency > 0.0 && std::isfinite(levelDb) && std::isfinite(offsetDb) &&
        levelDb > -120.0))
    return a.getBottom();
  // The tilt counts octaves from 1 kHz: at 4 kHz a tilt of 4.5 adds 9 dB.
  double v = (std::log2(frequency) - std::log2(1000.0)) * plot.tilt + levelDb + offsetDb;
  v = std::clamp(v, -100.0, 6.0);
  return static_cast<float>(a.getBottom() - ((v + 100.0) / 106.0) * a.getHeight() * 0.88);
}

juce::Point<float> bandHandlePosition(const EqualizerPlot& plot, const domain::SampleEqualizerBand& band) {
  if (!hasPlot(plot))
    return {};
  const auto& a = plot.area;
  const float x = std::clamp(xForFrequency(plot, band.frequency), a.getX(), a.getRight());
  const double gain = band.hasGainShape() ? band.gain / 1000.0 : 0.0;
  return {x, clampedHandleY(plot, gain)};
}

juce::Point<float> dynamicHandlePosition(const EqualizerPlot& plot, const domain::SampleEqualizerBand& band) {
  if (!hasPlot(plot))
    return {};
  const auto& a = plot.area;
  const float x = std::clamp(xForFrequency(plot, band.frequency), a.getX(), a.getRight());
  // The range is added to the static gain before clamping: a gain of 3000 with a range of -9000
  // puts the tip at -6 dB.
  return {x, clampedHandleY(plot, (static_cast<double>(band.gain) + band.range) / 1000.0)};
}

std::pair<double, double> bandEdgeFrequencies(const domain::SampleEqualizerBand& band, double sampleRate) {
  // Staying under half the sample rate keeps the tangent below finite and positive.
  const double f0 = std::clamp(static_cast<double>(band.frequency), 1.0, 0.495 * sampleRate);
  // Here e is 1 / (2Q). A q of 1000 gives e = 0.5 and k of about 1.618, so far below the sample
  // rate a 1 kHz band has edges near 618 and 1618 Hz, one f0 / Q apart.
  const double e = 500.0 / std::max<double>(band.q, 1.0);
  const double k = std::sqrt(1.0 + e * e) + e;
  const double t = std::tan(juce::MathConstants<double>::pi * f0 / sampleRate);
  const double pi = juce::MathConstants<double>::pi;
  return {std::atan(t / k) * sampleRate / pi, std::atan(t * k) * sampleRate / pi};
}

juce::Line<float> qBarGeometry(const EqualizerPlot& plot, const domain::SampleEqualizerBand* focused,
                               double sampleRate) {
  if (focused == nullptr || !hasPlot(plot) || !(focused->shape == 0 || focused->shape == 5 || focused->shape == 6))
    return {};
  const auto& a = plot.area;
  const auto [lower, upper] = bandEdgeFrequencies(*focused, sampleRate);
  // A bell's bar sits at half its gain in dB, so 6000 gives +3 dB; the other two use the
  // half-power level.
  const double level = focused->shape == 0 ? focused->gain / 2000.0 : -3.0103;
  const float y = std::clamp(yForGain(plot, level), a.getY() + 7.0f, std::max(a.getY() + 7.0f, a.getBottom() - 7.0f));
  float x1 = xForFrequency(plot, lower);
  float x2 = xForFrequency(plot, upper);
  if (x2 - x1 < 16.0f) {
    const float middle = (x1 + x2) / 2.0f;
    x1 = middle - 8.0f;
    x2 = middle + 8.0f;
  }
  const auto handle = bandHandlePosition(plot, *focused);
  // A bar this close to the handle is widened so that its ends stay clear of it.
  if (std::abs(y - handle.y) < 14.0f) {
    x1 = std::min(x1, handle.x - 15.0f);
    x2 = std::max(x2, handle.x + 15.0f);
  }
  // The right limit of 23 is the 7 px margin plus the 16 px minimum length, which leaves room for
  // x2.
  x1 = std::clamp(x1, a.getX() + 7.0f, std::max(a.getX() + 7.0f, a.getRight() - 23.0f));
  x2 = std::clamp(x2, x1 + 16.0f, std::max(x1 + 16.0f, a.getRight() - 7.0f));
  return {x1, y, x2, y};
}

std::vector<double> gainGridLines(double range) {
  const double step = range <= 6.0 ? 2.0 : range <= 12.0 ? 3.0 : 6.0;
  std::vector<double> lines;
  for (int i = 0;; ++i) {
    const double d = -range + i * step;
    // The tolerance keeps the top line when rounding lifts it slightly over the range.
    if (d > range + 1e-9)
      break;
    lines.push_back(d);
  }
  return lines;
}

std::vector<GridLabel> frequencyGridLabels(const EqualizerPlot& plot) {
  std::vector<GridLabel> labels;
  for (int f : frequencyGridLines) {
    const int x = static_cast<int>(platform::roundHalfAwayFromZero(xForFrequency(plot, f)));
    // Distance is measured from the last label kept, not the last line: 400 px wide from 20 Hz, 30
    // is dropped at 22 px and 50 is kept at 50 px.
    if (!labels.empty() && x - labels.back().x < 31)
      continue;
    labels.push_back({x, f < 1000 ? juce::String(f) : juce::String(f / 1000) + "k"});
  }
  return labels;
}

std::optional<float> nyquistShadeStart(const EqualizerPlot& plot, double sampleRate) {
  if (!(sampleRate / 2.0 < equalizerMaximumFrequency))
    return std::nullopt;
  return xForFrequency(plot, sampleRate / 2.0);
}

juce::String formatFrequency(double frequency) {
  if (frequency >= 1000.0)
    return ui::formatParameterNumber(frequency / 1000.0, 2) + " kHz";
  if (!std::isfinite(frequency))
    return "0 Hz";
  return juce::String(platform::roundHalfAwayFromZero(frequency)) + " Hz";
}

juce::String noteNameForFrequency(double frequency) {
  static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // A4 is 69 here, so n / 12 - 1 gives octave 4 and the remainder 9 gives "A". Frequencies under 1
  // Hz count as 1, which keeps the logarithm finite.
  const double semitones = 12.0 * std::log2(std::max(frequency, 1.0) / 440.0) + 69.0;
  if (!std::isfinite(semitones))
    return {};
  const auto n = platform::roundHalfAwayFromZero(semitones);
  const auto index = ((n - 12 * (n / 12)) + 12) % 12;
  return juce::String(names[index]) + juce::String(n / 12 - 1);
}

} // namespace sorvane::prototype
