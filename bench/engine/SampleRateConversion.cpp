// convertSampleSpan from 44.1 to 48 kHz stereo on one core, beside libsoxr's
// very-high-quality one-shot conversion of the same input (both single
// threaded, timed by processor time).
#include "engine/SampleRateConversion.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

// Measures how many seconds of audio each resampler converts per second, first as Google Benchmark
// cases and then in main as alternating passes whose medians are printed together. Both sides read
// the same lazily built, interleaved input. Each writes into a buffer its caller has already sized
// from outputFrames, because neither wrapper grows it. The benchmark cases run first, and a
// failure there ends the program before the comparison.
constexpr std::uint32_t inputRate = 44100;
constexpr std::uint32_t outputRate = 48000;

// Two seconds in brief mode (88,200 frames), otherwise a minute (2,646,000). These are frames, so
// buffers hold twice as many floats.
std::size_t inputFrames() {
  return sorvane::bench::briefMode() ? inputRate * 2 : inputRate * 60;
}

double audioSeconds() {
  return static_cast<double>(inputFrames()) / inputRate;
}

// Music-like material: a few partials under noise.
const std::vector<float>& input() {
  // Built once on first use; the fixed seed makes every run convert the same noise.
  static const std::vector<float> samples = [] {
    std::vector<float> v(2 * inputFrames());
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < inputFrames(); ++i) {
      double t = static_cast<double>(i) / inputRate;
      // The partials add up to at most 0.5 and the noise to 0.05, so samples stay well inside ±1.
      double tone = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 1760 * t) +
                    0.05 * std::sin(2 * M_PI * 9000 * t);
      v[2 * i] = static_cast<float>(tone) + noise(random);
      // The right tone is the left one inverted, with its own noise draw, so the channels are
      // never equal.
      v[2 * i + 1] = static_cast<float>(-tone) + noise(random);
    }
    return v;
  }();
  return samples;
}

std::size_t outputFrames() {
  return sorvane::engine::scaleFrameCount(inputFrames(), inputRate, outputRate);
}

void runOurs(std::vector<float>& output) {
  const auto& in = input();
  std::size_t written = 0;
  // The reader gets its position in frames but a span counted in floats, so only the position is
  // doubled: frame 100 starts at float 200.
  sorvane::engine::convertSampleSpan(
      inputFrames(), 2, inputRate, outputRate,
      [&](std::uint64_t first, std::span<float> out) {
        std::memcpy(out.data(), in.data() + first * 2, out.size() * sizeof(float));
      },
      [&](std::span<const float> block) {
        std::memcpy(output.data() + written, block.data(), block.size() * sizeof(float));
        // Counts floats, not frames, so successive blocks land end to end in the output.
        written += block.size();
      },
      {}, 0, 1);
}

bool runSoxr(std::vector<float>& output) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  // Both lengths passed here are frames per channel, half the number of floats in each buffer.
  soxr_error_t error = soxr_oneshot(inputRate, outputRate, 2, input().data(), inputFrames(), nullptr, output.data(),
                                    outputFrames(), &done, &io, &quality, &runtime);
  return error == nullptr;
}

void BM_ConvertSampleSpan(benchmark::State& state) {
  std::vector<float> output(2 * outputFrames());
  for (auto _ : state) {
    runOurs(output);
    benchmark::DoNotOptimize(output.data());
  }
  // This counter kind multiplies by the iteration count before dividing by time, so 2 s of audio
  // converted in 10 ms shows as 200.
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConvertSampleSpan)->Unit(benchmark::kMillisecond);

void BM_SoxrVeryHighQuality(benchmark::State& state) {
  std::vector<float> output(2 * outputFrames());
  for (auto _ : state) {
    if (!runSoxr(output))
      state.SkipWithError("soxr_oneshot failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SoxrVeryHighQuality)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  // Processor time of the process, so other load on the machine does not
  // count; the two sides in turns.
  std::vector<float> output(2 * outputFrames());
  sorvane::bench::Samples ours, soxr;
  bool peer = true;
  for (const int pass : sorvane::bench::passes()) {
    double start = sorvane::bench::processSeconds();
    runOurs(output);
    ours.add(pass, audioSeconds() / (sorvane::bench::processSeconds() - start));
    start = sorvane::bench::processSeconds();
    // After one failure the short circuit stops further soxr runs, while results from earlier
    // passes are kept for the median.
    peer = peer && runSoxr(output);
    if (peer)
      soxr.add(pass, audioSeconds() / (sorvane::bench::processSeconds() - start));
  }
  sorvane::bench::printComparison("convertSampleSpan 44.1 to 48 kHz stereo, one core", ours.median(),
                                  "libsoxr very-high-quality one-shot", soxr.medianIfAny(), "x real time");
  return 0;
}
