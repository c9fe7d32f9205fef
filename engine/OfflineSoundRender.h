#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::engine {

struct EqualizerActivity;

// Offline rendering of a sound with its trim, reverse, fades, gain,
// equalizer and effects (no pitch or Time), on a background thread. The
// planning functions say how big a render is without running it, so callers
// can check budgets first. `tempo` (BPM) resolves synced effect times.

// The edit as the effects bed renders it: no pitch, Time 1000, no fades, gain
// 0, not marked normalised, the Orlith engine.
domain::SampleEditSettings effectsBedSettings(const domain::SampleEditSettings& edit);

// 1 or 2: the equalizer's output channels, made stereo by reverb or a
// ping-pong delay.
std::uint16_t renderOutputChannels(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                   const std::optional<double>& tempo);

// The frames renderSound allocates: the rendered length plus the equalizer
// tail, the start shift and the effects tail. Throws std::invalid_argument
// for an active equalizer or effects at a rate outside 8000 to 192000 Hz.
std::uint64_t renderFrameCount(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                               const std::optional<double>& tempo);
std::uint64_t bedFrameCount(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                            const std::optional<double>& tempo);

// The length of the sound as played live; refuses renderer versions outside
// 1 to 28.
std::uint64_t requireRenderer(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint32_t rendererVersion, const std::optional<double>& tempo);

// Renders the sound. Throws std::length_error when `pcmBudgetBytes` cannot
// hold it, the memory budget's refusal, std::invalid_argument for settings
// with a Time other than 1000 per mille, and std::runtime_error "Sample
// preparation cancelled." when `cancel` is set. Fills `activity` when given.
DecodedAudio renderSound(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                         std::uint64_t pcmBudgetBytes, const std::atomic<bool>* cancel,
                         const std::optional<double>& tempo, EqualizerActivity* activity = nullptr);

// renderSound of effectsBedSettings(edit), with the activity record reset.
DecodedAudio renderEffectsBed(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint64_t pcmBudgetBytes, const std::atomic<bool>* cancel,
                              const std::optional<double>& tempo, EqualizerActivity* activity = nullptr);

// Ends the equalized sound 20 ms after the last frame above -100 dB of its
// peak between `dryEnd` and `tailEnd`, fading those 20 ms out; returns the
// new end frame.
std::uint64_t trimEqualizerTail(std::vector<float>& samples, std::uint64_t dryEnd, std::uint64_t tailEnd,
                                std::uint16_t channels, std::uint32_t sampleRate, const std::atomic<bool>* cancel);

// Cuts an unmeasured effects tail: at `dryEnd` when it is silent, else 20 ms
// after its last frame above -40 dB of the peak, faded; resizes `samples`.
void trimRenderTail(std::vector<float>& samples, std::uint64_t dryEnd, std::uint16_t channels,
                    std::uint32_t sampleRate);

} // namespace sorvane::engine
