#pragma once

#include <array>

namespace sorvane::engine::key_detail {

using ReferenceProfiles = std::array<std::array<double, 12>, 24>;

// The phase key templates: weights per pitch class counted from the tonic.
inline constexpr std::array<double, 12> majorPhaseTemplate{1.0, 0, 0.42, 0, 0.53, 0.37, 0, 0.77, 0, 0.38, 0.21, 0.30};
inline constexpr std::array<double, 12> minorPhaseTemplate{1.0, 0, 0.36, 0.39, 0, 0.38, 0, 0.74, 0.27, 0, 0.42, 0.23};

// The phase key templates rotated to each tonic, centred and scaled to unit
// length, by key index.
const ReferenceProfiles& phaseReferenceProfiles();

// Score of each key index: the profile, centred on its mean, dotted with the
// key's reference profile.
std::array<double, 24> correlateKeyProfiles(const ReferenceProfiles& references, const std::array<double, 12>& profile);

} // namespace sorvane::engine::key_detail
