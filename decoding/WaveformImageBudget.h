#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace sorvane::prototype {

// The process-wide byte budget of rendered waveform images: no image may
// charge more than 64 MiB, all live images together no more than 256 MiB.
// Atomics only, so any thread may reserve and release.
class WaveformImageBudget {
public:
  struct State {
    const std::uint64_t perImageLimit = 67108864;
    const std::uint64_t totalLimit = 268435456;
    std::atomic<std::uint64_t> usedBytes{0};
    std::atomic<std::uint64_t> peakBytes{0};
    std::atomic<std::uint64_t> granted{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> flaggedReleases{0};

    // Grants `bytes` when they fit both limits at the moment of the exchange;
    // a refusal (also of 0 bytes) is counted.
    bool tryGrant(std::uint64_t bytes) noexcept;
    // Hands a grant back; `flagged` when it backed a stored image.
    void release(std::uint64_t bytes, bool flagged) noexcept;
  };

  // Created on first use, thread-safely; lives until the process ends.
  static WaveformImageBudget& shared();

  const std::shared_ptr<State>& state() const noexcept { return state_; }

private:
  WaveformImageBudget();

  std::shared_ptr<State> state_;
};

} // namespace sorvane::prototype
