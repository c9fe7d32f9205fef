/*
 * Writes and reads the header in front of a saved state: the magic, then four 32-bit words at
 * offsets 8, 12, 16 and 20 for wire format version, schema version, payload length and checksum.
 * makeHeader() and readHeader() must keep the same offsets.
 */
#include "kit/StateEnvelope.h"

#include "platform/Crc32.h"

#include <algorithm>

namespace sorvane::state {

std::uint32_t stateEnvelopeCrc32(std::uint32_t wireFormatVersion, std::uint32_t schemaVersion,
                                 std::uint32_t payloadByteCount, std::span<const std::uint8_t> payload) noexcept {
  // The versions and length are laid out as bytes and their checksum is passed into the payload's,
  // so the result depends on them as well as on the payload.
  std::array<std::uint8_t, 12> words{};
  state_envelope_detail::storeU32(words.data(), wireFormatVersion);
  state_envelope_detail::storeU32(words.data() + 4, schemaVersion);
  state_envelope_detail::storeU32(words.data() + 8, payloadByteCount);
  return platform::crc32(payload, platform::crc32(words));
}

namespace state_envelope_detail {

// Reads up to byte 23 without checking the size, so the blob must hold at least 24 bytes. The
// magic and checksum are not compared here.
StateEnvelopeHeader readHeader(std::span<const std::uint8_t> blob) noexcept {
  const std::uint8_t* at = blob.data();
  return {loadU32(at + 8), loadU32(at + 12), loadU32(at + 16), loadU32(at + 20)};
}

std::array<std::uint8_t, stateEnvelopeHeaderBytes> makeHeader(const StateMagic& magic, std::uint32_t wireFormatVersion,
                                                              std::uint32_t schemaVersion,
                                                              std::span<const std::uint8_t> payload) noexcept {
  std::array<std::uint8_t, stateEnvelopeHeaderBytes> header{};
  std::copy(magic.begin(), magic.end(), header.begin());
  // The length field has 32 bits, so the payload must be smaller than 4 GiB.
  const auto length = static_cast<std::uint32_t>(payload.size());
  storeU32(header.data() + 8, wireFormatVersion);
  storeU32(header.data() + 12, schemaVersion);
  storeU32(header.data() + 16, length);
  storeU32(header.data() + 20, stateEnvelopeCrc32(wireFormatVersion, schemaVersion, length, payload));
  return header;
}

} // namespace state_envelope_detail
} // namespace sorvane::state
