#pragma once

#include "browser/BrowserScan.h"
#include "browser/SamplePreviewLoader.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

// The selected browser files that tempo-matched browsing may audition next,
// with their waveforms prefetched through the preview loader so a switch to
// one of them starts without a wait. Message thread.
class BrowserTempoMatches {
public:
  struct Candidate {
    juce::File file;
    std::int64_t size = 0;
    std::uint32_t sourceRate = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    double tempo = 0;
    std::uint32_t outputRate = 0;
    // The decoded preview (and its rate conversion) fits in 32 MiB.
    bool fits = false;
    // Anything but a short file at the output rate waits 150 ms after a
    // rebuild before its prefetch, so quick selection changes cost nothing.
    bool needsPreparation = true;
  };

  static constexpr std::uint64_t fitBytes = 0x2000000;
  static constexpr std::int64_t largestFile = 0x50000000;
  static constexpr std::uint32_t preparationDelayMs = 150;

  // The candidate an entry makes at an output rate, or nothing when it has
  // no tempo facts or lies outside what a tempo match takes.
  static std::optional<Candidate> candidateOf(const BrowserEntry& entry, std::int64_t fileSize,
                                              std::uint32_t outputRate);

  explicit BrowserTempoMatches(SamplePreviewLoader& loader);

  // Rebuilds the set when forced or when the files, the output rate or the
  // output identity changed; otherwise advances it. `nowMs` is a
  // millisecond counter.
  void refresh(const std::vector<Candidate>& candidates, std::uint32_t outputRate, std::uint64_t outputIdentity,
               bool force, std::uint32_t nowMs);
  // Drops the set and every prefetch.
  void clear();

  struct Entry {
    Candidate candidate;
    std::uint64_t prefetchId = 0;
    bool submitted = false;
    bool settled = false;
  };
  const std::vector<Entry>& entries() const { return set; }
  std::uint64_t rebuilds() const { return rebuildCount; }

private:
  void advance(std::uint32_t nowMs);

  SamplePreviewLoader& loader;
  std::vector<Entry> set;
  std::uint32_t rate = 0;
  std::uint64_t identity = 0;
  std::uint32_t rebuiltAt = 0;
  std::uint64_t rebuildCount = 0;
};

} // namespace sorvane::prototype::workspace
