// The stem cache's two costs: verifying four 3-minute stems against their
// source (each decoded, hashed and fingerprinted), beside sha256sum of the
// same four files in the same run; and one retention pass over 128 stem
// folders that all stay. Medians of the passes, with the machine's load.

#include "bench/support/BenchSupport.h"
#include "bench/support/CachedStemFolder.h"
#include "decoding/SampleLoaders.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "stems/cache/SamplerStemCache.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace sorvane;

using bench::fileOf;

// Length of the source and of each stem at 44.1 kHz: 441,000 frames in brief mode, otherwise
// 7,938,000.
std::uint64_t stemFrames() {
  return bench::briefMode() ? 44100ull * 10 : 44100ull * 180;
}

// What verification reads, shared by the benchmark and the passes in main. The source is optional
// so that it can be filled in after the struct is made.
struct VerifySetup {
  juce::File root;
  std::optional<prototype::LoadedSample> source;
  SamplerStemFiles files;
};

// Builds the files on the first call and hands out the same constant setup afterwards, so
// sha256sum reads the very files that were verified.
const VerifySetup& verifySetup() {
  static const VerifySetup setup = [] {
    VerifySetup made;
    made.root = fileOf(bench::scratchFolder() / "renders");
    bench::writeSawtoothWav(bench::scratchFolder() / "source.wav", 44100, stemFrames(), 99);
    auto streamed = prototype::loadSampleFileToDisk(fileOf(bench::scratchFolder() / "source.wav"), {},
                                                    prototype::SampleLoadPurpose::Preview);
    // The sample is put together by hand from the streamed source and its name; the other members
    // stay null or empty.
    made.source.emplace(prototype::LoadedSample{streamed.source, nullptr, streamed.name, {}, std::nullopt, {}, {}, {}});
    made.files = bench::writeCachedStems(made.root, stemFrames());
    return made;
  }();
  return setup;
}

// Fetches the setup before the clock starts, then times one verification. The null pointer means
// no decoded stems are handed back, and the receipt is dropped without a commit.
double verifyOnce() {
  const auto& setup = verifySetup();
  const std::atomic<bool> cancel{false};
  const auto start = std::chrono::steady_clock::now();
  const auto receipt = SamplerStemCache::verify(*setup.source, setup.files, setup.root, cancel, nullptr, {},
                                                stems::DemucsPreset::normal, "bench/processing", false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!receipt)
    std::fprintf(stderr, "verification gave no receipt\n");
  return seconds;
}

// Creates the 128 folders once, each with a lease, a receipt, a source and its stems as tiny text
// files, so a pass measures the handling of folders rather than of audio. The returned path has to
// be the parent in which createSamplerRenderDirectory places them.
const fs::path& retentionFolder() {
  static const fs::path folder = [] {
    const fs::path parent = bench::scratchFolder() / "retention" / "Stem Audio";
    for (int i = 0; i < 128; ++i) {
      const juce::File stem = createSamplerRenderDirectory(fileOf(bench::scratchFolder() / "retention"), true);
      SamplerStemStorage::openLease(stem, SamplerStemStorage::Kind::audio, false, true);
      const fs::path path = stems::extendedLengthPathOf(stem);
      std::ofstream(path / "cache-receipt.json") << "{}";
      std::ofstream(path / "source.wav") << "source";
      fs::create_directories(path / "stems");
      for (const char* name : kStemFileNames)
        std::ofstream(path / "stems" / name) << name;
    }
    return parent;
  }();
  return folder;
}

// Times one retention pass in seconds. The folders stay, so it can be repeated on the same set
// without building it again. The first call also creates them inside the timed span.
double retentionOnce() {
  const auto start = std::chrono::steady_clock::now();
  SamplerStemCache::collectFolders(fileOf(retentionFolder()), SamplerStemStorage::Kind::audio, {1ull << 40, 1000, 30},
                                   {}, {});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VerifyFourStems(benchmark::State& state) {
  for (auto _ : state)
    verifyOnce();
}
BENCHMARK(BM_VerifyFourStems)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RetentionOf128Folders(benchmark::State& state) {
  // An untimed pass first, so that creating the folders is not counted in the loop.
  retentionOnce();
  for (auto _ : state)
    retentionOnce();
}
BENCHMARK(BM_RetentionOf128Folders)->Unit(benchmark::kMillisecond);

} // namespace

// Runs the registered benchmarks, then its own passes, each with one verification, one sha256sum
// and one retention pass, so that all three meet a similar machine load.
int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  std::vector<std::string> peer{"sha256sum"};
  for (const auto& file : verifySetup().files.files)
    peer.push_back(file.getFullPathName().toStdString());
  bench::Samples ours, theirs, retention;
  bool peerRan = true;
  for (const int pass : bench::passes()) {
    ours.add(pass, verifyOnce());
    // After the first pass without a time, sha256sum is not started again; verification and
    // retention are still measured.
    const auto seconds = peerRan ? bench::timeCommand(peer) : std::nullopt;
    peerRan = seconds.has_value();
    if (seconds)
      theirs.add(pass, *seconds);
    retention.add(pass, retentionOnce());
  }
  // Counts four stems at 4 bytes a frame: 4 x 7,938,000 x 4 / 1e6 is about 127 MB. Both medians
  // divide the same figure, so the ratio between the two speeds does not depend on it.
  const double megabytes = 4.0 * static_cast<double>(stemFrames()) * 4.0 / 1e6;
  const auto peerSeconds = theirs.medianIfAny();
  bench::printComparison("verify of four " + std::to_string(stemFrames() / 44100) + " s stems",
                         megabytes / ours.median(), "sha256sum of the same files",
                         peerSeconds ? std::optional<double>(megabytes / *peerSeconds) : std::nullopt, "MB/s");
  if (peerSeconds)
    std::printf("target: verify within 2x of sha256sum (%.0f ms against %.0f ms): %s\n", 1000 * ours.median(),
                1000 * *peerSeconds, ours.median() <= 2 * *peerSeconds ? "met" : "not met");
  // The median is in seconds, so the 50 ms target is compared as 0.05 and only the printed value
  // is scaled.
  std::printf("retention over 128 folders: median %.2f ms; target under 50 ms: %s (%s)\n", 1000 * retention.median(),
              retention.median() < 0.05 ? "met" : "not met", bench::machineLoad().c_str());
  return 0;
}
