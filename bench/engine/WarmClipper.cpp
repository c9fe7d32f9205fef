// The warm clipper engaged on stereo at 48 kHz, in the callback's block sizes.
#include "engine/WarmClipper.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Measures the clipper over the same kind of two-tone stereo material in two ways: in blocks
// through process, and one frame at a time through processFrame. Each case prepares one clipper,
// then restores the working buffers from untouched sources before every timed pass. The resulting
// rates can be compared because both cases cover the same number of frames.
constexpr double rate = 48000.0;

// Program material that drives the curve: mostly inside ±1, peaks beyond.
std::vector<float> material(std::size_t frames, unsigned seed, double frequency) {
  std::vector<float> v(frames);
  std::mt19937 random(seed);
  // On top of the 0.9 sine, this noise lets peaks reach about 1.1.
  std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
  for (std::size_t i = 0; i < frames; ++i)
    v[i] = static_cast<float>(0.9 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate)) + noise(random);
  return v;
}

void BM_WarmClipperStereo(benchmark::State& state) {
  const std::size_t block = static_cast<std::size_t>(state.range(0));
  const std::size_t frames = sorvane::bench::briefMode() ? 4800 : 480000;
  const auto sourceLeft = material(frames, 1, 110.0), sourceRight = material(frames, 2, 165.0);
  auto left = sourceLeft, right = sourceRight;
  sorvane::engine::WarmClipper clipper;
  clipper.prepare(rate, true);
  for (auto _ : state) {
    // The clipper is handed the working buffers themselves, so they are refilled before each pass;
    // the pause keeps that copying out of the result.
    state.PauseTiming();
    left = sourceLeft;
    right = sourceRight;
    state.ResumeTiming();
    // The last block may be short: 4800 frames in blocks of 256 give 18 full blocks and one of
    // 192.
    for (std::size_t at = 0; at < frames; at += block)
      clipper.process(left.data() + at, right.data() + at, std::min(block, frames - at), true);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WarmClipperStereo)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_WarmClipperPerFrame(benchmark::State& state) {
  const std::size_t frames = sorvane::bench::briefMode() ? 4800 : 480000;
  const auto sourceLeft = material(frames, 3, 110.0), sourceRight = material(frames, 4, 165.0);
  auto left = sourceLeft, right = sourceRight;
  sorvane::engine::WarmClipper clipper;
  clipper.prepare(rate, true);
  for (auto _ : state) {
    state.PauseTiming();
    left = sourceLeft;
    right = sourceRight;
    state.ResumeTiming();
    // The same tones as the block case, but with one call per frame, which brings out the per-call
    // cost.
    for (std::size_t i = 0; i < frames; ++i)
      clipper.processFrame(left[i], right[i], true);
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WarmClipperPerFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  return sorvane::bench::runGoogleBenchmarks(argc, argv) ? 0 : 1;
}
