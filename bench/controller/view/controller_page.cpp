// The Controller page at 1060 x 800: one full paint (target under 4 ms), one
// refreshPage (under 1 ms) and one timer tick that drains 256 queued events
// during an Assign All run (under 0.5 ms). Medians after a warm-up.
#include "bench/support/BenchSupport.h"
#include "controller/view/ControllerView.h"

#include <cstdio>

namespace {

using sorvane::prototype::ControllerView;

void report(const char* what, const sorvane::bench::Timing& timing, double targetMs) {
  const double median = timing.median * 1000.0;
  std::printf("Controller page %s: median of %d %.3f ms, target under %.1f ms%s, %s\n", what, timing.runs, median,
              targetMs, median < targetMs ? "" : " (missed)", sorvane::bench::machineLoad().c_str());
}

} // namespace

int main() {
  juce::ScopedJuceInitialiser_GUI gui;
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  const auto file = juce::File((sorvane::bench::scratchFolder() / "controller-profiles-v1.json").string());
  file.deleteFile();
  ControllerView page(
      file, [] {}, nullptr, [] {}, nullptr, true);
  page.setSize(1060, 800);
  page.refreshPage();

  juce::Image target(juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
  const auto paint = [&] {
    juce::Graphics g(target);
    page.paintEntireComponent(g, true);
  };
  paint();
  report("full paint, 1060 x 800", sorvane::bench::repeatTimed(paint, {21, 0.5, true}), 4.0);

  const auto refresh = [&] { page.refreshPage(); };
  refresh();
  report("refreshPage", sorvane::bench::repeatTimed(refresh, {51, 0.5, true}), 1.0);

  // Every run learns into a fresh Assign All session; 256 notes fill the
  // queue, the first 16 assign and the rest are refused as complete.
  const auto drain = sorvane::bench::repeat(
      [&] {
        page.cancelLearning();
        page.startPadLearning(false);
        for (int i = 0; i < ControllerView::queueSize; ++i)
          page.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, i % 128, static_cast<juce::uint8>(100)));
        const auto start = juce::Time::getMillisecondCounterHiRes();
        page.timerCallback();
        return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
      },
      {31, 0.5, true});
  report("tick draining 256 events", drain, 0.5);
  return 0;
}
