#pragma once

// The reader of one run's events file: read on from the last offset in
// pieces, every line and the pending line bounded, each event checked.

#include "stems/cache/SamplerStemWorker.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace sorvane {

// Which progress reaches the caller: in a separation, once inference has
// begun, the loading, compiling and writing phases are not reported, and
// an event without a fraction keeps the last one.
struct StemProgressTracker {
  juce::String message;
  double fraction = -1.0;
  bool separate = false;
  bool inferenceSeen = false;

  bool accept(const juce::String& phase, const juce::String& message, double fraction);
};

inline constexpr std::uint64_t kStemEventsFileLimit = 8388608;
inline constexpr std::size_t kStemEventLineLimit = 65536;

class StemWorkerEvents {
public:
  StemWorkerEvents(juce::File eventsFile, bool separate);

  // Reads what was added; false when reading must stop (the result's error
  // says why, or a terminal event asked for it).
  bool poll(SamplerStemWorker::Result& result, const SamplerStemWorker::ProgressCallback& progress);
  bool handleLine(const std::string& line, SamplerStemWorker::Result& result,
                  const SamplerStemWorker::ProgressCallback& progress);

  std::uint64_t consumed() const noexcept { return consumed_; }
  const StemProgressTracker& tracker() const noexcept { return tracker_; }

private:
  juce::File file_;
  std::string pending_;
  std::uint64_t consumed_ = 0;
  StemProgressTracker tracker_;
};

} // namespace sorvane
