// The waveform raster cache at 1060 x 240 with 1060 column peaks: the first
// render (image), the cached blit and the vector fallback; and one full
// paint of the shared widget gallery. No peer tool draws these widgets; the
// lines compare with the frame-time targets.

#include "bench/support/BenchSupport.h"
#include "decoding/images/WaveformRasterCache.h"
#include "tests/app/WidgetGallery.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using sorvane::bench::medianMs;
using sorvane::prototype::ColumnPeaks;
using sorvane::prototype::WaveformRasterCache;

constexpr int laneWidth = 1060;
constexpr int laneHeight = 240;

ColumnPeaks musicLikePeaks() {
  ColumnPeaks peaks;
  for (int i = 0; i < laneWidth; ++i) {
    const double envelope = 0.35 + 0.3 * std::abs(std::sin(i * 0.013)) + 0.25 * std::abs(std::sin(i * 0.21));
    peaks.emplace_back(-envelope * 0.93, std::min(1.2, envelope));
  }
  return peaks;
}

const juce::Colour wave(0xff79b8ff);
const juce::Colour clip(0xffec8585);

// The median wall time of one call of `draw`, in milliseconds.
void report(const char* what, double ms, double targetMs) {
  std::printf("%s: median %.3f ms, target under %.1f ms%s (%s)\n", what, ms, targetMs, ms < targetMs ? "" : ", missed",
              sorvane::bench::machineLoad().c_str());
  std::fflush(stdout);
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  const auto peaks = musicLikePeaks();
  const juce::Rectangle<int> lane(0, 0, laneWidth, laneHeight);
  juce::Image target(juce::Image::ARGB, laneWidth, laneHeight, true);
  juce::Graphics g(target);

  WaveformRasterCache cache;
  const double first = medianMs([&] {
    cache.invalidate();
    cache.render(g, lane, peaks, 115.0f, wave, clip);
  });
  if (!cache.storedImage().isValid()) {
    std::printf("waveform raster: no image was stored\n");
    return 1;
  }
  report("waveform raster, first render (image), 1060 x 240", first, 8.0);
  report("waveform raster, cached blit, 1060 x 240",
         medianMs([&] { cache.render(g, lane, peaks, 115.0f, wave, clip); }), 0.5);
  report("waveform raster, vector fallback, 1060 x 240",
         medianMs([&] { sorvane::prototype::drawWaveformPeaks(g, lane, peaks, 115.0f, wave, clip); }), 6.0);

  sorvane::test::WidgetGallery gallery;
  gallery.resized();
  juce::Image galleryImage(juce::Image::ARGB, gallery.getWidth(), gallery.getHeight(), true);
  report("widget gallery, full paint, 560 x 500", medianMs([&] {
           juce::Graphics galleryGraphics(galleryImage);
           gallery.paintEntireComponent(galleryGraphics, true);
         }),
         10.0);
  return 0;
}
