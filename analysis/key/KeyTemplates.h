#pragma once

#include <array>

namespace sorvane::engine::key_detail {

using ReferenceProfiles = std::array<std::array<double, 12>, 24>;

// The phase key templates rotated to each tonic, centred and scaled to unit
// length, by key index.
const ReferenceProfiles& phaseReferenceProfiles();

// Score of each key index: the profile, centred on its mean, dotted with the
// key's reference profile.
std::array<double, 24> correlateKeyProfiles(const ReferenceProfiles& references, const std::array<double, 12>& profile);

} // namespace sorvane::engine::key_detail
