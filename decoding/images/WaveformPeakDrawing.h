#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace sorvane::prototype {

// One (minimum, maximum) pair per pixel column of the drawn area, nominally
// within -1 to 1; values beyond mark clipping.
using ColumnPeaks = std::vector<std::pair<double, double>>;

// The filled min/max envelope of the peaks over `area`, `amplitude` pixels
// for a peak of 1, clamped to it; columns that clip are drawn again in
// `clippedColour`, only where they clip. Nothing for an empty area or peaks.
void drawWaveformPeaks(juce::Graphics& g, juce::Rectangle<int> area, const ColumnPeaks& peaks, float amplitude,
                       juce::Colour normalColour, juce::Colour clippedColour);

// The envelope of peaks [first, last) in one colour: filled and outlined with
// a half-pixel stroke. The ends reach the area's edges at the first and last
// peak.
void drawPeakEnvelope(juce::Graphics& g, juce::Rectangle<int> area, const ColumnPeaks& peaks, std::size_t first,
                      std::size_t last, float amplitude, juce::Colour colour);

} // namespace sorvane::prototype
