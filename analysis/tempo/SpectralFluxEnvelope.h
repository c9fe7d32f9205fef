#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <cstddef>
#include <vector>

namespace sorvane::engine::tempo_detail {

// Onset envelope at a 5 ms hop from the rise of the compressed magnitude
// spectrum of the range decimated to 8..16 kHz, with `frameLength`-point
// frames. In loop mode the range wraps to its start. Empty for silence, too
// short a range, too few onsets, a steady spectral glide without a
// band-energy tempo, or cancellation; the band energy envelope stands in
// when the whitened flux is flat.
std::vector<double> spectralFluxEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                         bool loop, std::size_t frameLength);

// 1024-point frames, plain or as a loop.
std::vector<double> fluxEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                 bool loop);
// 4096-point frames, always as a loop.
std::vector<double> wideFluxEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);

} // namespace sorvane::engine::tempo_detail
