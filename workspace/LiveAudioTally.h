#pragma once

#include "workspace/LiveAudioAccounting.h"
#include "workspace/PreparedState.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::prototype {

using LiveAudioHolds = std::vector<std::weak_ptr<const engine::DecodedAudio>>;

// What is left of a live audio budget once distinct buffers are taken from
// it; a measure for background jobs, so it runs out at 0 and never refuses.
class LiveAudioTally {
public:
  explicit LiveAudioTally(std::uint64_t budget) : remaining_(budget) {}

  // Ignores a null buffer or one already counted.
  void add(const std::shared_ptr<const engine::DecodedAudio>& audio);
  // Every live entry of `holds`, in order.
  void addHolds(const LiveAudioHolds& holds);
  std::uint64_t remaining() const noexcept { return remaining_; }

private:
  AccountedAudio counted_;
  std::uint64_t remaining_;
};

// Admits `added` beside the live entries of `holds` when the distinct
// buffers of both fit `budget` (equal fits); then `holds` drops its expired
// entries and references every buffer it lacked. Refused: nothing changes.
bool admitLiveAudio(LiveAudioHolds& holds, const AccountedAudio& added, std::uint64_t budget);

// What is left of `budget` once the live entries of `holds` and `added` are
// counted, each distinct buffer once; throws std::length_error with
// `exceededText` when they do not fit (equal fits).
std::uint64_t remainingLiveAudio(const LiveAudioHolds& holds, const AccountedAudio& added, std::uint64_t budget,
                                 const char* exceededText = liveAudioBudgetText);

// The audio a preparation keeps alive once it is active: its sounds at both
// rates, what its snapshot retains and what its pitch context holds.
AccountedAudio preparedAudio(const workspace_state::PreparedState& prepared);

} // namespace sorvane::prototype
