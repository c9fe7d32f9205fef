// Canonical conversion of a 48 kHz stereo 16-bit WAV beside `sox` converting
// the same file to 44.1 kHz 32-bit float, on the same machine in the same run.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "stems/canonical/Canonicalize.h"
#include "stems/canonical/ResamplingKernel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace sorvane;

// Input rate for the signal, the kernel and the durations. The kernel's file name "48000.jkr" is
// spelled out separately and has to change with it.
constexpr std::uint32_t rate = 48000;

std::uint64_t frames() {
  return bench::briefMode() ? rate * 5 : rate * 300;
}
double audioSeconds() {
  return static_cast<double>(frames()) / rate;
}

// Writes the input WAV and the resampling kernel on the first call and returns the stored path
// afterwards.
const fs::path& inputFile() {
  static const fs::path path = [] {
    const auto file = bench::scratchFolder() / "input.wav";
    bench::writeWavSignal(file, frames(), rate, bench::PcmEncoding::Int16, {.noiseLevel = 0.01});
    const auto kernels = bench::scratchFolder() / "resample";
    fs::create_directories(kernels);
    const auto bytes = demucs::canonical::kernelFileBytes(rate);
    // The stream is a temporary, so it closes at the end of this statement and the kernel is fully
    // written before a conversion reads it.
    std::ofstream(kernels / "48000.jkr", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }();
  return path;
}

// Times one conversion in seconds, with the old output removed before the clock starts.
// inputFile() is called inside the timed span, so its files should exist by then.
double convertOnce() {
  const auto output = bench::scratchFolder() / "canonical.wav";
  fs::remove(output);
  demucs::canonical::Callbacks callbacks;
  // The kernel check is replaced by a callback that does nothing, so no check by this hook enters
  // the time.
  callbacks.kernelCheck = [](const fs::path&) {};
  const auto start = std::chrono::steady_clock::now();
  auto result =
      demucs::canonical::canonicalize({inputFile(), output, bench::scratchFolder() / "resample", false}, callbacks);
  benchmark::DoNotOptimize(result);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CanonicalConversion48k(benchmark::State& state) {
  // Creates the input outside the timed conversion.
  inputFile();
  for (auto _ : state)
    state.SetIterationTime(convertOnce());
  // kIsRate divides the audio converted by the manual time: 300 s converted in 2 s reads as 150.
  state.counters["x_real_time"] =
      benchmark::Counter(audioSeconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CanonicalConversion48k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  bench::Samples ours, peer;
  const auto soxOutput = bench::scratchFolder() / "sox.wav";
  for (const int pass : bench::passes(3)) {
    ours.add(pass, audioSeconds() / convertOnce());
    // Without a time from sox nothing is added, and medianIfAny() then leaves the peer out of the
    // comparison.
    if (const auto seconds = bench::timeCommand(
            {"sox", inputFile().string(), "-e", "floating-point", "-b", "32", soxOutput.string(), "rate", "44100"}))
      peer.add(pass, audioSeconds() / *seconds);
  }
  bench::printComparison("canonical conversion, 48 kHz stereo 16-bit to 44.1 kHz float", ours.median(),
                         "sox ... -e floating-point -b 32 rate 44100", peer.medianIfAny(), "x real time");
  return 0;
}
