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
// `exceededText` when the set would then exceed `budget` (equal fits).
// A null buffer counts nothing.
void accountLiveAudio(AccountedAudio& set, const std::shared_ptr<const engine::DecodedAudio>& audio,
                      std::uint64_t budget, const char* exceededText = liveAudioBudgetText);

inline constexpr const char* hostedAudioBudgetText =
    "The host playback and waveform display exceed the 8 GiB sound budget.";

// The hosted form of the same rule: `remaining` shrinks by the buffer's bytes
// as it joins `set`; a buffer already there, or null, counts nothing. Throws
// std::length_error with `exceededText` when it does not fit (equal fits).
void accountHostedAudio(AccountedAudio& set, const std::shared_ptr<const engine::DecodedAudio>& audio,
                        std::uint64_t& remaining, const char* exceededText = hostedAudioBudgetText);

// Bytes a conversion of `audio` to `rate` will hold, before any work:
// channels x max((frames x rate + floor(source rate / 2)) / source rate, 1)
// x 4, saturating instead of wrapping.
std::uint64_t convertedAudioBytes(const engine::DecodedAudio& audio, std::uint32_t rate) noexcept;

} // namespace sorvane::prototype
