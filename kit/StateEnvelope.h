#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::state {

// The 24-byte header shared by the kit, project and controller-profile blobs:
// magic (8), wire-format version, schema version, payload byte count and
// CRC-32 (u32 each, little-endian), then exactly the payload.
inline constexpr std::size_t stateEnvelopeHeaderBytes = 24;
using StateMagic = std::array<std::uint8_t, 8>;

inline constexpr StateMagic kitStateMagic{'S', 'R', 'V', 'N', 'K', 'I', 'T', 0};
inline constexpr StateMagic projectStateMagic{'S', 'R', 'V', 'N', 'P', 'R', 'O', 'J'};
inline constexpr StateMagic controllerProfileStateMagic{'S', 'R', 'V', 'N', 'P', 'R', 'O', 'F'};

// CRC-32 (ISO-HDLC) over the three header words as stored (little-endian)
// followed by the payload. Neither the magic nor the CRC field is covered.
std::uint32_t stateEnvelopeCrc32(std::uint32_t wireFormatVersion, std::uint32_t schemaVersion,
                                 std::uint32_t payloadByteCount, std::span<const std::uint8_t> payload) noexcept;

// The four header words, read without any check beyond the length.
struct StateEnvelopeHeader {
  std::uint32_t wireFormatVersion = 0;
  std::uint32_t schemaVersion = 0;
  std::uint32_t payloadByteCount = 0;
  std::uint32_t crc32 = 0;
};

namespace state_envelope_detail {

inline std::uint32_t loadU32(const std::uint8_t* at) noexcept {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline void storeU32(std::uint8_t* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The header words of a blob of at least 24 bytes.
StateEnvelopeHeader readHeader(std::span<const std::uint8_t> blob) noexcept;

// The 24 header bytes for the payload, CRC included.
std::array<std::uint8_t, stateEnvelopeHeaderBytes> makeHeader(const StateMagic& magic, std::uint32_t wireFormatVersion,
                                                              std::uint32_t schemaVersion,
                                                              std::span<const std::uint8_t> payload) noexcept;

} // namespace state_envelope_detail
} // namespace sorvane::state
