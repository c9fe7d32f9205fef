#pragma once

#include "kit/SampleEffectSettings.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace sorvane::engine {

// Where the effects say the rendered sound ends. `measured` is false when no
// section with a tail (delay, echo, reverb) ran, and `frames` is then only
// the start shift.
struct SampleEffectsResult {
  std::uint64_t frames = 0;
  bool measured = false;
};

// The one-pole coefficient of a tone setting (percent) at a rate: 0.28 at
// tone 50 and 48 kHz, darker below 50 and brighter above.
double effectToneCoefficient(std::uint32_t tonePercent, double sampleRate);

// Runs the effect chain of one sound (low-pass, drive, delay or ping-pong,
// echo, reverb, end fade, start shift) in place over an interleaved buffer
// of `outputChannels` channels whose first `inputFrames` frames hold the
// input (a mono input repeated into the second channel when the output is
// stereo). The buffer must have room for the effects tail and the start
// shift (SampleEffectSettings::tailFrames). `effective` are the settings as
// played (effectiveEffectSettings). Every sample is multiplied by
// `finalGain` and kept in the float range. Throws std::invalid_argument for
// a rate outside 8000 to 192000 Hz or an unfit buffer, and std::runtime_error
// "Sample preparation cancelled." when `cancel` is set (the buffer is then
// unusable).
SampleEffectsResult applySampleEffects(std::span<float> buffer, std::uint64_t inputFrames, std::uint16_t inputChannels,
                                       std::uint16_t outputChannels, std::uint32_t sampleRate,
                                       const domain::SampleEffectSettings& effective, float finalGain,
                                       const std::atomic<bool>* cancel);

} // namespace sorvane::engine
