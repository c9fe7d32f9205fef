// Momentary loudness and sample peak of a 5-minute stereo 48 kHz sound on
// one core, beside ffmpeg's ebur128 filter on the same audio as a WAV file.
#include "analysis/SoundLoudness.h"
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>

namespace {

constexpr std::uint32_t rate = 48000;

// 240,000 frames in brief mode and 14,400,000 in full mode, counted per channel; the interleaved
// buffer holds twice as many floats.
std::size_t frames() {
  return sorvane::bench::briefMode() ? rate * 5 : rate * 300;
}
double seconds() {
  return static_cast<double>(frames()) / rate;
}

// Built once, on the first call, and shared by the benchmark, the timed passes and the WAV file,
// so both tools measure identical samples. The fixed seed repeats the signal from run to run.
const sorvane::engine::DecodedAudio& audio() {
  static const auto decoded = [] {
    std::vector<float> v(2 * frames());
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    for (std::size_t i = 0; i < frames(); ++i) {
      const double t = static_cast<double>(i) / rate;
      // The envelope restarts at 1 every half second and falls to exp(-3), about 0.05, just before
      // the next beat, so the loudness keeps moving.
      const double beat = std::exp(-6.0 * std::fmod(t, 0.5));
      const double tone =
          beat * (0.5 * std::sin(2 * std::numbers::pi * 80 * t) + 0.2 * std::sin(2 * std::numbers::pi * 440 * t) +
                  0.1 * std::sin(2 * std::numbers::pi * 3000 * t));
      // The tone peaks below 0.8 and the noise adds at most 0.03, so no sample passes full scale.
      // The right channel gets a quieter tone and its own noise draw, which makes the channels
      // differ.
      v[2 * i] = static_cast<float>(tone) + noise(random);
      v[2 * i + 1] = static_cast<float>(0.8 * tone) + noise(random);
    }
    return std::make_unique<sorvane::engine::DecodedAudio>(rate, 2, std::move(v));
  }();
  return *decoded;
}

// Finds the region for a default edit first, then measures over it. Returning the loudness gives
// callers a value to keep, so the compiler can't drop the work; a measurement without a loudness
// returns 0.
double runOurs() {
  const auto region = sorvane::engine::loudnessRegion(audio(), {}, 1, std::nullopt);
  return sorvane::engine::measureLoudness(audio(), {}, region, nullptr)->loudness.value_or(0.0);
}

void BM_SoundLoudness(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(runOurs());
  // The counter is multiplied by the iterations and divided by the measured time, which turns
  // seconds of audio per iteration into a real-time factor.
  state.counters["x_realtime"] = benchmark::Counter(seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SoundLoudness)->Unit(benchmark::kMillisecond);

// A 32-bit float WAV of the audio, for ffmpeg.
std::filesystem::path writeWav() {
  const auto path = sorvane::bench::scratchFolder() / "loudness-input.wav";
  sorvane::bench::writeFloatWav(path, audio().samples(), rate, 2);
  return path;
}

} // namespace

int main(int argc, char** argv) {
  audio(); // made before anything is timed
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  // Written ahead of the passes, so the cost of saving the file stays out of ffmpeg's time.
  const auto wav = writeWav();
  sorvane::bench::Samples ours, ffmpeg;
  bool peer = true;
  // Both tools run in the same pass, one after the other, so a change in machine load tends to
  // touch both. Both are timed by wall clock, and ffmpeg's time also covers starting the process
  // and reading the WAV.
  for (const int pass : sorvane::bench::passes()) {
    const double start = sorvane::bench::wallSeconds();
    benchmark::DoNotOptimize(runOurs());
    ours.add(pass, seconds() / (sorvane::bench::wallSeconds() - start));
    const auto taken =
        peer ? sorvane::bench::timeCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                                            "-i", wav.string(), "-af", "ebur128", "-f", "null", "-"})
             : std::nullopt;
    // Once a run gives no time, `peer` stays false and later passes skip the command.
    peer = taken.has_value();
    if (taken)
      ffmpeg.add(pass, seconds() / *taken);
  }
  sorvane::bench::printComparison("sound loudness, " + std::to_string(static_cast<int>(seconds())) +
                                      " s stereo 48 kHz, one core",
                                  ours.median(), "ffmpeg -af ebur128 -f null -", ffmpeg.medianIfAny(), "x real time");
  return 0;
}
