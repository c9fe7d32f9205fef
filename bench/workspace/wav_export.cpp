// Exporting 16 pads of 10 s stereo at 48 kHz as 24-bit WAVs (render, spool,
// peaks, dithered writing, verification, publication), beside sox turning
// the same float renders into 24-bit WAVs with dither.
#include "bench/support/BenchSupport.h"
#include "workspace/PreparedIntegerWavExport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

constexpr std::uint32_t rate = 48000;

// Frames per channel for one pad: 480000 for ten seconds, or 4800 in brief mode.
std::uint64_t frames() {
  return bench::briefMode() ? rate / 10 : rate * 10;
}
constexpr int pads = 16;

// Builds interleaved stereo sines in memory, the same value on both channels because `i / 2` is
// the frame number. Each pad has its own pitch, and the 0.7 peak stays below full scale.
IntegerWavExportRequest request(const std::filesystem::path& destination) {
  IntegerWavExportRequest r;
  r.destination = destination;
  r.destinationIsFolder = true;
  for (int p = 0; p < pads; ++p) {
    std::vector<float> samples(frames() * 2);
    for (std::uint64_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(0.7 * std::sin(0.001 * (p + 1) * static_cast<double>(i / 2)));
    IntegerWavExportSound s;
    s.fileName = "pad-" + std::to_string(p + 1) + ".wav";
    s.audio = std::make_shared<const engine::DecodedAudio>(rate, 2, std::move(samples));
    r.sounds.push_back(std::move(s));
  }
  return r;
}

IntegerWavExportLimits limits() {
  return {4ULL << 30, 8ULL << 30, 8ULL << 30, 16ULL << 30, 160000000000ULL};
}

// Returns the seconds spent preparing and finalizing. The old destination is deleted before the
// clock starts, so each export writes into an empty place, and the fixed dither seed makes
// repeated runs do the same work.
double exportOnce(const IntegerWavExportRequest& r, std::uint16_t bits) {
  std::filesystem::remove_all(r.destination);
  WavExportOptions options;
  options.bitDepth = bits;
  IntegerWavExportExecution execution;
  execution.ditherSeed = 1;
  const auto start = std::chrono::steady_clock::now();
  auto prepared = PreparedIntegerWavExport::prepare(r, options, limits(), execution);
  prepared->finalize(1.0, execution, WavClippingPolicy::reduceAllSounds);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExportSixteenPads24Bit(benchmark::State& state) {
  const auto r = request(bench::scratchFolder() / "ours");
  for (auto _ : state)
    exportOnce(r, 24);
  // The audio length of one iteration, 16 * 10 = 160 seconds, is multiplied by the iteration count
  // and divided by the elapsed time, giving the speed relative to real time.
  state.counters["x_realtime"] =
      benchmark::Counter(pads * static_cast<double>(frames()) / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExportSixteenPads24Bit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  const auto ours = request(bench::scratchFolder() / "ours");
  // The float renders sox converts: the same sounds exported as 32-bit float.
  const auto floats = request(bench::scratchFolder() / "floats");
  // Done once and untimed, since sox only needs these files as its input.
  exportOnce(floats, 32);
  const double audio = pads * static_cast<double>(frames()) / rate;
  bench::Samples oursRates, soxRates;
  bool soxRan = true;
  for (const int pass : bench::passes()) {
    oursRates.add(pass, audio / exportOnce(ours, 24));
    double total = 0;
    for (const auto& s : floats.sounds) {
      const auto in = floats.destination / s.fileName;
      const auto out = bench::scratchFolder() / ("sox-" + s.fileName);
      std::filesystem::remove(out);
      // `-D` turns off sox's automatic dither, leaving the explicit `dither` effect as the only
      // one applied.
      const auto seconds =
          soxRan ? bench::timeCommand({"sox", "-D", in.string(), "-b", "24", out.string(), "dither"}) : std::nullopt;
      // One failure ends the sox side for good: later passes skip the command and break at once,
      // while our own export is still measured.
      soxRan = seconds.has_value();
      if (!seconds)
        break;
      total += *seconds;
    }
    // A pass counts only when all 16 files were converted; a partial total would make sox look too
    // fast.
    if (soxRan)
      soxRates.add(pass, audio / total);
  }
  bench::printComparison("16 pads of 10 s stereo to 24-bit WAV with dither", oursRates.median(),
                         "sox -b 24 dither of the same float renders", soxRates.medianIfAny(), "x real time");
  return 0;
}
