// The whole audio callback of the engine with 64 voices sounding (16 of
// them pitched through the live stretcher) plus a looping audition, 48 kHz
// stereo, 64-frame blocks: the distribution of the time per block (mean,
// median, 99th and 99.9th percentiles, maximum) as a share of the block's
// duration, over 100 000 blocks after a warm-up, beside the same callback
// with all 64 voices played straight from the source.
#include "bench/engine/CallbackRig.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

using namespace sorvane;
using namespace sorvane::bench::callback_rig;

std::size_t measuredBlocks() {
  return bench::briefMode() ? 2000 : 100000;
}
// The first seconds of a fresh process run slower than the steady state.
std::size_t warmUpBlocks() {
  return bench::briefMode() ? 0 : 1500;
}
double playSeconds() {
  return static_cast<double>((measuredBlocks() + warmUpBlocks()) * block) / rate;
}

void BM_SamplerAudioCallback(benchmark::State& state) {
  Rig r(4.0, true);
  for (auto _ : state) {
    r.render();
    benchmark::DoNotOptimize(r.left.data());
  }
  state.counters["voices"] = static_cast<double>(r.audio.kernel()->activeVoiceCount());
  state.counters["elastic"] = static_cast<double>(r.elastic);
}
BENCHMARK(BM_SamplerAudioCallback)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Per-block processor time (what the callback itself costs; wall time also
// counts preemption by other processes on a shared machine) and wall time.
struct Blocks {
  std::vector<double> processor, wall;
};

Blocks measure(Rig& r) {
  for (std::size_t i = 0; i < warmUpBlocks(); ++i)
    r.render();
  Blocks b;
  b.processor.reserve(measuredBlocks());
  b.wall.reserve(measuredBlocks());
  for (std::size_t i = 0; i < measuredBlocks(); ++i) {
    const double a = bench::wallSeconds(), c = bench::threadSeconds();
    r.render();
    b.processor.push_back(bench::threadSeconds() - c);
    b.wall.push_back(bench::wallSeconds() - a);
  }
  return b;
}

void print(const char* what, const std::vector<double>& times) {
  const double blockSeconds = static_cast<double>(block) / rate;
  const auto d = bench::distribution(times);
  const auto share = [&](double t) { return 100.0 * t / blockSeconds; };
  std::printf("  %-15s mean %5.1f %%, median %5.1f %%, 99th %5.1f %%, 99.9th %5.1f %%, maximum %6.1f %%\n", what,
              share(d.mean), share(d.median), share(d.p99), share(d.p999), share(d.maximum));
}

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  Rig r(playSeconds(), true);
  bench::printLoad("audio callback, before");
  const auto ours = measure(r);
  bench::printLoad("audio callback, after");
  std::printf("audio callback: %zu voices (%zu elastic) + audition, 48 kHz stereo, %d-frame blocks, %zu blocks after "
              "%zu of warm-up, share of the block's %.3f ms (targets: mean 20 %%, 99.9th percentile 50 %%):\n",
              r.audio.kernel()->activeVoiceCount(), r.elastic, block, measuredBlocks(), warmUpBlocks(),
              1e3 * static_cast<double>(block) / rate);
  print("processor time:", ours.processor);
  print("wall time:", ours.wall);
  std::printf("voices still sounding at the end: %zu\n", r.audio.kernel()->activeVoiceCount());

  Rig peer(playSeconds(), false);
  const auto straight = measure(peer);
  bench::printLoad("peer, after");
  std::printf("peer: the same callback with all %zu voices played straight from the source:\n",
              peer.audio.kernel()->activeVoiceCount());
  print("processor time:", straight.processor);
  print("wall time:", straight.wall);
  return 0;
}
