#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sorvane::test {

// Little-endian byte builder for hand-made state blobs.
class StateBytes {
public:
  StateBytes& u8(std::uint8_t v);
  StateBytes& u16(std::uint16_t v);
  StateBytes& u32(std::uint32_t v);
  StateBytes& u64(std::uint64_t v);
  StateBytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  StateBytes& f64(double v);
  StateBytes& bytes(std::span<const std::uint8_t> b);
  StateBytes& text(std::string_view t);   // raw bytes, no count
  StateBytes& string(std::string_view t); // u32 count and bytes
  StateBytes& fill(std::size_t count, std::uint8_t value);

  const std::vector<std::uint8_t>& data() const { return data_; }
  std::size_t size() const { return data_.size(); }

private:
  std::vector<std::uint8_t> data_;
};

// A blob: the magic, the three words, the CRC-32 computed over them and the
// payload (as the envelope defines it), then the payload.
std::vector<std::uint8_t> envelopeBlob(const std::array<std::uint8_t, 8>& magic, std::uint32_t wireFormatVersion,
                                       std::uint32_t schemaVersion, std::span<const std::uint8_t> payload);

// Rewrites the CRC-32 field after a test has edited a header word or the payload.
void refreshEnvelopeCrc(std::vector<std::uint8_t>& blob);

void storeU32At(std::vector<std::uint8_t>& blob, std::size_t offset, std::uint32_t value);

} // namespace sorvane::test
