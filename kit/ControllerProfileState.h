#pragma once

#include "kit/CodecError.h"
#include "kit/ControllerProfile.h"
#include "kit/StateResult.h"
#include "kit/TypedId.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::state {

struct ControllerProfileIdTag {};
using ControllerProfileId = domain::TypedId<ControllerProfileIdTag>;

// The unit a controller-profile blob stores: the stable ID and the profile.
struct IdentifiedControllerProfile {
  ControllerProfileId id;
  domain::ControllerProfile profile;

  friend bool operator==(const IdentifiedControllerProfile&, const IdentifiedControllerProfile&) = default;
};

using ControllerProfileRevision = std::array<std::uint8_t, 32>;

inline constexpr std::size_t controllerProfileStateMaxBytes = 262144;
inline constexpr std::size_t controllerProfilePayloadMaxBytes = controllerProfileStateMaxBytes - 24;

namespace profile_codec_detail {

// Schema 2, the name rule and the note rule of every pad.
void requireEncodableProfile(const domain::ControllerProfile& profile);

} // namespace profile_codec_detail

// Wire-format 4 with schema 1 without a shared bank; 5 with schema 2 with one.
StateResult<std::vector<std::uint8_t>> encodeControllerProfile(const IdentifiedControllerProfile& profile);
StateResult<IdentifiedControllerProfile> decodeControllerProfile(std::span<const std::uint8_t> blob);

// The v3 digest, or the v4 digest over it when the profile has a shared bank.
StateResult<ControllerProfileRevision> controllerProfileRevision(const domain::ControllerProfile& profile);

// The v2 digest older bindings carry; throws profile_codec_detail::CodecError
// for a profile that has a shared bank or uses action 16 or 17.
ControllerProfileRevision legacyControllerProfileRevision(const domain::ControllerProfile& profile);

} // namespace sorvane::state
