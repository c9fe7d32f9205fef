// Rendering a stereo 48 kHz source (3 minutes; a few seconds in brief mode)
// at +7 semitones and time ratio 1.25 through an Orlith stream, printed
// beside the peer pitch/time tool doing the same work on the same file.

#include "bench/engine/orlith_bench_common.h"
#include "engine/orlith/Stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
  std::uint64_t frames = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(frames = renderOnce(p, checksum));
  // Output seconds made per second.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / ob::sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OrlithRender)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  const auto analysed = std::chrono::steady_clock::now();
  auto fresh = sorvane::orlith::analyseSource(ob::viewOf(source()), {});
  const double analysis = std::chrono::duration<double>(std::chrono::steady_clock::now() - analysed).count();
  double checksum = 0.0;
  std::uint64_t frames = 0;
  const double render =
      sorvane::bench::repeatTimed([&] { frames = renderOnce(*fresh, checksum); }, {3, 1.0, true}).median;
  const double total = analysis + render;
  // A renderer keeps up with playback when it makes a second of output per
  // second, so its real-time factor counts output time; the source's duration
  // is printed beside it.
  const double output = static_cast<double>(frames) / ob::sampleRate;
  const auto peer = ob::timeRubberband(source(), 7.0, 1.25);
  std::printf("Orlith render of %.0f s at +7, x1.25: %llu frames (%.0f s of output) in %.3f s: %.1f x real time "
              "(%.1f x the source's duration; target 40); analysis %.3f s\n",
              ob::sourceSeconds(), static_cast<unsigned long long>(frames), output, render, output / render,
              ob::sourceSeconds() / render, analysis);
  std::optional<double> peerOutputRate, peerSourceRate;
  if (peer) {
    peerOutputRate = output / *peer;
    peerSourceRate = ob::sourceSeconds() / *peer;
  }
  sorvane::bench::printComparison("render, one core", output / render, "rubberband --fine", peerOutputRate,
                                  "x real time (output duration)");
  sorvane::bench::printComparison("render, one core", ob::sourceSeconds() / render, "rubberband --fine", peerSourceRate,
                                  "x the source's duration");
  sorvane::bench::printComparison("analysis + render", ob::sourceSeconds() / total, "rubberband --fine", peerSourceRate,
                                  "x the source's duration");
  return 0;
}
