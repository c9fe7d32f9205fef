// One elastic playback voice of each engine at 48 kHz stereo, +5 semitones
// and time 1.0, rendered in 256-frame blocks as the audio callback does,
// printed beside the peer pitch/time tool doing the same shift on the same
// input, on one core, in the same run.

#include "bench/engine/orlith_bench_common.h"
#include "decoding/DecodedAudio.h"
#include "engine/ElasticPlayback.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace ob = sorvane::bench::orlith_bench;
using sorvane::domain::StretchEngine;
using sorvane::engine::DecodedAudio;
using sorvane::engine::ElasticPlayback;

namespace {

constexpr double semitones = 5.0;
constexpr int blockFrames = 256;

const std::shared_ptr<const DecodedAudio>& source() {
  static const auto audio = std::make_shared<const DecodedAudio>(static_cast<std::uint32_t>(ob::sampleRate),
                                                                 ob::channels, ob::musicSource(ob::sourceSeconds()));
  return audio;
}

const std::shared_ptr<const sorvane::orlith::PreparedSource>& prepared() {
  static const auto p = ElasticPlayback::prepareSource(*source(), nullptr);
  return p;
}

// Renders the whole source; returns the output frames.
std::uint64_t renderOnce(StretchEngine engine, double& checksum) {
  ElasticPlayback voice(static_cast<std::uint32_t>(ob::sampleRate), engine);
  voice.start(*source(), 0, source()->frameCount(), false, semitones, 1.0, 0.0,
              engine == StretchEngine::Orlith ? prepared().get() : nullptr);
  float block[2 * blockFrames];
  std::uint64_t frames = 0;
  double sum = 0.0;
  bool more = true;
  while (more) {
    for (int i = 0; i < blockFrames; ++i) {
      more = voice.renderFrame(block[2 * i], block[2 * i + 1]);
      if (!more)
        break;
      ++frames;
    }
    for (float v : block)
      sum += static_cast<double>(v) * v;
  }
  checksum = sum;
  return frames;
}

void BM_ElasticVoice(benchmark::State& state) {
  const auto engine = static_cast<StretchEngine>(state.range(0));
  source(); // made outside the timing
  if (engine == StretchEngine::Orlith)
    prepared();
  double checksum = 0;
  std::uint64_t frames = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(frames = renderOnce(engine, checksum));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / ob::sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ElasticVoice)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

double renderSeconds(StretchEngine engine, std::uint64_t& frames) {
  double checksum = 0.0;
  return sorvane::bench::repeatTimed([&] { frames = renderOnce(engine, checksum); }).median;
}

// Both sides run on one and the same core, so that a busy machine weighs on
// them alike.
int pinToOneCore() {
  const int cpu = sched_getcpu();
  if (cpu < 0)
    return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// The peer's finer engine on the same core, on the same samples.
std::optional<double> timePeer(int cpu) {
  const auto input = sorvane::bench::scratchFolder() / "elastic-input.wav";
  const auto output = sorvane::bench::scratchFolder() / "elastic-rubberband.wav";
  ob::writeWav(input, std::vector<float>(source()->samples().begin(), source()->samples().end()));
  std::vector<std::string> argv = {"rubberband",   "--fine",       "-q", "-t", "1", "-p", std::to_string(semitones),
                                   input.string(), output.string()};
  if (cpu >= 0)
    argv.insert(argv.begin(), {"taskset", "-c", std::to_string(cpu)});
  return sorvane::bench::timeCommand(argv);
}

} // namespace

int main(int argc, char** argv) {
  const int cpu = pinToOneCore();
  if (!sorvane::bench::runGoogleBenchmarks(argc, argv))
    return 1;

  prepared();
  const double seconds = ob::sourceSeconds();
  const auto peer = timePeer(cpu);
  std::optional<double> peerRate;
  if (peer)
    peerRate = seconds / *peer;
  for (auto engine : {StretchEngine::Signalsmith, StretchEngine::Orlith}) {
    std::uint64_t frames = 0;
    const double render = renderSeconds(engine, frames);
    const std::string name = engine == StretchEngine::Orlith ? "Orlith" : "Signalsmith (own stretcher)";
    std::printf("%s voice, %.0f s at +5, x1.0, 256-frame blocks: %llu frames in %.3f s: %.1f x real time\n",
                name.c_str(), seconds, static_cast<unsigned long long>(frames), render,
                static_cast<double>(frames) / ob::sampleRate / render);
    sorvane::bench::printComparison(name + " voice, one core", static_cast<double>(frames) / ob::sampleRate / render,
                                    "rubberband --fine", peerRate, "x real time");
  }
  return 0;
}
