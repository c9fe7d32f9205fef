#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::state {

inline constexpr std::uint32_t kitWireFormatVersion = 1;
inline constexpr std::uint32_t oldestKitSchemaVersion = 18;
inline constexpr std::uint32_t newestKitSchemaVersion = 23;

namespace kit_codec_detail {

struct KitEnvelope {
  std::uint32_t schemaVersion = 0;
  std::span<const std::uint8_t> payload;
};

// The envelope checks of a kit blob, in their fixed order; the first that
// fails raises CodecError.
KitEnvelope openKitEnvelope(std::span<const std::uint8_t> blob);

// The blob for a payload of the given schema: header, then payload.
std::vector<std::uint8_t> wrapKitPayload(std::span<const std::uint8_t> payload, std::uint32_t schemaVersion);

} // namespace kit_codec_detail
} // namespace sorvane::state
