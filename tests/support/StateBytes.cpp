/*
 * Builds state blobs for tests byte by byte, least significant byte first whatever the host's
 * order. The append methods return the builder so calls can be chained, and envelopeBlob uses them
 * to lay a 24-byte header before a payload. The CRC field at offset 20 is filled in last, because
 * it depends on the bytes around it.
 */
#include "tests/support/StateBytes.h"

#include <bit>

namespace sorvane::test {

StateBytes& StateBytes::u8(std::uint8_t v) {
  data_.push_back(v);
  return *this;
}

StateBytes& StateBytes::u16(std::uint16_t v) {
  for (int i = 0; i < 2; ++i)
    data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

StateBytes& StateBytes::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

StateBytes& StateBytes::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}

// Stores the bit pattern unchanged, so NaN payloads and negative zero survive.
StateBytes& StateBytes::f64(double v) {
  return u64(std::bit_cast<std::uint64_t>(v));
}

StateBytes& StateBytes::bytes(std::span<const std::uint8_t> b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}

StateBytes& StateBytes::text(std::string_view t) {
  data_.insert(data_.end(), t.begin(), t.end());
  return *this;
}

StateBytes& StateBytes::string(std::string_view t) {
  u32(static_cast<std::uint32_t>(t.size()));
  return text(t);
}

StateBytes& StateBytes::fill(std::size_t count, std::uint8_t value) {
  data_.insert(data_.end(), count, value);
  return *this;
}

// Overwrites in place and never grows the blob: offset + 4 must not exceed its size.
void storeU32At(std::vector<std::uint8_t>& blob, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    blob[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {

// Bit by bit, independently of the table-driven code under test.
std::uint32_t crcBits(std::uint32_t crc, const std::uint8_t* at, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= at[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

} // namespace

// Needs a full 24-byte header. The sum covers bytes 8 to 19 and everything from 24 on, so editing
// the magic or the CRC field itself leaves it unchanged.
void refreshEnvelopeCrc(std::vector<std::uint8_t>& blob) {
  std::uint32_t crc = crcBits(0xFFFFFFFFu, blob.data() + 8, 12);
  if (blob.size() > 24)
    crc = crcBits(crc, blob.data() + 24, blob.size() - 24);
  storeU32At(blob, 20, ~crc);
}

std::vector<std::uint8_t> envelopeBlob(const std::array<std::uint8_t, 8>& magic, std::uint32_t wireFormatVersion,
                                       std::uint32_t schemaVersion, std::span<const std::uint8_t> payload) {
  StateBytes b;
  // The final zero holds the CRC's place until refreshEnvelopeCrc overwrites it.
  b.bytes(magic).u32(wireFormatVersion).u32(schemaVersion).u32(static_cast<std::uint32_t>(payload.size())).u32(0);
  b.bytes(payload);
  std::vector<std::uint8_t> blob = b.data();
  refreshEnvelopeCrc(blob);
  return blob;
}

} // namespace sorvane::test
