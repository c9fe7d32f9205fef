/*
 * Sizes, budgets, paints and redraws cached curve layers. equalizerLayerScale picks the pixel
 * scale, equalizerLayerSize turns area and scale into pixel size and budget charge, and
 * makeEqualizerLayerImage reserves that charge before it allocates and paints. The same scale must
 * go to drawEqualizerLayerImage, which undoes it.
 */
#include "edit/view/EqualizerLayerImage.h"

#include "decoding/WaveformImageBudget.h"
#include "decoding/images/WaveformImageCharge.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace sorvane::prototype {

float equalizerLayerScale(float plotWidth, float plotHeight, float physicalScale) {
  const double pixels = static_cast<double>(plotWidth) * plotHeight;
  // The cap wins over the lower limit of 1: a plot of 4000 by 2000 has 8,000,000 pixels and gets a
  // scale of about 0.72.
  const double pixelCap = pixels > 0.0 ? std::sqrt(4194304.0 / pixels) : 4.0;
  const double wanted = std::isfinite(physicalScale) ? std::clamp<double>(physicalScale, 1.0, 4.0) : 1.0;
  return static_cast<float>(std::min(pixelCap, wanted));
}

std::optional<EqualizerLayerSize> equalizerLayerSize(juce::Rectangle<float> area, float scale, bool software) {
  const double w = std::ceil(static_cast<double>(area.getWidth()));
  const double h = std::ceil(static_cast<double>(area.getHeight()));
  // The comparisons are written positively and negated as a whole so that a NaN size or scale is
  // refused too.
  if (!(w > 0.0 && h > 0.0 && std::isfinite(scale) && scale > 0.0f))
    return std::nullopt;
  const double pw = std::max(1.0, std::ceil(w * scale));
  const double ph = std::max(1.0, std::ceil(h * scale));
  // Checked while still double, because converting a value beyond the int range is undefined.
  if (pw > 536870848.0 || ph > 2147483646.0)
    return std::nullopt;
  EqualizerLayerSize size;
  size.width = static_cast<int>(pw);
  size.height = static_cast<int>(ph);
  const std::uint64_t row = static_cast<std::uint64_t>(size.width) * 4;
  // Native rows round up to a multiple of 256 bytes: 100 pixels take 400 bytes and are charged as
  // 512.
  size.lineStride = software ? row : (row + 255) / 256 * 256;
  const std::uint64_t rows = software ? static_cast<std::uint64_t>(size.height) : size.height + 1ull;
  if (rows > 2147483647ull / size.lineStride)
    return std::nullopt;
  size.bytes = (software ? rows * size.lineStride : rows * 3 * size.lineStride) + 4096;
  return size;
}

juce::Image makeEqualizerLayerImage(juce::Rectangle<float> area, float scale, bool software,
                                    const std::function<void(juce::Graphics&)>& painter) {
  try {
    const auto size = equalizerLayerSize(area, scale, software);
    if (!size)
      return {};
    WaveformImageBudget::Request request;
    request.width = size->width;
    request.height = size->height;
    request.lineStride = size->lineStride;
    request.bytes = size->bytes;
    auto reservation = WaveformImageBudget::shared().reserve(request, true);
    if (reservation == nullptr)
      return {};
    juce::Image image(juce::Image::ARGB, size->width, size->height, true,
                      software ? static_cast<const juce::ImageType&>(juce::SoftwareImageType())
                               : static_cast<const juce::ImageType&>(juce::NativeImageType()));
    // The reservation moves into the image, which then carries the charge; if that fails the image
    // is dropped.
    if (!WaveformImageBudget::canCharge(image) ||
        !WaveformImageCharge::attach(image, WaveformImageCharge::equalizerProperty, std::move(reservation)))
      return {};
    {
      // The scope destroys the Graphics before the image is handed out.
      juce::Graphics g(image);
      // Translation comes before scaling: with the area at (10, 20) and scale 2, the point (15,
      // 20) lands on pixel (10, 0).
      g.addTransform(juce::AffineTransform::translation(-area.getX(), -area.getY()).scaled(scale));
      painter(g);
    }
    return image;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void drawEqualizerLayerImage(juce::Graphics& g, const juce::Image& image, juce::Point<float> origin, float scale) {
  juce::Graphics::ScopedSaveState state(g);
  g.setOpacity(1.0f);
  g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale).translated(origin.x, origin.y), false);
}

} // namespace sorvane::prototype
