// The browser's recursive folder scan over 10,000 files in 200 nested
// folders, beside `find DIR -type f` on the same tree in the same run (both
// on a warm cache), and how soon the first batch of 256 rows is published.
#include "bench/support/BenchSupport.h"
#include "browser/BrowserScan.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace sorvane {
namespace {

// 200 folders, each inside the one before in chains of 10, 50 files each.
std::filesystem::path makeTree(int folders, int filesPerFolder) {
  const auto root = bench::scratchFolder() / "tree";
  std::filesystem::create_directories(root);
  std::filesystem::path chain;
  for (int f = 0; f < folders; ++f) {
    chain = f % 10 == 0 ? root / ("top" + std::to_string(f)) : chain / ("sub" + std::to_string(f));
    std::filesystem::create_directories(chain);
    for (int i = 0; i < filesPerFolder; ++i)
      std::ofstream(chain / ("sample" + std::to_string(i) + ".wav")) << "x";
  }
  return root;
}

} // namespace
} // namespace sorvane

int main() {
  using namespace sorvane;
  const bool brief = bench::briefMode();
  const auto root = makeTree(200, 50);
  const juce::File rootFile(juce::String(root.string()));

  bench::Samples ours, peer, firstBatch;
  std::size_t listed = 0;
  for (const int pass : bench::passes(brief ? 1 : 7)) {
    {
      prototype::BrowserScanMailbox mailbox;
      const auto generation = ++mailbox.generation;
      const double start = bench::wallSeconds();
      const auto result = prototype::scanFolders({rootFile}, true, generation, mailbox);
      ours.add(pass, bench::wallSeconds() - start);
      listed = result.entries.size() + (mailbox.pending ? mailbox.pending->entries.size() : 0);
    }
    if (const auto seconds = bench::timeCommand({"find", root.string(), "-type", "f"}))
      peer.add(pass, *seconds);
    {
      // The first batch as the browser's timer would see it.
      prototype::BrowserScanMailbox mailbox;
      const auto generation = ++mailbox.generation;
      const double start = bench::wallSeconds();
      std::thread scan([&] { prototype::scanFolders({rootFile}, true, generation, mailbox); });
      double seen = 0;
      for (;;) {
        {
          const juce::ScopedLock lock(mailbox.lock);
          if (mailbox.pending != nullptr) {
            seen = bench::wallSeconds() - start;
            break;
          }
        }
        std::this_thread::yield();
      }
      scan.join();
      firstBatch.add(pass, seen);
    }
  }
  std::printf("listed %zu files\n", listed);
  bench::printComparison("recursive folder scan, 10,000 files in 200 folders", 10000.0 / ours.median(), "find -type f",
                         peer.medianIfAny() ? std::optional<double>(10000.0 / peer.median()) : std::nullopt, "files/s");
  std::printf("scan %.2f ms, find %.2f ms (process start included), first batch of 256 rows after %.3f ms\n",
              ours.median() * 1000.0, peer.median() * 1000.0, firstBatch.median() * 1000.0);
  bench::printLoad("folder scan");
  return 0;
}
