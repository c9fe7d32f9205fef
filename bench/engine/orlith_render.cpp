// Rendering a stereo 48 kHz source (3 minutes; a few seconds in brief mode)
// at +7 semitones and time ratio 1.25 through an Orlith stream, printed
// beside the peer pitch/time tool doing the same work on the same file.

#include "bench/engine/orlith_bench_common.h"
#include "engine/orlith/Stream.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace ob = sorvane::bench::orlith_bench;

namespace {

const std::vector<float>& source() {
  static const std::vector<float> samples = ob::musicSource(ob::sourceSeconds());
  return samples;
}

const sorvane::orlith::PreparedSource& prepared() {
  static const auto p = sorvane::orlith::analyseSource(ob::viewOf(source()), {});
  return *p;
}

std::uint64_t renderOnce(const sorvane::orlith::PreparedSource& p, double& checksum) {
  sorvane::orlith::Stream stream(ob::sampleRate, 2);
  stream.start(&p, 0, p.view.frameCount, false, 7.0, 1.25, 0.0);
  float left, right;
  std::uint64_t frames = 0;
  double sum = 0.0;
  while (stream.renderStereoFrame(left, right)) {
    sum += static_cast<double>(left) * left + static_cast<double>(right) * right;
    ++frames;
  }
  checksum = sum;
  return frames;
}

void BM_OrlithRender(benchmark::State& state) {
  const auto& p = prepared();
  double checksum = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(renderOnce(p, checksum));
  state.counters["x_realtime"] = benchmark::Counter(ob::sourceSeconds(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OrlithRender)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto analysed = std::chrono::steady_clock::now();
  auto fresh = sorvane::orlith::analyseSource(ob::viewOf(source()), {});
  const auto started = std::chrono::steady_clock::now();
  double checksum = 0;
  const std::uint64_t frames = renderOnce(*fresh, checksum);
  const auto ended = std::chrono::steady_clock::now();
  const double render = std::chrono::duration<double>(ended - started).count();
  const double total = std::chrono::duration<double>(ended - analysed).count();
  const auto peer = ob::timeRubberband(source(), 7.0, 1.25);
  std::printf("Orlith render of %.0f s at +7, x1.25: %llu frames in %.3f s (%.1f x real time), with analysis %.3f s\n",
              ob::sourceSeconds(), static_cast<unsigned long long>(frames), render, ob::sourceSeconds() / render,
              total);
  std::optional<double> peerRate;
  if (peer)
    peerRate = ob::sourceSeconds() / *peer;
  sorvane::bench::printComparison("render, one core", ob::sourceSeconds() / render, "rubberband --fine", peerRate,
                                  "x real time");
  sorvane::bench::printComparison("analysis + render", ob::sourceSeconds() / total, "rubberband --fine", peerRate,
                                  "x real time");
  return 0;
}
