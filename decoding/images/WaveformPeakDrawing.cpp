/*
 * Draws column peaks as a filled outline, then repaints the parts beyond full scale in a second
 * colour. The whole envelope is drawn first; the area is then walked in strips, each clipped to
 * its overloaded columns before the nearby part of the envelope is drawn again. Both passes share
 * the same column geometry, so the second colour follows the first shape.
 */
#include "decoding/images/WaveformPeakDrawing.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

constexpr int stripWidth = 64;

// A peak of exactly 1.0 or -1.0 does not count as clipped.
bool clips(const std::pair<double, double>& peak) {
  return peak.second > 1.0 || peak.first < -1.0;
}

} // namespace

void drawPeakEnvelope(juce::Graphics& g, juce::Rectangle<int> area, const ColumnPeaks& peaks, std::size_t first,
                      std::size_t last, float amplitude, juce::Colour colour) {
  const std::size_t n = peaks.size();
  last = std::min(last, n);
  if (first >= last)
    return;
  const float x = static_cast<float>(area.getX());
  const float w = static_cast<float>(area.getWidth());
  // Divides by the full peak count, not the range, so that a partial draw lines up with the whole
  // one.
  const float column = w / static_cast<float>(n);
  const float centre = static_cast<float>(area.getY()) + static_cast<float>(area.getHeight()) / 2.0f;
  const auto X = [x, column](std::size_t i) { return x + (static_cast<float>(i) + 0.5f) * column; };
  const auto Y = [centre, amplitude](double v) {
    return centre - static_cast<float>(std::clamp(v, -1.0, 1.0)) * amplitude;
  };
  // Points sit at column centres, so a range that includes the first or last peak is stretched to
  // reach the area's edge.
  const float leftEdge = first == 0 ? x : X(first);
  const float rightEdge = last == n ? x + w : X(last - 1);

  juce::Path path;
  path.preallocateSpace(static_cast<int>(3 * (2 * (last - first) + 4)));
  path.startNewSubPath(leftEdge, Y(peaks[first].second));
  for (std::size_t i = first; i < last; ++i)
    path.lineTo(X(i), Y(peaks[i].second));
  path.lineTo(rightEdge, Y(peaks[last - 1].second));
  path.lineTo(rightEdge, Y(peaks[last - 1].first));
  // Returns along the minima; comparing before the decrement lets the unsigned index stop
  // correctly even when first is 0.
  for (std::size_t i = last; i-- > first;)
    path.lineTo(X(i), Y(peaks[i].first));
  path.lineTo(leftEdge, Y(peaks[first].first));
  path.closeSubPath();
  g.setColour(colour);
  g.fillPath(path);
  g.strokePath(path, juce::PathStrokeType(0.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void drawWaveformPeaks(juce::Graphics& g, juce::Rectangle<int> area, const ColumnPeaks& peaks, float amplitude,
                       juce::Colour normalColour, juce::Colour clippedColour) {
  if (area.getWidth() < 1 || area.getHeight() < 1 || peaks.empty())
    return;
  juce::Graphics::ScopedSaveState outer(g);
  if (!g.reduceClipRegion(area))
    return;
  const std::size_t n = peaks.size();
  drawPeakEnvelope(g, area, peaks, 0, n, amplitude, normalColour);

  if (std::none_of(peaks.begin(), peaks.end(), clips))
    return;
  const double column = static_cast<double>(area.getWidth()) / static_cast<double>(n);
  // Extra columns on each side of a strip, so that the cut ends of a partial outline fall outside
  // the clip. Columns 0.5 pixels wide give 1.5, and columns 0.1 pixels wide give 5.5.
  const double halo = std::max(0.5 / column + 0.5, 1.5);
  for (int left = area.getX(); left < area.getRight(); left += stripWidth) {
    const int right = std::min(left + stripWidth, area.getRight());
    // Restores the clip after each strip, also on continue; otherwise the next strip would be
    // intersected with this one and come out empty.
    juce::Graphics::ScopedSaveState strip(g);
    if (!g.reduceClipRegion(juce::Rectangle<int>(left, area.getY(), right - left, area.getHeight())))
      continue;
    // For an area starting at 0 with 0.5-pixel columns, the strip from 64 to 128 takes first = 126
    // and last = 258.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor((left - area.getX()) / column - halo)));
    const auto last =
        static_cast<std::size_t>(std::min(static_cast<double>(n), std::ceil((right - area.getX()) / column + halo)));
    juce::RectangleList<int> runs;
    for (std::size_t i = first; i < last;) {
      if (!clips(peaks[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < last && clips(peaks[end]))
        ++end;
      const double runLeft = area.getX() + static_cast<double>(i) * column;
      const double runWidth = static_cast<double>(end - i) * column;
      runs.add(juce::Rectangle<double>(runLeft, area.getY(), runWidth, area.getHeight()).toNearestIntEdges());
      i = end;
    }
    if (runs.isEmpty() || !g.reduceClipRegion(runs))
      continue;
    drawPeakEnvelope(g, area, peaks, first, last, amplitude, clippedColour);
  }
}

} // namespace sorvane::prototype
