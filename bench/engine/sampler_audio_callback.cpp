// The whole audio callback of the engine with 64 voices sounding (16 of
// them pitched through the live stretcher) plus a looping audition, 48 kHz
// stereo, 64-frame blocks: ten runs of 100 000 blocks after a warm-up, each
// printed with the distribution of the time per block (mean, 99th and 99.9th
// percentiles, maximum) as a share of the block's duration, the machine
// load, and the same run of the callback with all 64 voices played straight
// from the source. Then the mean per position of a block in the stretcher's
// frame interval, where uneven frame work shows.
//
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no) it
// renders a warm-up and then dumps the counts of each block of one whole
// cycle of block positions, named "block <i> position <p>", so the
// instructions per position can be read without timing noise.
#include "bench/engine/CallbackRig.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace sorvane;
using namespace sorvane::bench::callback_rig;

constexpr int runs = 10;
// The stretcher's frame interval at 48 kHz, and the blocks after which
// block and interval boundaries line up again.
constexpr int interval = 720;
constexpr int positions = (interval + block - 1) / block;
constexpr int cycle = 45; // 2880 / 64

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
// counts preemption by other processes on a shared machine) and wall time,
// and the sum and count of processor time per block position in the
// interval (the voices all start in the rig's first block).
struct Blocks {
  std::vector<double> processor, wall;
  double positionSum[positions] = {};
  std::size_t positionCount[positions] = {};
};

int positionOf(std::size_t blockIndex) {
  return static_cast<int>(blockIndex * block % interval) / block;
}

Blocks measure(Rig& r) {
  std::size_t index = 1; // the rig rendered its first block
  for (std::size_t i = 0; i < warmUpBlocks(); ++i, ++index)
    r.render();
  Blocks b;
  b.processor.reserve(measuredBlocks());
  b.wall.reserve(measuredBlocks());
  for (std::size_t i = 0; i < measuredBlocks(); ++i, ++index) {
    const double a = bench::wallSeconds(), c = bench::threadSeconds();
    r.render();
    const double t = bench::threadSeconds() - c;
    b.processor.push_back(t);
    b.wall.push_back(bench::wallSeconds() - a);
    b.positionSum[positionOf(index)] += t;
    ++b.positionCount[positionOf(index)];
  }
  return b;
}

double share(double seconds) {
  return 100.0 * seconds / (static_cast<double>(block) / rate);
}

std::string figures(const std::vector<double>& times) {
  const auto d = bench::distribution(times);
  char line[160];
  std::snprintf(line, sizeof line, "mean %5.1f %%, 99th %5.1f %%, 99.9th %5.1f %%, maximum %6.1f %%", share(d.mean),
                share(d.p99), share(d.p999), share(d.maximum));
  return line;
}

// One cycle of block positions under callgrind, one dump per block.
void countInstructions() {
  // The stretchers learn what their pieces cost over the first frames.
  constexpr int warmUpCycles = 200;
  Rig r(static_cast<double>((warmUpCycles + 2) * cycle * block) / rate, true);
  for (int i = 1; i < warmUpCycles * cycle; ++i)
    r.render();
  for (int i = 0; i < cycle; ++i) {
    const std::size_t index = static_cast<std::size_t>(warmUpCycles * cycle + i);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    r.render();
    CALLGRIND_TOGGLE_COLLECT;
    const std::string name = "block " + std::to_string(i) + " position " + std::to_string(positionOf(index));
    CALLGRIND_DUMP_STATS_AT(name.c_str());
  }
}

} // namespace

int main(int argc, char** argv) {
  if (RUNNING_ON_VALGRIND) {
    countInstructions();
    return 0;
  }
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  std::printf("audio callback: 64 voices (16 elastic) + audition, 48 kHz stereo, %d-frame blocks of %.3f ms, %d runs "
              "of %zu blocks after %zu of warm-up, processor time as a share of the block (targets: every run's mean "
              "under 20 %%, 99.9th percentile under 50 %%); peer: the same callback with all 64 voices straight\n",
              block, 1e3 * static_cast<double>(block) / rate, runs, measuredBlocks(), warmUpBlocks());
  double positionSum[2][positions] = {}, positionCount[2][positions] = {};
  int met = 0;
  for (int run = 0; run < runs; ++run) {
    const auto load = bench::machineLoad();
    Blocks result[2];
    std::size_t elastic = 0;
    for (const bool stretched : {true, false}) {
      Rig r(playSeconds(), stretched);
      if (stretched)
        elastic = r.elastic;
      result[stretched ? 0 : 1] = measure(r);
    }
    const auto d = bench::distribution(result[0].processor);
    const bool meets = share(d.mean) < 20.0 && share(d.p999) < 50.0;
    met += meets;
    std::printf("run %2d: ours %s%s (%zu elastic)\n        wall %s\n        peer %s\n        (%s)\n", run + 1,
                figures(result[0].processor).c_str(), meets ? "" : ", missed", elastic, figures(result[0].wall).c_str(),
                figures(result[1].processor).c_str(), load.c_str());
    std::fflush(stdout);
    for (int k = 0; k < 2; ++k)
      for (int p = 0; p < positions; ++p) {
        positionSum[k][p] += result[k].positionSum[p];
        positionCount[k][p] += static_cast<double>(result[k].positionCount[p]);
      }
  }
  std::printf("runs meeting both targets: %d of %d\n", met, runs);
  std::printf("mean processor time by the block's position in the %d-frame frame interval (ours / peer):\n", interval);
  for (int p = 0; p < positions; ++p)
    std::printf("  position %2d: %5.1f %% / %4.1f %%\n", p,
                share(positionSum[0][p] / std::max(1.0, positionCount[0][p])),
                share(positionSum[1][p] / std::max(1.0, positionCount[1][p])));
  bench::printLoad("audio callback, at the end");
  return 0;
}
