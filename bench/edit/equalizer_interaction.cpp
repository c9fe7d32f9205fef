// The equalizer editor's interaction at its expanded size (1000 x 680):
// one mouse-drag step of 8 selected bands out of 24 (8 of them dynamic),
// from the event to the rebuilt curves; and Match EQ on a 60 s stereo
// 48 kHz sound, from the menu answer to the new settings. Each figure is the
// median of repetitions after a warm-up run; the load average is printed
// with them. There is no peer tool: the lines compare with the editor's
// frame budget and the wait a menu answer may take.

#include "bench/support/BenchSupport.h"
#include "bench/support/BusyEqualizerSettings.h"
#include "bench/support/MedianReporter.h"
#include "edit/view/SampleEqualizerPanel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sorvane;
using Panel = prototype::SampleEqualizerPanel;

// Noise shaped by a one-pole filter: `tilt` above 0 leans to the highs,
// below 0 to the lows.
std::shared_ptr<const engine::DecodedAudio> noise(double seconds, float tilt) {
  const auto frames = static_cast<std::size_t>(48000 * seconds);
  std::vector<float> samples(frames * 2);
  std::uint32_t seed = 7;
  float previous = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float white = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    const float value = 0.4f * (white - tilt * previous);
    previous = tilt > 0.0f ? white : -value;
    samples[2 * i] = value;
    samples[2 * i + 1] = 0.9f * value;
  }
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
}

juce::MouseEvent event(juce::Component& component, juce::Point<float> at, juce::Point<float> down) {
  const auto now = juce::Time::getCurrentTime();
  return juce::MouseEvent(
      juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
      juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, down, now, 1, true);
}

struct Bench {
  Bench() {
    panel.setSize(1000, 680);
    panel.setSound(noise(2.0, 0.6f), {}, "Reference");
    panel.captureReference(false);
    panel.setSound(noise(60.0, -0.7f), {}, "Bench");
    panel.setSettings(bench::busyEqualizerSettings(), true, true);
    // Eight bands, three of them dynamic, the focused one among them.
    panel.selectBands(0x00f0f0u, 4);
    start = prototype::bandHandlePosition(panel.plot(), panel.workingSettings().bands[4]);
    panel.mouseDown(event(panel, start, start));
  }
  Panel panel;
  juce::Point<float> start;
  int step = 0;
};

// Made once the GUI session runs and gone before it ends.
std::unique_ptr<Bench> fixture;

void BM_DragStep(benchmark::State& state) {
  auto& b = *fixture;
  for (auto _ : state) {
    // Back and forth, so every step moves the bands.
    const float offset = static_cast<float>(b.step++ % 40) * 3.0f - 60.0f;
    b.panel.mouseDrag(event(b.panel, b.start.translated(offset, offset * 0.5f), b.start));
    benchmark::DoNotOptimize(b.panel.totalCurve().getBounds());
  }
  if (!b.panel.gestureRunning())
    state.SkipWithError("the drag did not run");
}

void BM_MatchSixtySeconds(benchmark::State& state) {
  auto& b = *fixture;
  b.panel.mouseUp(event(b.panel, b.start, b.start));
  for (auto _ : state) {
    state.PauseTiming();
    b.panel.applySettings(bench::busyEqualizerSettings(), false);
    state.ResumeTiming();
    b.panel.matchAnswered(100, b.panel.context());
  }
  if (b.panel.workingSettings() == bench::busyEqualizerSettings())
    state.SkipWithError("the match changed nothing");
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(sorvane::bench::briefMode() ? 1 : 9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_DragStep)->Apply(configure);
BENCHMARK(BM_MatchSixtySeconds)->Apply(configure)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  juce::ScopedJuceInitialiser_GUI gui;
  fixture = std::make_unique<Bench>();
  const std::string loadBefore = bench::machineLoad();
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.printTargets(
      loadBefore,
      {
          {"BM_DragStep", "a drag step of 8 selected bands of 24 (8 dynamic), event to rebuilt curves", 4.0},
          {"BM_MatchSixtySeconds", "Match EQ on a 60 s stereo 48 kHz sound, answer to new settings", 200.0},
      });
  fixture.reset();
  return 0;
}
