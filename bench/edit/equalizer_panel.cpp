// The equalizer editor's drawing at 1000 x 430 with 24 enabled bands, 8 of
// them dynamic: recomputing the curves (once per drag event at 60 Hz), a
// paint from the cached curve layers, and a cold paint that builds both
// layers. Each figure is the median of repetitions after a warm-up run; the
// load average is printed with them. There is no peer tool: the lines
// compare with the editor's frame budget.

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
    panel.setSettings(bench::busyEqualizerSettings(), true, true);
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
  reporter.printTargets(loadBefore,
                        {
                            {"BM_RebuildCurves", "recomputing the curves, 24 bands (8 dynamic), 1000 x 430", 4.0},
                            {"BM_PaintFromCachedLayers", "a paint from the cached curve layers", 2.0},
                            {"BM_ColdPaint", "a cold paint, both curve layers built", 16.0},
                        });
  fixture.reset();
  return 0;
}
