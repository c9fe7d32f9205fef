#pragma once

#include "kit/BoundedBytes.h"
#include "kit/CodecError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::state {

// Bounds of the kit blob.
inline constexpr std::size_t kitStateMaxBytes = 18442240;
inline constexpr std::size_t kitPayloadMaxBytes = kitStateMaxBytes - 24;
inline constexpr std::size_t kitStringMaxBytes = 65536;
inline constexpr std::size_t kitPadNameMaxBytes = 512;

namespace kit_codec_detail {

// Non-empty, no zero byte, strict UTF-8, at most 65,536 bytes; checked in that
// order. Messages are the label, a space and the rule.
void validateKitString(std::string_view text, std::string_view label);

// The kit blob's bound (18,442,240 bytes) and its failure.
const BlobBound& kitBlobBound();

// A payload buffer that never passes the kit blob's bound.
class KitStateWriter : public BoundedWriter {
public:
  KitStateWriter() : BoundedWriter(kitBlobBound()) {}
  // Leaves `headerBytes` zero bytes at the front that do not count against
  // the bound, so a payload can be written in place behind its envelope.
  explicit KitStateWriter(std::size_t headerBytes) : BoundedWriter(kitBlobBound(), headerBytes) {}

  void putString(std::string_view text, std::string_view label);
};

// A cursor over a kit payload. Each read names its field in the message when
// it fails.
class KitStateReader : public BoundedReader {
public:
  explicit KitStateReader(std::span<const std::uint8_t> bytes);

  bool readBool(std::string_view label);
  std::array<std::uint8_t, 16> readId(std::string_view label);
  std::array<std::uint8_t, 32> readDigest(std::string_view label);
  std::string readString(std::string_view label);
  // Exactly `count` raw bytes as text, no content rule.
  std::string readText(std::size_t count, std::string_view label);
};

// "<label> <rule>".
CodecError fieldError(std::string_view label, std::string_view rule);

} // namespace kit_codec_detail
} // namespace sorvane::state
