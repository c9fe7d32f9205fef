#include "kit/KitStateBuffer.h"

#include "platform/Utf8Validation.h"

#include <bit>
#include <cstring>

namespace sorvane::state::kit_codec_detail {

CodecError fieldError(std::string_view label, std::string_view rule) {
  std::string message(label);
  message += ' ';
  message += rule;
  return CodecError(message);
}

void validateKitString(std::string_view text, std::string_view label) {
  if (text.empty())
    throw fieldError(label, "must not be empty");
  if (text.find('\0') != std::string_view::npos)
    throw fieldError(label, "must not contain a null byte");
  if (!prototype::isValidUtf8(text.data(), text.size()))
    throw fieldError(label, "must contain valid UTF-8");
  if (text.size() > kitStringMaxBytes)
    throw fieldError(label, "exceeds the bounded string size");
}

KitStateWriter::KitStateWriter(std::size_t headerBytes) : bytes_(headerBytes, 0), headerBytes_(headerBytes) {}

void KitStateWriter::reserve(std::size_t bytes) {
  bytes_.reserve(headerBytes_ + std::min(bytes, kitStateMaxBytes));
}

void KitStateWriter::makeRoom(std::size_t count) {
  if (count > kitStateMaxBytes - written())
    throw CodecError("Kit state exceeds the bounded blob size");
}

void KitStateWriter::putU8(std::uint8_t value) {
  makeRoom(1);
  bytes_.push_back(value);
}

void KitStateWriter::putU16(std::uint16_t value) {
  makeRoom(2);
  bytes_.push_back(static_cast<std::uint8_t>(value));
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void KitStateWriter::putU32(std::uint32_t value) {
  makeRoom(4);
  for (int i = 0; i < 4; ++i)
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void KitStateWriter::putU64(std::uint64_t value) {
  makeRoom(8);
  for (int i = 0; i < 8; ++i)
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void KitStateWriter::putF64(double value) {
  putU64(std::bit_cast<std::uint64_t>(value));
}

void KitStateWriter::putBytes(const std::uint8_t* bytes, std::size_t count) {
  makeRoom(count);
  bytes_.insert(bytes_.end(), bytes, bytes + count);
}

void KitStateWriter::putString(std::string_view text, std::string_view label) {
  validateKitString(text, label);
  makeRoom(4 + text.size());
  putU32(static_cast<std::uint32_t>(text.size()));
  putBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

const std::uint8_t* KitStateReader::take(std::size_t count, std::string_view label) {
  if (count > size_ - position_)
    throw fieldError(label, "is truncated");
  const std::uint8_t* at = data_ + position_;
  position_ += count;
  return at;
}

std::uint8_t KitStateReader::readU8(std::string_view label) {
  return *take(1, label);
}

std::uint16_t KitStateReader::readU16(std::string_view label) {
  const std::uint8_t* at = take(2, label);
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t KitStateReader::readU32(std::string_view label) {
  const std::uint8_t* at = take(4, label);
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

std::uint64_t KitStateReader::readU64(std::string_view label) {
  const std::uint8_t* at = take(8, label);
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

double KitStateReader::readF64(std::string_view label) {
  return std::bit_cast<double>(readU64(label));
}

bool KitStateReader::readBool(std::string_view label) {
  const std::uint8_t byte = readU8(label);
  if (byte > 1)
    throw fieldError(label, "must use canonical byte 0 or 1");
  return byte == 1;
}

std::array<std::uint8_t, 16> KitStateReader::readId(std::string_view label) {
  std::array<std::uint8_t, 16> id{};
  std::memcpy(id.data(), take(id.size(), label), id.size());
  return id;
}

std::array<std::uint8_t, 32> KitStateReader::readDigest(std::string_view label) {
  std::array<std::uint8_t, 32> digest{};
  std::memcpy(digest.data(), take(digest.size(), label), digest.size());
  return digest;
}

std::string KitStateReader::readText(std::size_t count, std::string_view label) {
  const std::uint8_t* at = take(count, label);
  return std::string(reinterpret_cast<const char*>(at), count);
}

std::string KitStateReader::readString(std::string_view label) {
  const std::uint32_t count = readU32(label);
  if (count == 0)
    throw fieldError(label, "must not be empty");
  if (count > kitStringMaxBytes)
    throw fieldError(label, "exceeds the bounded string size");
  std::string text = readText(count, label);
  if (text.find('\0') != std::string::npos)
    throw fieldError(label, "must not contain a null byte");
  if (!prototype::isValidUtf8(text.data(), text.size()))
    throw fieldError(label, "must contain valid UTF-8");
  return text;
}

} // namespace sorvane::state::kit_codec_detail
