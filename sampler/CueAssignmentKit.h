#pragma once

#include "kit/Kit.h"
#include "kit/SampleSource.h"
#include "kit/TypedId.h"
#include "sampler/SamplerCue.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <vector>

namespace sorvane::prototype {

// The kit a cue assignment leads to: the edited copy, the pads that were
// re-created from the source (their cue-source slots name it from now on)
// and whether anything differs from the kit it started from.
struct CueAssignmentKit {
  domain::Kit kit;
  std::bitset<domain::Kit::padCount> recreatedPads;
  bool changed = false;
};

// Time for a new cue pad: the source tempo over the target tempo, in
// permille, rounded half away from zero and held to 67..15000.
std::uint16_t cueTimePermille(const SamplerTempoOptions& tempo);

// Turns `cues` of `source` (`sourceFrames` frames long) into pads of a copy
// of `current`: each pad plays the source from the cue's start to its end
// (end 0: the next larger cue start, else the source end), and every cue pad
// without a choke group joins one group shared by this source's pads. Throws
// std::invalid_argument with the text to show after "Could not assign cues: "
// (and lets the kit model's own errors through); `current` is never touched.
// `newLayerId` makes the ID of each re-created pad's layer.
CueAssignmentKit buildCueAssignmentKit(const domain::Kit& current, const domain::SampleSource& source,
                                       std::uint64_t sourceFrames, const std::vector<SamplerCue>& cues,
                                       const SamplerTempoOptions& tempo,
                                       const std::function<domain::LayerId()>& newLayerId);

} // namespace sorvane::prototype
