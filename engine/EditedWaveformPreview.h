#pragma once

#include "decoding/DecodedAudio.h"
#include "kit/SampleEditSettings.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::engine {

// The edited waveform as drawn: the length of the sound as played and one
// min/max pair per column.
struct EditedPeaks {
  std::uint64_t frames = 0;
  std::vector<DecodedAudio::Peak> peaks;
};

// Draws the sound as a pad plays it in at most `columns` columns (fewer for
// a sound shorter than that). Uses `bed` when given (the effects bed of this
// sound), else renders one when effects or the equalizer are active. Throws
// std::invalid_argument for no columns, an unknown renderer or a bed of
// another rate or channel layout, std::length_error when the bed does not
// fit `pcmBudgetBytes`, and std::runtime_error when cancelled.
EditedPeaks renderWaveformEffectsPreview(const DecodedAudio& source, const domain::SampleEditSettings& edit,
                                         std::uint64_t columns, std::uint64_t pcmBudgetBytes,
                                         std::uint32_t rendererVersion, const std::atomic<bool>* cancel,
                                         const std::optional<double>& tempo, const DecodedAudio* bed = nullptr);

// The frame loop of the bounce, folding `outputFrames` frames into the
// columns of `peaks` instead of storing them.
void drawEditedPeaks(const DecodedAudio& input, std::uint64_t start, std::uint64_t frames, bool reverse,
                     const domain::SampleEditSettings& edit, std::uint64_t outputFrames,
                     const std::atomic<bool>* cancel, std::vector<DecodedAudio::Peak>& peaks);

} // namespace sorvane::engine
