#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace sorvane::engine {

// The part of a sound that is measured.
struct LoudnessRegion {
  std::uint64_t endFrame = 0;     // frame after the last one read backwards
  std::uint64_t frames = 0;       // frames the sound plays
  std::uint64_t paddedFrames = 0; // frames the 100 ms steps cover
  std::uint64_t steps = 0;        // at least 4
};

// How loud a sound plays at unity gain: its highest momentary (400 ms)
// K-weighted loudness and its sample peak.
struct LoudnessMeasurement {
  double samplePeak = 0.0;
  double maxMeanSquare = 0.0;
  std::optional<double> loudness; // dB; empty for silence
  std::uint64_t frames = 0;
  std::uint64_t paddedFrames = 0;
};

// Throws for an unsupported renderer version, a rate outside 8000..192000
// Hz, a source above 4 GiB of samples, or an edit that does not fit.
LoudnessRegion loudnessRegion(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                              std::uint32_t rendererVersion, std::optional<double> effectTempo);
LoudnessRegion renderedLoudnessRegion(const DecodedAudio& rendered);

// Whether the edit does more than trim, fade, reverse and scale.
bool needsLoudnessRender(const domain::SampleEditSettings& edit);

// The sound as it plays, rendered offline at unity gain (pitch, Time,
// effects, equalizer, fades); nothing when cancelled. Rendering failures
// other than cancellation propagate.
std::optional<DecodedAudio> renderForLoudness(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                              std::uint32_t rendererVersion, std::optional<double> effectTempo,
                                              const std::atomic<bool>* cancel);

// Both return nothing when `cancel` is seen (polled every 1024 frames).
std::optional<LoudnessMeasurement> measureLoudness(const DecodedAudio& audio, const domain::SampleEditSettings& edit,
                                                   const LoudnessRegion& region, const std::atomic<bool>* cancel);
// The sample peak after `gain` exactly as the float playback path makes it.
std::optional<double> measureMatchedPeak(const DecodedAudio& audio, const domain::SampleEditSettings& edit,
                                         const LoudnessRegion& region, float gain, const std::atomic<bool>* cancel);

} // namespace sorvane::engine
