#pragma once

#include "kit/SampleEqualizerSettings.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <utility>
#include <vector>

namespace sorvane::prototype {

// The equalizer plot's axes: every drawing and mouse conversion of the editor
// goes through these, so a handle drawn at a point is hit at that point.
struct EqualizerPlot {
  juce::Rectangle<float> area;    // a width or height of 0 means no plot
  double minimumFrequency = 20.0; // 10 or 20 Hz; the axis ends at 30 kHz
  double range = 12.0;            // the plot shows -range to +range dB
  double tilt = 0.0;              // spectrum display tilt, dB per octave
};

inline constexpr double equalizerMaximumFrequency = 30000.0;

// Not clamped to the plot.
float xForFrequency(const EqualizerPlot& plot, double frequency);
double frequencyAtX(const EqualizerPlot& plot, float x);
// Not clamped to the plot.
float yForGain(const EqualizerPlot& plot, double gainDb);
double gainAtY(const EqualizerPlot& plot, float y);
// -100 to +6 dB over the plot's lower 88 %, pivoting at 1 kHz; the plot
// bottom for anything that cannot be shown.
float yForSpectrumLevel(const EqualizerPlot& plot, double frequency, double levelDb, double offsetDb);

// (0, 0) without a plot. Cuts, notch and band pass sit on the 0 dB line.
juce::Point<float> bandHandlePosition(const EqualizerPlot& plot, const domain::SampleEqualizerBand& band);
// The tip of the range arrow, whatever the shape.
juce::Point<float> dynamicHandlePosition(const EqualizerPlot& plot, const domain::SampleEqualizerBand& band);

// The band's lower and upper edge frequencies in Hz.
std::pair<double, double> bandEdgeFrequencies(const domain::SampleEqualizerBand& band, double sampleRate);

// The Q bar of the focused band (null: none) as a horizontal segment, or all
// zero for a shape without one.
juce::Line<float> qBarGeometry(const EqualizerPlot& plot, const domain::SampleEqualizerBand* focused,
                               double sampleRate);

// The grid: gain lines from -range to +range (2, 3 or 6 dB apart); the
// frequency lines (20 Hz to 20 kHz) and the x and text of the labels drawn,
// each at least 31 px right of the one before; the x where the shade above
// half the sample rate starts, when it lies below 30 kHz.
std::vector<double> gainGridLines(double range);
inline constexpr int frequencyGridLines[] = {20, 30, 50, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000, 20000};
struct GridLabel {
  int x = 0;
  juce::String text;
};
std::vector<GridLabel> frequencyGridLabels(const EqualizerPlot& plot);
std::optional<float> nyquistShadeStart(const EqualizerPlot& plot, double sampleRate);

// "440 Hz", "1.5 kHz".
juce::String formatFrequency(double frequency);
// "A4" for 440 Hz.
juce::String noteNameForFrequency(double frequency);

} // namespace sorvane::prototype
