#pragma once

#include "decoding/memory/AudioProcessingMemory.h"

#include <cstdint>

namespace sorvane::prototype::workspace {

// A pool job's processing cap, narrowed for the job (a negative cap leaves
// it as it is) and restored on every way out.
class ProcessingThreadCap {
public:
  explicit ProcessingThreadCap(std::int64_t cap)
      : previous(engine::AudioProcessingMemory::limitThread(cap < 0 ? ~std::uint64_t{0}
                                                                    : static_cast<std::uint64_t>(cap))) {}
  ~ProcessingThreadCap() { restore(); }
  ProcessingThreadCap(const ProcessingThreadCap&) = delete;
  ProcessingThreadCap& operator=(const ProcessingThreadCap&) = delete;
  void restore() noexcept {
    if (active)
      engine::AudioProcessingMemory::restoreThreadLimit(previous);
    active = false;
  }

private:
  std::uint64_t previous;
  bool active = true;
};

} // namespace sorvane::prototype::workspace
