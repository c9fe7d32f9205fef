#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/PreviewPcmFile.h"
#include "engine/StreamingPreview.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvane::prototype {

// One to four stems (temporary PCM files of equal rate, channels and length)
// auditioned together through `initialMask`, optionally with the decoded
// Original (16 selects it alone). Throws std::invalid_argument for bad
// sources, rates or Originals, and the memory budget's refusal.
std::shared_ptr<StreamingPreview>
createStreamedMixPreview(const std::vector<std::shared_ptr<const PreviewPcmFile>>& sources, std::uint32_t outputRate,
                         std::uint32_t initialMask, std::shared_ptr<const engine::DecodedAudio> original);

} // namespace sorvane::prototype
