// The equalizer editor's interaction at its expanded size (1000 x 680):
// one mouse-drag step of 8 selected bands out of 24 (8 of them dynamic),
// from the event to the rebuilt curves; and Match EQ on a 60 s stereo
// 48 kHz sound, from the menu answer to the new settings. Each figure is the
// median of repetitions after a warm-up run; the load average is printed
// with them. There is no peer tool: the lines compare with the editor's
// frame budget and the wait a menu answer may take.

#include "bench/support/BenchSupport.h"
#include "edit/view/SampleEqualizerPanel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sorvane;
using Panel = prototype::SampleEqualizerPanel;

domain::SampleEqualizerSettings busySettings() {
  domain::SampleEqualizerSettings settings;
  const std::uint8_t shapes[] = {0, 1, 2, 0, 5, 6, 7, 0};
  for (std::size_t i = 0; i < settings.bands.size(); ++i) {
    auto& band = settings.bands[i];
    band.enabled = true;
    band.shape = i == 0 ? 3 : i == 23 ? 4 : shapes[i % 8];
    band.frequency = static_cast<std::uint32_t>(25.0 * std::pow(2.0, static_cast<double>(i) * 0.4));
    band.gain = static_cast<std::int32_t>((i % 2 == 0 ? 1 : -1) * (1000 + 300 * static_cast<int>(i)));
    band.q = static_cast<std::uint16_t>(700 + 350 * (i % 5));
    band.slope = i == 0 ? 48 : 24;
    if (i % 3 == 1) { // 8 dynamic bells
      band.shape = 0;
      band.dynamic = true;
      band.range = -6000;
    }
  }
  return settings;
}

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
    panel.setSettings(busySettings(), true, true);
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
    b.panel.applySettings(busySettings(), false);
    state.ResumeTiming();
    b.panel.matchAnswered(100, b.panel.context());
  }
  if (b.panel.workingSettings() == busySettings())
    state.SkipWithError("the match changed nothing");
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(sorvane::bench::briefMode() ? 1 : 9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_DragStep)->Apply(configure);
BENCHMARK(BM_MatchSixtySeconds)->Apply(configure)->Iterations(5);

class MedianReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> medians;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  juce::ScopedJuceInitialiser_GUI gui;
  fixture = std::make_unique<Bench>();
  const std::string loadBefore = loadAverage();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  struct Line {
    const char* name;
    const char* what;
    double targetMs;
  };
  const Line lines[] = {
      {"BM_DragStep", "a drag step of 8 selected bands of 24 (8 dynamic), event to rebuilt curves", 4.0},
      {"BM_MatchSixtySeconds", "Match EQ on a 60 s stereo 48 kHz sound, answer to new settings", 200.0},
  };
  std::printf("machine load (1, 5, 15 min): before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
  for (const Line& line : lines) {
    const auto found = reporter.medians.find(line.name);
    if (found == reporter.medians.end())
      continue;
    std::printf("%s: median %.3f ms, target under %.1f ms (%s)\n", line.what, found->second, line.targetMs,
                found->second < line.targetMs ? "met" : "missed");
  }
  fixture.reset();
  return 0;
}
