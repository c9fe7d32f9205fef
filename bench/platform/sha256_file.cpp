// SHA-256 of a large file through the checked-file form, printed beside what
// `openssl speed -evp sha256` reports for 16 KiB blocks on this machine.

#include "bench/support/BenchSupport.h"
#include "platform/Random.h"
#include "platform/Sha256.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

// 4 MiB in brief mode, otherwise 256 MiB. main shifts the value right by 20 to print the size, so
// it has to stay a whole number of MiB.
std::uint64_t fileBytes() {
  return bench::briefMode() ? (4ull << 20) : (256ull << 20);
}

// The static is filled on the first call and later calls return the same path, so the file is
// written once per run. Sha256OfFile calls this before its timed loop, which keeps the writing out
// of the figures.
const std::filesystem::path& inputFile() {
  static const std::filesystem::path file = [] {
    const auto path = bench::scratchFolder() / "sha256-input.bin";
    std::vector<std::uint8_t> block(1 << 20);
    platform::randomBytes(block);
    std::ofstream out(path, std::ios::binary);
    // One random 1 MiB block is repeated, 4 or 256 times. Both sizes are multiples of the block,
    // so the file ends at exactly fileBytes().
    for (std::uint64_t written = 0; written < fileBytes(); written += block.size())
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    return path;
  }();
  return file;
}

// Set by Sha256OfFile and read by main after the benchmarks have run. It stays 0 when a filter
// leaves that benchmark out.
double ourBytesPerSecond = 0;

void Sha256OfFile(benchmark::State& state) {
  const auto& file = inputFile();
  platform::Sha256::ofFile(file); // warm the page cache
  double seconds = 0;
  std::uint64_t total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t count = 0;
    benchmark::DoNotOptimize(platform::Sha256::ofFile(file, &count));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += count;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  if (seconds > 0)
    ourBytesPerSecond = static_cast<double>(total) / seconds;
}
// Real time is used because reading a file can wait without using processor time.
BENCHMARK(Sha256OfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sha256OfBuffer(benchmark::State& state) {
  std::vector<std::uint8_t> block(16384);
  platform::randomBytes(block);
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::Sha256::of(block));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(Sha256OfBuffer);

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;
  const auto peer = bench::opensslSha256BytesPerSecond();
  bench::printComparison("SHA-256 of a " + std::to_string(fileBytes() >> 20) + " MiB file", ourBytesPerSecond / 1e6,
                         "openssl speed -evp sha256 (16 KiB blocks)",
                         peer ? std::optional<double>(*peer / 1e6) : std::nullopt, "MB/s");
  // A peer rate of 2000 MB/s sets the target at 1600 MB/s. Without a peer rate no verdict is
  // printed.
  if (peer && *peer > 0)
    std::printf("target: at least 80%% of openssl (%.0f MB/s): %s\n", 0.8 * *peer / 1e6,
                ourBytesPerSecond >= 0.8 * *peer ? "met" : "not met");
  return 0;
}
