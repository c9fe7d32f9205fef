// The equalizer editor's drawing at 1000 x 430 with 24 enabled bands, 8 of
// them dynamic: recomputing the curves (once per drag event at 60 Hz), a
// paint from the cached curve layers, and a cold paint that builds both
// layers. Each figure is the median of repetitions after a warm-up run; the
// load average is printed with them. There is no peer tool: the lines
// compare with the editor's frame budget.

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

std::shared_ptr<const engine::DecodedAudio> benchSound() {
  std::vector<float> samples(44100 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.01));
  return std::make_shared<const engine::DecodedAudio>(44100, 2, std::move(samples));
}

struct Bench {
  Bench() : image(juce::Image::ARGB, 1000, 430, true, juce::SoftwareImageType()) {
    panel.setSize(1000, 430);
    panel.setSound(benchSound(), {}, "Bench");
    panel.setSettings(busySettings(), true, true);
    panel.selectBands((1u << 4) | (1u << 7), 4);
  }
  void paint() {
    juce::Graphics g(image);
    panel.paint(g);
  }
  Panel panel;
  juce::Image image;
};

// Made once the GUI session runs and gone before it ends.
std::unique_ptr<Bench> fixture;

void BM_RebuildCurves(benchmark::State& state) {
  auto& b = *fixture;
  for (auto _ : state) {
    b.panel.rebuildCurves();
    benchmark::DoNotOptimize(b.panel.totalCurve().getBounds());
  }
}

void BM_PaintFromCachedLayers(benchmark::State& state) {
  auto& b = *fixture;
  b.paint(); // builds the layers
  for (auto _ : state)
    b.paint();
  if (!b.panel.compositeLayer().isValid())
    state.SkipWithError("the curve layers were not cached");
}

void BM_ColdPaint(benchmark::State& state) {
  auto& b = *fixture;
  auto& range = b.panel.buttonTitled("EQ display range");
  for (auto _ : state) {
    state.PauseTiming();
    range.onClick(); // a new display range: both layers go
    state.ResumeTiming();
    b.paint();
  }
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(sorvane::bench::briefMode() ? 1 : 9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_RebuildCurves)->Apply(configure);
BENCHMARK(BM_PaintFromCachedLayers)->Apply(configure);
BENCHMARK(BM_ColdPaint)->Apply(configure);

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
      {"BM_RebuildCurves", "recomputing the curves, 24 bands (8 dynamic), 1000 x 430", 4.0},
      {"BM_PaintFromCachedLayers", "a paint from the cached curve layers", 2.0},
      {"BM_ColdPaint", "a cold paint, both curve layers built", 16.0},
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
