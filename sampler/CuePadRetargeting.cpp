/*
 * Adapts one pad's edit to a replacement source: positions are rescaled if the length changed,
 * Time, pitch and engine are overwritten, and the fades are shortened last.
 */
#include "sampler/CuePadRetargeting.h"

#include "sampler/FrameConversions.h"
#include "sampler/SamplerTimePermille.h"

#include <algorithm>

namespace sorvane::prototype {

domain::SampleEditSettings retargetCuePadEdit(const domain::SampleEditSettings& edit, std::uint64_t oldFrames,
                                              std::uint64_t newFrames, const SamplerTempoOptions& tempo,
                                              std::int32_t pitchCents, domain::StretchEngine engine) {
  auto settings = oldFrames != newFrames ? rescaleSampleEdit(edit, oldFrames, newFrames) : edit;
  settings.timePermille = samplerTimePermille(tempo);
  settings.pitchCents = pitchCents;
  settings.engine = engine;
  // The length is measured on a copy without fades, so old fades too long for the new sound cannot
  // fail validation before they are capped.
  auto unfaded = settings;
  unfaded.fadeIn = unfaded.fadeOut = 0;
  unfaded.validate();
  const auto rendered = unfaded.renderedFrameCount(newFrames);
  const auto longest = rendered > 0 ? rendered - 1 : 0;
  settings.fadeIn = std::min(settings.fadeIn, longest);
  settings.fadeOut = std::min(settings.fadeOut, longest);
  return settings;
}

} // namespace sorvane::prototype
