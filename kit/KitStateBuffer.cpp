/*
 * Holds the kit format's string rules and the typed reads and writes built on the bounded reader
 * and writer. Strings are stored as a 32-bit byte count followed by the text, and both directions
 * apply the same content rules. Failures that the base classes report through raiseCodecError
 * surface as CodecError, like those thrown here.
 */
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

namespace {

void raiseCodecError(const std::string& message) {
  throw CodecError(message);
}

} // namespace

// The static is built on the first call and lives to the end of the program, so the reference
// stays valid for the writers that use it.
const BlobBound& kitBlobBound() {
  static const BlobBound bound{kitStateMaxBytes, "Kit state exceeds the bounded blob size", raiseCodecError};
  return bound;
}

KitStateReader::KitStateReader(std::span<const std::uint8_t> bytes) : BoundedReader(bytes, raiseCodecError) {}

void KitStateWriter::putString(std::string_view text, std::string_view label) {
  // Validating first caps the size at 65,536, so the cast to 32 bits below loses nothing. Room is
  // requested for prefix and text together, 9 bytes for a 5-byte text.
  validateKitString(text, label);
  makeRoom(4 + text.size());
  putU32(static_cast<std::uint32_t>(text.size()));
  putBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool KitStateReader::readBool(std::string_view label) {
  const std::uint8_t byte = readU8(label);
  // Refusing 2 to 255 leaves one stored form for each value.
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
  // The count is checked before the bytes are taken, so a corrupt length cannot cause a large
  // allocation.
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
