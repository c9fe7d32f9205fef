#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype {

// The pixel scale of a cached curve layer: the display's scale held to 1..4
// and to at most 4 194 304 pixels per image.
float equalizerLayerScale(float plotWidth, float plotHeight, float physicalScale);

// What one layer image of `area` at `scale` is charged to the image budget.
// A native image is charged three times its rows plus one, whatever the
// platform really allocates, so the charge is the same everywhere.
struct EqualizerLayerSize {
  int width = 0;
  int height = 0;
  std::uint64_t lineStride = 0;
  std::uint64_t bytes = 0;
};
std::optional<EqualizerLayerSize> equalizerLayerSize(juce::Rectangle<float> area, float scale, bool software);

// A cleared layer image of `area` at `scale`, charged to the shared image
// budget for as long as its pixels live, with `painter` drawn into it in
// component coordinates. Invalid when the budget refuses, the size is out of
// reach or the memory cannot be had; never throws.
juce::Image makeEqualizerLayerImage(juce::Rectangle<float> area, float scale, bool software,
                                    const std::function<void(juce::Graphics&)>& painter);

// Draws a layer image back at the plot origin, one image pixel per 1/scale.
void drawEqualizerLayerImage(juce::Graphics& g, const juce::Image& image, juce::Point<float> origin, float scale);

} // namespace sorvane::prototype
