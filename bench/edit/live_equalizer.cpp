// Live equalizer throughput: all 24 bands active, 8 of them dynamic, on
// stereo 48 kHz audio in 256-frame blocks, reported as times real time.

#include "bench/support/BenchSupport.h"
#include "edit/LiveEqualizer.h"
#include "tests/edit/EqualizerTestBands.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using sorvane::domain::SampleEqualizerBand;
using sorvane::domain::SampleEqualizerSettings;

constexpr std::uint32_t sampleRate = 48000;
// One block is 256 / 48000 s, about 5.3 ms of sound.
constexpr std::size_t blockFrames = 256;

using sorvane::test::band;

// Bands 0 to 15 are written out by hand and 16 to 23 come from the loop. The first two arguments
// of band() are the shape and the frequency, and the fifth is the channel, as the arrays below
// show; the shorter calls leave the channel at its default.
SampleEqualizerSettings benchSettings() {
  SampleEqualizerSettings s;
  s.autoGain = true;
  s.bands[0] = band(3, 30, 0, 1000);
  s.bands[0].slope = 48;
  s.bands[1] = band(4, 18000, 0, 1000);
  s.bands[1].slope = 24;
  s.bands[2] = band(1, 120, 3000, 707);
  s.bands[3] = band(2, 9000, -2500, 707);
  s.bands[4] = band(0, 250, -4000, 2000);
  s.bands[5] = band(0, 500, 2000, 1500, 1);
  s.bands[6] = band(0, 800, -3000, 3000, 2);
  s.bands[7] = band(0, 1200, 1500, 800, 3);
  s.bands[8] = band(0, 2200, -2000, 1200, 4);
  s.bands[9] = band(5, 3100, 0, 8000);
  s.bands[10] = band(6, 60, 0, 300);
  s.bands[10].channel = 4; // a side band pass keeps the mid signal
  s.bands[11] = band(7, 1500, 2000, 700);
  s.bands[12] = band(0, 4500, 1000, 5000);
  s.bands[13] = band(0, 6500, -1500, 900);
  s.bands[14] = band(2, 12000, 1500, 500);
  s.bands[15] = band(0, 14000, -1000, 2500, 1);
  const std::uint8_t dynamicShapes[8] = {0, 1, 2, 0, 0, 7, 0, 0};
  const std::uint32_t dynamicFrequencies[8] = {180, 90, 7000, 2600, 3400, 1000, 5000, 400};
  const std::uint8_t dynamicChannels[8] = {0, 0, 0, 3, 4, 0, 2, 1};
  for (int i = 0; i < 8; ++i) {
    SampleEqualizerBand& b = s.bands[16 + i];
    // Replaces the whole band, so the dynamic fields have to be set after it. The third argument
    // cycles through 0, 1000 and 2000.
    b = band(dynamicShapes[i], dynamicFrequencies[i], 1000 * (i % 3), 1200, dynamicChannels[i]);
    b.dynamic = true;
    // Runs from -6000 at i = 0 to 4500 at i = 7, so the bands have ranges of both signs.
    b.range = -6000 + 1500 * i;
    b.threshold = -30000;
    b.attack = 5;
    b.release = 100;
  }
  return s;
}

std::vector<float> stereoNoise(std::size_t frames) {
  // A fixed seed, so both benchmarks filter the same noise on every run.
  std::mt19937 generator(1234);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> out(frames * 2);
  for (float& x : out)
    x = uniform(generator);
  return out;
}

double seconds() {
  return sorvane::bench::briefMode() ? 1.0 : 30.0;
}

// Written by FactorReporter while the benchmarks run and read by main afterwards. It stays 0 if
// the live benchmark did not run, for example when a filter leaves it out.
double lastRealTimeFactor = 0.0;

void BM_LiveEqualizer24Bands(benchmark::State& state) {
  const SampleEqualizerSettings settings = benchSettings();
  // Rounds down to whole blocks, so that the inner loop never reads past the input. 30 s is
  // exactly 5625 blocks; 1 s is 187.5 blocks and becomes 187, or 47872 frames.
  const std::size_t frames = static_cast<std::size_t>(seconds() * sampleRate) / blockFrames * blockFrames;
  const std::vector<float> input = stereoNoise(frames);
  std::vector<float> left(blockFrames), right(blockFrames);
  // Made once, so building it is not timed, and its state carries on from one iteration to the
  // next.
  sorvane::engine::LiveEqualizer eq = sorvane::engine::makeLiveEqualizer(settings, sampleRate, 2, 0.0);
  for (auto _ : state) {
    for (std::size_t start = 0; start < frames; start += blockFrames) {
      // Splits the interleaved input into two channels. This copy is part of the measured time,
      // and it refills the block so that processed samples are not filtered a second time.
      for (std::size_t i = 0; i < blockFrames; ++i) {
        left[i] = input[2 * (start + i)];
        right[i] = input[2 * (start + i) + 1];
      }
      for (std::size_t i = 0; i < blockFrames; ++i)
        eq.process(left[i], right[i]);
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
    }
  }
  // Seconds of sound over all iterations. kIsRate divides this by the measured time, so 30 s of
  // sound handled in 0.1 s shows as 300.
  const double audioSeconds = static_cast<double>(frames) / sampleRate * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames) * state.iterations());
}

void BM_OfflineEqualizer24Bands(benchmark::State& state) {
  const SampleEqualizerSettings settings = benchSettings();
  const std::size_t frames = static_cast<std::size_t>(seconds() * sampleRate);
  const std::vector<float> input = stereoNoise(frames);
  std::vector<float> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    // The equalizer works in place, so every iteration needs the unprocessed noise back. The copy
    // is made with the clock paused.
    buffer = input;
    state.ResumeTiming();
    // The length passed is the number of floats, twice the number of frames. The whole sound goes
    // through in one call, so no rounding to blocks is needed here.
    sorvane::engine::applySampleEqualizer(buffer.data(), buffer.size(), 2, sampleRate, settings, nullptr);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(frames) / sampleRate * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LiveEqualizer24Bands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfflineEqualizer24Bands)->Unit(benchmark::kMillisecond);

// Keeps the live factor for the summary line: the median when runs are
// repeated, never the spread figures (standard deviation, variation).
class FactorReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Skips the offline benchmark, which has a counter of the same name.
    for (const Run& run : runs) {
      const auto found = run.counters.find("x_realtime");
      if (run.run_name.function_name != "BM_LiveEqualizer24Bands" || found == run.counters.end())
        continue;
      // With repetitions the single runs arrive before their aggregates, so the median is written
      // last and stays. Without them the plain run is the only value.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        lastRealTimeFactor = found->second.value;
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
};

} // namespace

int main(int argc, char** argv) {
  FactorReporter reporter;
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv, &reporter))
    return 1;
  // No peer tool runs this equalizer; the line compares with the real-time target.
  sorvane::bench::printComparison("live equalizer, 24 bands (8 dynamic), stereo 48 kHz, 256-frame blocks",
                                  lastRealTimeFactor, "target", 100.0, "x real time");
  return 0;
}
