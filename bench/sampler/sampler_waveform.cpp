// The Sampler page at 1060 x 800 with a 10-minute 48 kHz stereo source and
// 16 cues, on a real engine: a full paint from the waveform's raster cache
// and a first paint that renders it, the visible peaks of 1060 columns over
// the whole source, and one refresh of every control. No peer tool has this
// page; the lines compare with the frame-time targets.

#include "bench/support/BenchSupport.h"
#include "bench/support/DecayingBeats.h"
#include "bench/support/SamplerViewRig.h"

#include <cmath>
#include <cstdio>

namespace {

using sorvane::bench::medianMs;

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  namespace bench = sorvane::bench;
  const bool brief = bench::briefMode();
  const std::uint64_t frames = (brief ? 60 : 600) * std::uint64_t{48000};

  bench::SamplerViewRig page("sampler waveform", 1u << 26, true);
  if (!page.installed)
    return 1;
  auto& view = page.view;
  const auto audio = bench::decayingBeats(frames);
  view.setSize(1060, 800);
  view.setVisible(true);
  view.setStretchEngine(sorvane::domain::StretchEngine::Signalsmith);
  page.setSource(audio, frames, "Ten minutes");
  for (int pad = 0; pad < 16; ++pad)
    view.cues.push_back(
        {pad, frames * static_cast<std::uint64_t>(pad) / 16, 0, 0, sorvane::domain::StretchEngine::Signalsmith});
  view.selectedPad = 5;
  view.rangeSelection = {frames / 3, frames / 2, true};
  view.playheadFrame = frames / 4;
  view.updateControls();

  juce::Image image(juce::Image::ARGB, 1060, 800, true);
  const auto paint = [&] {
    juce::Graphics g(image);
    view.paintEntireComponent(g, true);
  };
  paint();
  if (!view.waveformCache.storedImage().isValid())
    std::printf("sampler waveform: the raster cache kept no image; the paints draw vectors\n");
  bench::printMedianTarget("sampler page, full paint from the raster cache, 1060 x 800", medianMs(paint), 4.0);
  // Of which the view's own layers (the waveform panel and the page), without
  // the cue pads and the other children.
  bench::printMedianTarget("sampler page, the view's own layers from the raster cache", medianMs([&] {
                             juce::Graphics g(image);
                             view.paint(g);
                           }),
                           4.0);
  bench::printMedianTarget("sampler page, first paint (the waveform rendered anew), 1060 x 800", medianMs([&] {
                             view.waveformCache.invalidate();
                             paint();
                           }),
                           12.0);

  view.waveformArea.setWidth(1060);
  view.rebuildVisiblePeaks();
  if (view.visiblePeaks.size() != 1060) {
    std::printf("sampler waveform: %zu columns, not 1060\n", view.visiblePeaks.size());
    return 1;
  }
  bench::printMedianTarget(brief ? "rebuildVisiblePeaks, 1060 columns of a 1-minute source"
                                 : "rebuildVisiblePeaks, 1060 columns of a 10-minute source",
                           medianMs([&] { view.rebuildVisiblePeaks(); }), 2.0);
  view.resized();

  bench::printMedianTarget("updateControls with 16 cues", medianMs([&] { view.updateControls(); }), 0.5);
  return 0;
}
