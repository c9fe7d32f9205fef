#pragma once

#include "decoding/DecodedAudio.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::prototype {

// Distinct buffers of live audio, each counted once by identity.
using AccountedAudio = std::vector<std::shared_ptr<const engine::DecodedAudio>>;

inline constexpr const char* liveAudioBudgetText =
    "The kit, undo history and playing tails exceed the live audio memory budget. Stop playback or try shorter "
    "sounds. Save and restart Sorvane to release undo history.";

// Bytes of the set: four per interleaved sample.
std::uint64_t accountedBytes(const AccountedAudio& set) noexcept;

// Adds the buffer unless it is already there; throws std::length_error with
// the budget text when the set would then exceed `budget` (equal fits).
// A null buffer counts nothing.
void accountLiveAudio(AccountedAudio& set, const std::shared_ptr<const engine::DecodedAudio>& audio,
                      std::uint64_t budget);

} // namespace sorvane::prototype
