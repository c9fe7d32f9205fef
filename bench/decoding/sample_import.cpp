// Importing a 5-minute stereo FLAC end to end (snapshot and SHA-256, decode,
// fingerprint, records) beside `flac -d` followed by `sha256sum` on the same
// file, in the same run.
#include "bench/support/BenchSignals.h"
#include "bench/support/BenchSupport.h"
#include "decoding/FlacSample.h"
#include "decoding/SampleImport.h"
#include "decoding/SampleSnapshot.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

using namespace sorvane;

// Used for writing the raw signal, for encoding it and for the audio length; a different value in
// one place would falsify the x real time figures.
constexpr std::uint32_t rate = 44100;

// A full run has 44100 x 300 = 13,230,000 frames, a brief one 220,500.
std::uint64_t frames() {
  return bench::briefMode() ? rate * 5 : rate * 300;
}
double audioSeconds() {
  return static_cast<double>(frames()) / rate;
}

// 16-bit stereo with tones and noise.
const std::filesystem::path& flacFile() {
  // Runs once, on first use. A failed encode still returns the path, which is why the users test
  // whether the file exists.
  static const std::filesystem::path path = [] {
    const auto raw = bench::scratchFolder() / "import.s16";
    bench::writeRawSignal(raw, frames(), rate, bench::PcmEncoding::Int16,
                          {.lowHz = 98.0, .channelSpreadHz = 49.0, .highHz = 1318.5});
    const auto flac = bench::scratchFolder() / "import.flac";
    if (!bench::encodeRawFlac(raw, flac, 16, rate))
      std::fprintf(stderr, "flac could not encode the benchmark signal\n");
    return flac;
  }();
  return path;
}

// Naming the file comes before the clock starts, so making it on the first call is not timed. The
// time is taken before the sample is destroyed, so freeing it does not count.
double importOnce() {
  const juce::File file(flacFile().string());
  const auto start = std::chrono::steady_clock::now();
  auto sample = prototype::importSampleSource(file, std::uint64_t{1} << 32, std::uint64_t{1} << 32, {}, {},
                                              prototype::SampleLoadPurpose::Commit);
  benchmark::DoNotOptimize(sample);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ImportFlac(benchmark::State& state) {
  if (!std::filesystem::exists(flacFile())) {
    state.SkipWithError("no FLAC file");
    return;
  }
  // Manual time takes over only the seconds importOnce() measured, without its setup and cleanup.
  for (auto _ : state)
    state.SetIterationTime(importOnce());
  state.counters["x_real_time"] =
      benchmark::Counter(audioSeconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportFlac)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  bench::Samples ours, peer;
  if (std::filesystem::exists(flacFile())) {
    for (const int i : bench::passes()) {
      ours.add(i, audioSeconds() / importOnce());
      const auto decode = bench::timeCommand({"flac", "-d", "-c", "-s", flacFile().string()});
      const auto hash = bench::timeCommand({"sha256sum", flacFile().string()});
      // Both commands must succeed for a sample. Their times are added, as one follows the other:
      // 0.9 s and 0.3 s for 300 s of audio give 250.
      if (decode && hash)
        peer.add(i, audioSeconds() / (*decode + *hash));
    }
  }
  // Where the time goes: the import's own steps, timed alone.
  if (std::filesystem::exists(flacFile())) {
    const juce::File file(flacFile().string());
    bench::Samples snapshotTimes, decodeTimes, fingerprintTimes;
    for (const int i : bench::passes()) {
      // A new stream for each pass, since the snapshot reads the stream through and leaves it at
      // its end.
      juce::FileInputStream input(file);
      auto start = std::chrono::steady_clock::now();
      const auto snapshot = prototype::snapshotRecording(input, file.getSize(), {}, false);
      // The two time points take turns, and each one ends a step and starts the next: start to
      // next is the snapshot, next to start the decode, start to next again the fingerprint. Work
      // placed between them would be charged to one of these steps.
      auto next = std::chrono::steady_clock::now();
      snapshotTimes.add(i, std::chrono::duration<double>(next - start).count());
      // Decodes the snapshot's own bytes, as no second read of the file should enter the decode
      // time.
      const auto audio = prototype::decodeFlacSample(snapshot.image(), std::uint64_t{1} << 32, {});
      start = std::chrono::steady_clock::now();
      decodeTimes.add(i, std::chrono::duration<double>(start - next).count());
      auto digest = prototype::fingerprintDigest(*audio, {});
      benchmark::DoNotOptimize(digest);
      next = std::chrono::steady_clock::now();
      fingerprintTimes.add(i, std::chrono::duration<double>(next - start).count());
    }
    const double snapshotSeconds = snapshotTimes.median(), decodeSeconds = decodeTimes.median(),
                 fingerprintSeconds = fingerprintTimes.median();
    std::printf("  of which: snapshot and SHA-256 %.0f ms, FLAC decode %.0f ms, fingerprint %.0f ms\n",
                snapshotSeconds * 1e3, decodeSeconds * 1e3, fingerprintSeconds * 1e3);
    // The peer commands run once more here for their separate times, so these two figures are
    // single runs, while the steps above are medians.
    const auto decode = bench::timeCommand({"flac", "-d", "-c", "-s", flacFile().string()});
    const auto hash = bench::timeCommand({"sha256sum", flacFile().string()});
    if (decode && hash)
      std::printf("  peer: flac -d -c %.0f ms, sha256sum %.0f ms\n", *decode * 1e3, *hash * 1e3);
  }
  bench::printComparison("FLAC import end to end, 44.1 kHz stereo 16-bit, 5 minutes", ours.median(),
                         "flac -d -c then sha256sum", peer.medianIfAny(), "x real time");
  return 0;
}
