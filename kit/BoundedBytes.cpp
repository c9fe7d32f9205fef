/*
 * Converts integers, doubles and raw bytes to and from a little-endian byte stream with a hard
 * limit on both sides. Each put function asks makeRoom before it touches the buffer, and each read
 * function gets its bytes through take, so the limits are enforced in those two places. Failures
 * go through the codec's raiser, which has to throw; if it returned, the program would abort.
 */
#include "kit/BoundedBytes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace sorvane::state {

BoundedWriter::BoundedWriter(const BlobBound& bound, std::size_t headerBytes)
    : bound_(bound), bytes_(headerBytes, 0), headerBytes_(headerBytes) {}

void BoundedWriter::reserve(std::size_t bytes) {
  // A generous estimate is cut to the bound, so it cannot allocate more than the writer could ever
  // fill.
  bytes_.reserve(headerBytes_ + std::min(bytes, bound_.maxBytes));
}

void BoundedWriter::makeRoom(std::size_t count) {
  // Comparing with the room left avoids the overflow that written() + count could have for a huge
  // count.
  if (count > bound_.maxBytes - written()) {
    bound_.raise(bound_.overflowMessage);
    std::abort(); // a raiser always throws
  }
}

void BoundedWriter::putU8(std::uint8_t value) {
  makeRoom(1);
  bytes_.push_back(value);
}

void BoundedWriter::putU16(std::uint16_t value) {
  makeRoom(2);
  bytes_.push_back(static_cast<std::uint8_t>(value));
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void BoundedWriter::putU32(std::uint32_t value) {
  makeRoom(4);
  for (int i = 0; i < 4; ++i)
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void BoundedWriter::putU64(std::uint64_t value) {
  makeRoom(8);
  for (int i = 0; i < 8; ++i)
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void BoundedWriter::putF64(double value) {
  putU64(std::bit_cast<std::uint64_t>(value));
}

void BoundedWriter::putBytes(const std::uint8_t* bytes, std::size_t count) {
  makeRoom(count);
  bytes_.insert(bytes_.end(), bytes, bytes + count);
}

void BoundedReader::fail(std::string_view label, std::string_view rule) const {
  std::string message(label);
  message += ' ';
  message += rule;
  raise_(message);
  std::abort(); // a raiser always throws
}

const std::uint8_t* BoundedReader::take(std::size_t count, std::string_view label) {
  // position_ never exceeds size_, so the subtraction cannot wrap. With 10 bytes and position 8, a
  // count of 3 fails and the position stays at 8.
  if (count > size_ - position_)
    fail(label, "is truncated");
  const std::uint8_t* at = data_ + position_;
  position_ += count;
  return at;
}

std::uint8_t BoundedReader::readU8(std::string_view label) {
  return *take(1, label);
}

std::uint16_t BoundedReader::readU16(std::string_view label) {
  const std::uint8_t* at = take(2, label);
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t BoundedReader::readU32(std::string_view label) {
  const std::uint8_t* at = take(4, label);
  std::uint32_t value = 0;
  // Starts at the last byte, which holds the highest bits: 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

std::uint64_t BoundedReader::readU64(std::string_view label) {
  const std::uint8_t* at = take(8, label);
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

double BoundedReader::readF64(std::string_view label) {
  return std::bit_cast<double>(readU64(label));
}

} // namespace sorvane::state
