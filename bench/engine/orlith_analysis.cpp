// Analysing a stereo 48 kHz source (3 minutes; a few seconds in brief mode),
// printed beside the peer pitch/time tool processing the same file.

#include "bench/engine/orlith_bench_common.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace ob = sorvane::bench::orlith_bench;

namespace {

// Times the analysis of one generated source, once as a benchmark case and again in main with
// repeated runs whose median is set against the peer. The samples live in a function static
// because the views made from them hold only a pointer, so they must outlast each analysis.
const std::vector<float>& source() {
  static const std::vector<float> samples = ob::musicSource(ob::sourceSeconds());
  return samples;
}

void BM_OrlithAnalysis(benchmark::State& state) {
  const auto view = ob::viewOf(source());
  for (auto _ : state) {
    auto prepared = sorvane::orlith::analyseSource(view, {});
    benchmark::DoNotOptimize(prepared);
  }
  // A plain rate does not scale with iterations, so it is right only with the single iteration
  // fixed below.
  state.counters["x_realtime"] = benchmark::Counter(ob::sourceSeconds(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OrlithAnalysis)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  const auto view = ob::viewOf(source());
  std::shared_ptr<const sorvane::orlith::PreparedSource> prepared;
  // Each repetition replaces the result, and the last one supplies the onset and transient counts
  // printed below.
  const double ours =
      sorvane::bench::repeatTimed([&] { prepared = sorvane::orlith::analyseSource(view, {}); }, {3, 1.0, true}).median;
  const auto peer = ob::timeRubberband(source(), 7.0, 1.25);
  std::printf("Orlith analysis of %.0f s stereo 48 kHz: %.3f s, %.1f x real time; %zu forward onsets, %zu transients\n",
              ob::sourceSeconds(), ours, ob::sourceSeconds() / ours, prepared->analyses[0].onsets.size(),
              prepared->analyses[0].transients.size());
  // Stays empty when the peer gave no time.
  std::optional<double> peerRate;
  if (peer)
    peerRate = ob::sourceSeconds() / *peer;
  sorvane::bench::printComparison("analysis (peer: whole --fine render at +7, x1.25)", ob::sourceSeconds() / ours,
                                  "rubberband", peerRate, "x real time");
  return 0;
}
