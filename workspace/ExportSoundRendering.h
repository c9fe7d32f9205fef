#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/PadPlaybackSettings.h"
#include "kit/SampleEditSettings.h"
#include "platform/Cancellation.h"

#include <cstdint>

namespace sorvane {

struct IntegerWavExportSound;
struct WavExportOptions;

// The edit the export renders: the sound's own or the default edit, with
// its own or default effects and equalizer. Throws the edit's own messages.
domain::SampleEditSettings exportEditSettings(const IntegerWavExportSound& sound, const WavExportOptions& options);

// Frames of silence the effects' start shift puts before an exported sound:
// the shift at `rate`, stretched by Time, in integer arithmetic.
std::uint64_t startShiftFrames(std::uint32_t rate, const domain::SampleEditSettings& edit);

// 2 when the balance is included and not centred, else the input's count.
std::uint16_t exportOutputChannels(std::uint16_t inputChannels, const domain::PadPlaybackSettings& pad,
                                   bool includeBalance);

// Applies what the pad adds on playback (envelope from `startFrames`,
// balance, Master gain) in one pass; hands back `rendered` itself when
// nothing changes it.
engine::DecodedAudio renderExportPadSettings(const engine::DecodedAudio& rendered,
                                             const domain::PadPlaybackSettings& pad, bool includeEnvelope,
                                             bool includeBalance, float masterGain, std::uint64_t pcmBudget,
                                             platform::CancelFlag cancel, std::uint64_t startFrames);

} // namespace sorvane
