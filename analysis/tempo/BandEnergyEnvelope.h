#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::engine::tempo_detail {

// Onset envelope at a 5 ms hop from the loudness rises of three bands split
// at about 150 and 1200 Hz, without a spectrum. Empty for silence, after
// cancellation, or when the largest rise stays below `levelFloor` times the
// loudest 50 ms band level. For a range shorter than 2.5 seconds that starts
// at frame 0, `leadingOnset` (when given) receives the frame of a decaying
// transient at the very start.
std::vector<double> bandEnergyEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                       double levelFloor, std::optional<std::uint64_t>* leadingOnset);

// The hop of every onset envelope: 5 ms, at least one frame.
inline std::uint64_t envelopeHop(std::uint32_t sampleRate) noexcept {
  return sampleRate / 200 > 0 ? sampleRate / 200 : 1;
}
inline double envelopeRate(std::uint32_t sampleRate) noexcept {
  return static_cast<double>(sampleRate) / static_cast<double>(envelopeHop(sampleRate));
}

} // namespace sorvane::engine::tempo_detail
