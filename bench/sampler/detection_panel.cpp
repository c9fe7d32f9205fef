// The detection window's panel at 960 x 720 over a 10-minute 48 kHz stereo
// source, on a real engine: a full paint with 64 cues from the waveform's
// raster cache, and the column peaks of the whole source and of a zoomed
// view. No peer tool has this window; the lines compare with the frame-time
// targets.

#include "bench/support/BenchSupport.h"
#include "bench/support/DecayingBeats.h"
#include "bench/support/SamplerViewRig.h"
#include "sampler/DetectedCueList.h"
#include "sampler/view/DetectionPanel.h"

#include <cmath>
#include <cstdio>

namespace {

using sorvane::bench::medianMs;
using sorvane::prototype::DetectedCueList;

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  namespace bench = sorvane::bench;
  const bool brief = bench::briefMode();
  const std::uint64_t frames = (brief ? 60 : 600) * std::uint64_t{48000};

  bench::SamplerViewRig page("detection panel", 1u << 26, true);
  if (!page.installed)
    return 1;
  auto& view = page.view;
  const auto audio = bench::decayingBeats(frames);
  view.setSize(1060, 800);
  view.setStretchEngine(sorvane::domain::StretchEngine::Signalsmith);
  page.setSource(audio, frames, "Ten minutes");
  auto* panel = view.detectionPanelView();
  panel->setVisible(true);
  panel->setViewRange(0, frames);

  // 63 detections and the range-start cue onto the first 64 pads.
  std::vector<DetectedCueList::Candidate> candidates;
  for (std::uint64_t i = 1; i < 64; ++i) {
    const auto start = frames * i / 64;
    candidates.push_back({start + 40, start, 0.3 + 0.01 * static_cast<double>(i % 50), start + 10});
  }
  view.padDestination.fill(false);
  for (std::size_t p = 0; p < 64; ++p)
    view.padDestination[p] = true;
  view.detections = DetectedCueList::takeOver(0, frames, candidates, view.cueEdits);
  view.detectedCuesValid = true;
  view.assignDetectedCues();
  view.selectDetectedCue(20, false);
  view.updateControls();
  if (view.detectedCues.size() != 64) {
    std::printf("detection panel: %zu cues, not 64\n", view.detectedCues.size());
    return 1;
  }

  juce::Image image(juce::Image::ARGB, 960, 720, true);
  const auto paint = [&] {
    juce::Graphics g(image);
    panel->paintEntireComponent(g, true);
  };
  paint();
  if (!view.detectionWaveformCache.storedImage().isValid())
    std::printf("detection panel: the raster cache kept no image; the paints draw vectors\n");
  bench::printMedianTarget("detection panel, full paint with 64 cues from the raster cache, 960 x 720", medianMs(paint),
                           6.0);
  bench::printMedianTarget("detection panel, its own layers with 64 cues from the raster cache", medianMs([&] {
                             juce::Graphics g(image);
                             panel->paint(g);
                           }),
                           6.0);

  bench::printMedianTarget(brief ? "rebuildColumnPeaks, 910 columns of a whole 1-minute source"
                                 : "rebuildColumnPeaks, 910 columns of a whole 10-minute source",
                           medianMs([&] { panel->rebuildColumnPeaks(); }), 2.0);
  if (view.detectionColumnPeaks.size() != 910) {
    std::printf("detection panel: %zu columns, not 910\n", view.detectionColumnPeaks.size());
    return 1;
  }
  // A fifth of the source: exact peaks from the audio's own blocks.
  panel->setViewRange(frames / 5, frames * 2 / 5);
  bench::printMedianTarget("rebuildColumnPeaks, 910 columns of a fifth of the source",
                           medianMs([&] { panel->rebuildColumnPeaks(); }), 2.0);
  return 0;
}
