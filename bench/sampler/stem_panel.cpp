// The stem panel's repaint on one heartbeat tick while the chosen High
// quality badge animates: the view's own 590 x 348 panel with its five
// rendered tiles, both badges and the status area, of which the tick
// repaints the badge's area, painted through the look and feel. No peer
// tool has this panel; the line compares with the frame-time target.

#include "app/ui/SorvaneLookAndFeel.h"
#include "bench/support/BenchSupport.h"
#include "bench/support/SamplerViewRig.h"
#include "sampler/view/SamplerViewStemPanel.h"

#include <cmath>
#include <cstdio>

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  namespace bench = sorvane::bench;
  sorvane::ui::SorvaneLookAndFeel lookAndFeel;
  juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  {
    bench::SamplerViewRig page("stem panel", 1ull << 30);
    if (!page.installed)
      return 1;
    auto& view = page.view;
    view.setStretchEngine(sorvane::domain::StretchEngine::Signalsmith);
    page.setShortLoop();
    view.setOperationProgress(false, {}, true, -1.0);
    view.setStemPreset(1, true);

    auto& panel = *view.stemPanel;
    auto& high = view.highQualityBadge;
    juce::Image image(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    double now = 1000.0;
    const auto tick = bench::repeatTimed([&] {
      now += 1000.0 / 30.0;
      high.advanceAnimation(now);
      juce::Graphics g(image);
      g.reduceClipRegion(high.getBounds());
      panel.paintEntireComponent(g, true);
    });
    const double ms = tick.median * 1000.0;
    std::printf("stem panel, repaint per tick while the High badge animates, %d x %d (median): %.4f ms, target under "
                "1.0 ms%s (%s)\n",
                panel.getWidth(), panel.getHeight(), ms, ms < 1.0 ? "" : ", missed", bench::machineLoad().c_str());
  }
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  return 0;
}
