// The offline render of a 30 s stereo 48 kHz sound with low-pass, drive,
// delay and reverb all on, on one core, beside sox running a comparable
// chain (lowpass, overdrive, echo, reverb) on the same input.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "engine/OfflineSoundRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numbers>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr std::uint32_t rate = 48000;

std::size_t inputFrames() {
  return sorvane::bench::briefMode() ? rate * 2 : rate * 30;
}

double audioSeconds() {
  return static_cast<double>(inputFrames()) / rate;
}

const std::vector<float>& input() {
  static const std::vector<float> samples = [] {
    std::vector<float> v(2 * inputFrames());
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < inputFrames(); ++i) {
      const double t = static_cast<double>(i) / rate;
      const double envelope = std::exp(-4.0 * std::fmod(t, 0.5));
      const double tone =
          envelope * (0.4 * std::sin(2 * std::numbers::pi * 110 * t) + 0.2 * std::sin(2 * std::numbers::pi * 660 * t) +
                      0.05 * std::sin(2 * std::numbers::pi * 5300 * t));
      v[2 * i] = static_cast<float>(tone) + noise(random);
      v[2 * i + 1] = static_cast<float>(0.9 * tone) + noise(random);
    }
    return v;
  }();
  return samples;
}

sorvane::domain::SampleEffectSettings chain() {
  sorvane::domain::SampleEffectSettings s;
  s.lowPassHertz = 5000;
  s.drivePercent = 50;
  s.delayPercent = 30;
  s.delayMilliseconds = 250;
  s.delayFeedbackPercent = 35;
  s.reverbPercent = 30;
  return s;
}

const sorvane::engine::DecodedAudio& source() {
  static const sorvane::engine::DecodedAudio audio(rate, 2, input());
  return audio;
}

sorvane::engine::DecodedAudio runOurs() {
  sorvane::domain::SampleEditSettings edit;
  edit.effects = chain();
  return sorvane::engine::renderSound(source(), edit, std::uint64_t{4} << 30, nullptr, std::nullopt);
}

void BM_RenderSoundWithEffects(benchmark::State& state) {
  source();
  for (auto _ : state) {
    auto rendered = runOurs();
    benchmark::DoNotOptimize(rendered.samples().data());
  }
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderSoundWithEffects)->Unit(benchmark::kMillisecond);

// Processor time of this process's finished children (sox), so the load
// of a shared machine counts on neither side.
// A 32-bit float WAV of the input, for sox.
std::filesystem::path writeInputWav() {
  const auto path = sorvane::bench::scratchFolder() / "effects-input.wav";
  sorvane::bench::writeFloatWav(path, input(), rate, 2);
  return path;
}

} // namespace

int main(int argc, char** argv) {
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  source();
  const auto wav = writeInputWav();
  sorvane::bench::Samples ours, sox;
  bool peer = true;
  for (const int pass : sorvane::bench::passes()) {
    const double start = sorvane::bench::processSeconds();
    benchmark::DoNotOptimize(runOurs().samples().data());
    ours.add(pass, audioSeconds() / (sorvane::bench::processSeconds() - start));
    // Single-threaded, output discarded: lowpass 5 kHz, overdrive, one 250 ms
    // echo at 35 % decay, reverb 30 %.
    const double before = sorvane::bench::childProcessSeconds();
    peer =
        peer && sorvane::bench::timeCommand({"sox", "--single-threaded", "-q", wav.string(), "-n", "lowpass", "5000",
                                             "overdrive", "10", "echo", "0.8", "0.9", "250", "0.35", "reverb", "30"});
    if (peer)
      sox.add(pass, audioSeconds() / (sorvane::bench::childProcessSeconds() - before));
  }
  sorvane::bench::printComparison("renderSound with low-pass, drive, delay, reverb, stereo 48 kHz, one core",
                                  ours.median(), "sox lowpass overdrive echo reverb", sox.medianIfAny(), "x real time");
  return 0;
}
