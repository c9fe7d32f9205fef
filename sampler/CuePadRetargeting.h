#pragma once

#include "kit/SampleEditSettings.h"
#include "sampler/SamplerCue.h"

#include <cstdint>

namespace sorvane::prototype {

// A cue pad's edit once its source is replaced by a processed one of
// `newFrames` (from `oldFrames`): positions rescaled, Time following the
// tempos, the given pitch and engine, and fades that fit the rendered sound.
// Throws what the edit's checks throw.
domain::SampleEditSettings retargetCuePadEdit(const domain::SampleEditSettings& edit, std::uint64_t oldFrames,
                                              std::uint64_t newFrames, const SamplerTempoOptions& tempo,
                                              std::int32_t pitchCents, domain::StretchEngine engine);

} // namespace sorvane::prototype
