// The "Tempo & key" panel's full paint with a tempo suggestion shown, in
// the standalone (550 x 390) and the plug-in (550 x 430) build, painted
// through the look and feel with every child. No peer tool has this panel;
// the line compares with the frame-time target.

#include "app/ui/SorvaneLookAndFeel.h"
#include "bench/support/BenchSupport.h"
#include "bench/support/SamplerViewRig.h"
#include "sampler/view/SamplerViewTempoPanel.h"

#include <cmath>
#include <cstdio>

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  namespace bench = sorvane::bench;
  sorvane::ui::SorvaneLookAndFeel lookAndFeel;
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  {
    bench::SamplerViewRig page("tempo panel", 1ull << 30);
    if (!page.installed)
      return 1;
    auto& view = page.view;
    view.setStretchEngine(sorvane::domain::StretchEngine::Signalsmith);
    page.setShortLoop();
    sorvane::engine::TempoDetection detection;
    detection.status = sorvane::engine::TempoDetectionStatus::suggestion;
    detection.setTempo(126.0);
    detection.coversWholeRange = true;
    view.applyTempoResult({detection, {}, 0});

    for (const bool hosted : {false, true}) {
      view.setHostTempoSync(hosted);
      auto& panel = *view.tempoPanel;
      juce::Image image(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
      const auto paint = bench::repeatTimed([&] {
        juce::Graphics g(image);
        panel.paintEntireComponent(g, true);
      });
      const double ms = paint.median * 1000.0;
      std::printf("tempo panel, full paint with a suggestion, %d x %d (median): %.4f ms, target under 3.0 ms%s (%s)\n",
                  panel.getWidth(), panel.getHeight(), ms, ms < 3.0 ? "" : ", missed", bench::machineLoad().c_str());
      std::fflush(stdout);
    }
  }
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  return 0;
}
