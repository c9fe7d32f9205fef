// Verifying component trees of 2000 files and 500 MB in all (every file's
// size and SHA-256 against its inventory, then the walk for anything
// unlisted), beside sha256sum over the same files in the same run. A
// component lists at most 256 files, so the files form 8 trees of 250.
#include "bench/support/BenchSupport.h"
#include "release/DependencyManifest.h"
#include "release/DependencyStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sorvane;

// Spread over 8 trees this gives 250 files each, or 25 in brief mode. Raising it past 2048 would
// break the limit of 256 per component.
int fileCount() {
  return bench::briefMode() ? 200 : 2000;
}

std::size_t fileBytes() {
  return bench::briefMode() ? 25000 : 250000;
}

constexpr int trees = 8;

std::filesystem::path treeFolder(int t) {
  return bench::scratchFolder() / ("tree-" + std::to_string(t));
}

// Writes the trees and their inventories together on the first call and keeps the inventories for
// the whole run.
const std::vector<dependencies::Component>& components() {
  static const std::vector<dependencies::Component> made = [] {
    std::vector<dependencies::Component> list(trees);
    std::string bytes(fileBytes(), '\0');
    for (int f = 0; f < fileCount(); ++f) {
      // Files are dealt out in turn. File 250 goes to tree 2, since 250 % 8 is 2, as
      // part-2/file-250.bin.
      dependencies::Component& component = list[static_cast<std::size_t>(f % trees)];
      // The content depends on the file number, so neighbouring files differ: byte 1 is 131 >> 3 =
      // 16 in file 0 and 138 >> 3 = 17 in file 1.
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(f) * 7) >> 3);
      const std::string path = "part-" + std::to_string(f / 100) + "/file-" + std::to_string(f) + ".bin";
      const auto full = treeFolder(f % trees) / path;
      std::filesystem::create_directories(full.parent_path());
      std::ofstream(full, std::ios::binary) << bytes;
      // The path is relative to the tree's folder, and the hash comes from the same bytes that
      // were just written.
      component.files.push_back({path, dependencies::sha256Hex(bytes), bytes.size(), false});
    }
    for (auto& component : list) {
      component.kind = "model";
      component.version = "1.0.0";
      component.platform = "any";
      component.architecture = "any";
      // Computed last, because it is taken from the component and the fields above have to be
      // filled in by then.
      component.id = dependencies::componentIdentity(component);
    }
    return list;
  }();
  return made;
}

double verifyOnce() {
  // Fetched before the clock starts, so that creating the trees is never timed.
  const auto& list = components();
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < trees; ++t)
    list[static_cast<std::size_t>(t)].verifyTree(treeFolder(t), {});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VerifyComponentTree(benchmark::State& state) {
  for (auto _ : state)
    verifyOnce();
  // Widened to 64 bits before multiplying: one full iteration is already 500 million bytes, and a
  // few of them would overflow 32 bits.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount() *
                          static_cast<std::int64_t>(fileBytes()));
}
BENCHMARK(BM_VerifyComponentTree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  if (!bench::runGoogleBenchmarks(argc, argv))
    return 1;

  std::vector<std::string> peer{"sha256sum"};
  for (int t = 0; t < trees; ++t)
    for (const auto& file : components()[static_cast<std::size_t>(t)].files)
      peer.push_back((treeFolder(t) / file.path).string());
  // 500 MB, or 5 MB in brief mode. Verifying 500 MB in 0.25 s is a rate of 2000 MB/s.
  const double megabytes = fileCount() * static_cast<double>(fileBytes()) / 1e6;
  bench::Samples ours, peerRates;
  bool peerRan = true;
  for (const int pass : bench::passes()) {
    ours.add(pass, megabytes / verifyOnce());
    // Once the peer has failed it is not started again in later passes, while our own side is
    // still measured in each.
    const auto seconds = peerRan ? bench::timeCommand(peer) : std::nullopt;
    peerRan = seconds.has_value();
    if (seconds)
      peerRates.add(pass, megabytes / *seconds);
  }
  bench::printComparison("component tree of " + std::to_string(fileCount()) + " files verified", ours.median(),
                         "sha256sum of the same files", peerRates.medianIfAny(), "MB/s");
  return 0;
}
