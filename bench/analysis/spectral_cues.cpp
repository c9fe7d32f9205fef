// Spectral cue analysis of a 5-minute stereo 48 kHz drum-like sound on one
// core, in times real time, with the selection at the sampler view's options.
#include "analysis/CueSelection.h"
#include "analysis/SpectralCues.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numbers>
#include <random>

namespace {

constexpr std::uint32_t rate = 48000;

// Fixes the length of the signal and, through seconds(), the numerator of the speed figures: 5 s
// in brief mode, 300 s otherwise.
std::size_t frames() {
  return sorvane::bench::briefMode() ? rate * 5 : rate * 300;
}
double seconds() {
  return static_cast<double>(frames()) / rate;
}

// Kicks, snares and hats on a 120 BPM grid over a quiet pad.
const sorvane::engine::DecodedAudio& audio() {
  static const auto decoded = [] {
    std::vector<float> v(2 * frames());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // A sixteenth at 120 BPM lasts 0.125 s, or 6000 frames.
    const std::size_t sixteenth = rate / 8;
    for (std::size_t i = 0; i < frames(); ++i) {
      const double t = static_cast<double>(i) / rate;
      const std::size_t step = i / sixteenth;
      // Time since the current sixteenth began. It restarts at 0 on each step, so a drum sound is
      // cut at the end of its step; the kick has decayed to about 0.02 of its level by then.
      const double since = static_cast<double>(i % sixteenth) / rate;
      double s = 0.05 * std::sin(2 * std::numbers::pi * 220 * t);
      // Kicks fall on every beat, steps 0, 4, 8 and so on. Their pitch term falls from 130 Hz
      // towards 50 Hz.
      if (step % 4 == 0)
        s += 0.8 * std::exp(-since * 30) * std::sin(2 * std::numbers::pi * (50 + 80 * std::exp(-since * 40)) * since);
      // Snares land on steps 4, 12, 20, together with the kick there, which gives the analysis
      // overlapping onsets.
      if (step % 8 == 4)
        s += 0.5 * std::exp(-since * 25) * noise(random);
      // Hats fill the odd steps, between the kicks and snares. Noise is drawn just for snare and
      // hat frames, so changing either pattern shifts the random sequence for all later frames.
      if (step % 2 == 1)
        s += 0.15 * std::exp(-since * 90) * noise(random);
      v[2 * i] = static_cast<float>(s);
      v[2 * i + 1] = static_cast<float>(0.9 * s);
    }
    return std::make_unique<sorvane::engine::DecodedAudio>(rate, 2, std::move(v));
  }();
  return *decoded;
}

// Times detection and selection as one piece of work: the analysis feeds the selection, and the
// number of chosen cues is returned so that neither result goes unused.
std::size_t runOurs() {
  const auto analysis = sorvane::engine::analyzeSpectralCues(audio(), {}, nullptr);
  const auto selection = sorvane::engine::selectCues(analysis, rate, {}, nullptr);
  return selection.cues.size();
}

void BM_SpectralCues(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(runOurs());
  state.counters["x_realtime"] = benchmark::Counter(seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SpectralCues)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  audio(); // made before anything is timed
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  std::size_t cues = 0;
  // Times with the process clock rather than the wall clock, so waiting for a busy machine isn't
  // counted. The cue count is kept from the last repetition and printed beside the speed.
  const auto timing = sorvane::bench::repeat([&] {
    const double start = sorvane::bench::processSeconds();
    cues = runOurs();
    return sorvane::bench::processSeconds() - start;
  });
  const double ours = seconds() / timing.median;
  // The target is printed for the reader and doesn't affect the exit code, which stays 0 however
  // slow the run is.
  std::printf("spectral cue analysis and selection, %d s stereo 48 kHz, one core: %.0f x real time (%zu cues; "
              "target 200; %s)\n",
              static_cast<int>(seconds()), ours, cues, sorvane::bench::machineLoad().c_str());
  return 0;
}
