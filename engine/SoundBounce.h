#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace sorvane::engine {

struct EqualizerActivity;

// Renders a sound exactly as a pad plays it: the effects bed (when effects or
// the equalizer change the sound) or the trimmed source, then pitch and Time
// through elastic playback, fades and gain. Throws std::runtime_error
// "Sample preparation cancelled.", std::invalid_argument for a renderer
// version outside 1 to 28, std::length_error when `pcmBudgetBytes` cannot
// hold it, std::overflow_error when the pitch/time engine leaves the float
// range, and the memory budgets' refusals.
DecodedAudio bounceLivePitchTime(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                 std::uint64_t pcmBudgetBytes, std::uint32_t rendererVersion,
                                 const std::atomic<bool>* cancel, const std::optional<double>& tempo,
                                 EqualizerActivity* activity = nullptr);

// The bounce as the engine plays it at `playbackRate`. Pitch and Time run
// where playback runs them: on the trimmed sound or effects bed converted to
// that rate first, and the result is at that rate. A sound they leave alone
// bounces at its own rate. Throws what the bounce and the conversion throw.
DecodedAudio bounceAsPlayedAt(const std::shared_ptr<const DecodedAudio>& source, const domain::SampleEditSettings& edit,
                              std::uint32_t playbackRate, std::uint64_t pcmBudgetBytes, std::uint32_t rendererVersion,
                              const std::atomic<bool>* cancel, const std::optional<double>& tempo);

// The rate and frame count of `bounceAsPlayedAt`.
std::uint32_t playedFrameRate(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint32_t playbackRate);
std::uint64_t playedFrameCount(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                               std::uint32_t playbackRate, std::uint32_t rendererVersion,
                               const std::optional<double>& tempo);

// The render loop of the bounce: `outputFrames` frames of [start, start +
// frames) of `input` (reversed when asked) with the edit's pitch, Time, fades
// and gain, into `output` (outputFrames x the input's channels, zeroed).
void renderLivePitchTime(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames, bool reverse,
                         const domain::SampleEditSettings& edit, std::uint64_t outputFrames,
                         const std::atomic<bool>* cancel, std::span<float> output);

} // namespace sorvane::engine
