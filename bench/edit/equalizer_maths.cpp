// The equalizer editor's headless maths: static and live spectrum analysis,
// fitting bands to a curve, Match EQ and listing the preset folder. Each
// figure is the median of repetitions after a warm-up run; the load average
// is printed with them. There is no peer tool for these: the lines compare
// with the editor's time budget for each.

#include "bench/support/BenchSupport.h"
#include "bench/support/MedianReporter.h"
#include "edit/equalizer/EqualizerCurveFit.h"
#include "edit/equalizer/EqualizerPresets.h"
#include "edit/equalizer/MatchEqualizer.h"
#include "edit/equalizer/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

constexpr std::uint32_t sampleRate = 48000;

std::shared_ptr<const engine::DecodedAudio> stereoNoise(double seconds) {
  // The fixed seed gives every run of the program the same noise. Each sample is drawn separately,
  // so left and right differ.
  std::mt19937 generator(99);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> samples(static_cast<std::size_t>(seconds * sampleRate) * 2);
  for (float& x : samples)
    x = uniform(generator);
  return std::make_shared<const engine::DecodedAudio>(sampleRate, 2, std::move(samples));
}

// The full length makes 28.8 million floats, about 115 MB; the brief one a fifteenth of that.
double soundSeconds() {
  return bench::briefMode() ? 20.0 : 300.0;
}

const std::shared_ptr<const engine::DecodedAudio>& benchSound() {
  // Built on the first call and shared afterwards. Google Benchmark enters a benchmark function
  // many times, and each entry would otherwise generate the noise again.
  static const auto sound = stereoNoise(soundSeconds());
  return sound;
}

// Eight windows averaged over the whole sound, from a fresh source.
void BM_StaticAnalysis(benchmark::State& state) {
  auto analyzer = std::make_unique<engine::SpectrumAnalyzer>();
  const auto& sound = benchSound();
  bool alternate = false;
  for (auto _ : state) {
    // Another range each time, so that the average starts again.
    analyzer->setSource(sound, alternate ? 1 : 0, 0, false);
    // The range argument therefore goes 0, 1, 0, 1 within one entry of the function.
    alternate = !alternate;
    // Each call does part of the work, and the loop ends when update returns false. No playback
    // position is passed, so one iteration times the whole static average, including setSource.
    while (analyzer->update(std::nullopt, 0.0)) {
    }
    benchmark::DoNotOptimize(analyzer->display().data());
  }
}

void BM_LiveUpdate(benchmark::State& state) {
  auto analyzer = std::make_unique<engine::SpectrumAnalyzer>();
  const auto& sound = benchSound();
  // Set once outside the loop, so that only the updates are timed.
  analyzer->setSource(sound, 0, 0, false);
  std::uint64_t position = 0;
  double time = 1.0;
  for (auto _ : state) {
    // Each update moves 4410 frames, about 92 ms of sound, while the clock moves 20 ms, so the
    // position runs ahead of real time. It wraps at the end of the sound; the time only grows.
    position = (position + 4410) % sound->frameCount();
    time += 0.02;
    benchmark::DoNotOptimize(analyzer->update(position, time));
  }
}

std::vector<engine::SpectrumPoint> raggedCurve() {
  std::vector<engine::SpectrumPoint> points;
  for (int j = 0; j < 384; ++j) {
    // Spaces the points evenly in pitch: j = 0 gives 20 Hz and j = 383 gives 20000 Hz. The three
    // waves repeat about every 27, 123 and 9 points, so the curve has broad and narrow features
    // together and stays within 16 of zero.
    const double f = 20.0 * std::pow(1000.0, j / 383.0);
    points.push_back({f, 9.0 * std::sin(j * 0.23) + 5.0 * std::cos(j * 0.051) + 2.0 * std::sin(j * 0.71)});
  }
  return points;
}

void BM_FitTo24Bands(benchmark::State& state) {
  const auto target = raggedCurve();
  // The fit may enable fewer bands than the 24 allowed, so the number from the last iteration is
  // reported beside the time.
  std::size_t bands = 0;
  for (auto _ : state) {
    const auto settings = engine::fitEqualizerToCurve(target, sampleRate, 24);
    bands = static_cast<std::size_t>(
        std::count_if(settings.bands.begin(), settings.bands.end(), [](const auto& b) { return b.enabled; }));
    benchmark::DoNotOptimize(settings);
  }
  state.counters["bands"] = static_cast<double>(bands);
}

// The two spectra the editor hands over: 384 display points each.
std::vector<engine::SpectrumPoint> displaySpectrum(double tilt, double bump) {
  std::vector<engine::SpectrumPoint> points;
  for (int j = 0; j < 384; ++j) {
    const double f = 20.0 * std::pow(1000.0, j / 383.0);
    // Signed distance from 1 kHz: 2 kHz is 1, 500 Hz is -1. The tilt is a slope per octave, and
    // the bump fades to under 2 % of its height one octave away.
    const double octaves = std::log2(f / 1000.0);
    points.push_back(
        {f, -30.0 - tilt * octaves + bump * std::exp(-octaves * octaves * 4.0) + 1.5 * std::sin(j * 0.37)});
  }
  return points;
}

void BM_MatchEqualizer(benchmark::State& state) {
  const auto sound = displaySpectrum(3.0, 0.0);
  // The ripple is the same in both spectra and cancels in their difference. What is left to match
  // is 6 at 1 kHz, about -1.4 at 2 kHz and -3 at 4 kHz.
  const auto reference = displaySpectrum(4.5, 6.0);
  for (auto _ : state) {
    const auto settings = engine::computeMatchEqualizer(sound, reference, sampleRate, 1.0, 12);
    benchmark::DoNotOptimize(settings);
  }
}

const std::filesystem::path& presetFolder() {
  // The folder is filled once, on the first call, so later calls only return its path.
  static const std::filesystem::path folder = [] {
    const auto path = bench::scratchFolder() / "Equalizer Presets";
    std::filesystem::create_directories(path);
    const std::string text =
        prototype::serialiseEqualizerPreset(prototype::makeEqualizerStartingPoint(4)).toStdString();
    const int count = bench::briefMode() ? 1000 : 10000;
    std::mt19937 generator(5);
    // The random number leads the name, so the files are not created in name order. The index
    // after it keeps two equal random numbers from naming the same file. Each stream is a
    // temporary, closed before the next file is opened.
    for (int i = 0; i < count; ++i)
      std::ofstream(path / ("Preset " + std::to_string(generator() % 100000) + "-" + std::to_string(i) + ".sorvane-eq"))
          << text;
    return path;
  }();
  return folder;
}

void BM_ListPresetFolder(benchmark::State& state) {
  const juce::File folder(presetFolder().string());
  for (auto _ : state)
    benchmark::DoNotOptimize(prototype::listEqualizerPresets(folder));
}

void configure(benchmark::internal::Benchmark* b) {
  // A single repetition has no median or other aggregate, so in brief mode the plain run is what
  // gets reported.
  b->Unit(benchmark::kMillisecond)->Repetitions(bench::briefMode() ? 1 : 9)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_StaticAnalysis)->Apply(configure);
BENCHMARK(BM_LiveUpdate)->Apply(configure);
BENCHMARK(BM_FitTo24Bands)->Apply(configure);
BENCHMARK(BM_MatchEqualizer)->Apply(configure);
BENCHMARK(BM_ListPresetFolder)->Apply(configure);

} // namespace

int main(int argc, char** argv) {
  // Both shared inputs are made here, ahead of the load reading and the benchmarks, so that
  // neither first use falls inside a measurement.
  benchSound();
  presetFolder();
  const std::string loadBefore = bench::machineLoad();
  bench::MedianReporter reporter;
  if (!bench::runGoogleBenchmarks(argc, argv, &reporter))
    return 1;
  // The cast gives "300" in the label; std::to_string on the double would give "300.000000".
  const std::string seconds = std::to_string(static_cast<int>(soundSeconds()));
  reporter.printTargets(
      loadBefore, {
                      {"BM_StaticAnalysis", "static analysis, " + seconds + " s stereo 48 kHz, 8 windows", 5.0},
                      {"BM_LiveUpdate", "one live spectrum update", 0.5},
                      {"BM_FitTo24Bands", "fitting a curve with up to 24 bands", 100.0},
                      {"BM_MatchEqualizer", "Match EQ of two 384-point spectra", 150.0},
                      {"BM_ListPresetFolder",
                       "listing a folder of " + std::string(bench::briefMode() ? "1000" : "10000") + " presets", 100.0},
                  });
  return 0;
}
