#pragma once

// Header-only, so the support library links no decoding code: its users link
// it themselves.
#include "decoding/DecodedAudio.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::bench {

// 48 kHz stereo of a tone that falls away over every half second, so the
// waveform views draw peaks that change along the whole source.
inline std::shared_ptr<const engine::DecodedAudio> decayingBeats(std::uint64_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f) {
    const float beat = static_cast<float>(f % 24000) / 24000.0f;
    const float value = (1.0f - beat) * 0.7f * std::sin(static_cast<float>(f) * 0.031f);
    samples[2 * f] = value;
    samples[2 * f + 1] = -value;
  }
  return std::make_shared<const engine::DecodedAudio>(48000, 2, std::move(samples));
}

} // namespace sorvane::bench
