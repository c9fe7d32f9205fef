#pragma once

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

// Every failure of the kit codec; what() is the user-facing sentence.
class CodecError : public std::runtime_error {
public:
  explicit CodecError(const std::string& message) : std::runtime_error(message) {}
  explicit CodecError(const char* message) : std::runtime_error(message) {}
};

// Non-empty, no zero byte, strict UTF-8, at most 65,536 bytes; checked in that
// order. Messages are the label, a space and the rule.
void validateKitString(std::string_view text, std::string_view label);

// A growable buffer that never passes 18,442,240 bytes: each append checks
// first and appends nothing when it would not fit.
class KitStateWriter {
public:
  KitStateWriter() = default;
  // Leaves `headerBytes` zero bytes at the front that do not count against
  // the bound, so a payload can be written in place behind its envelope.
  explicit KitStateWriter(std::size_t headerBytes);

  void reserve(std::size_t bytes);

  void putU8(std::uint8_t value);
  void putU16(std::uint16_t value);
  void putU32(std::uint32_t value);
  void putU64(std::uint64_t value);
  void putI32(std::int32_t value) { putU32(static_cast<std::uint32_t>(value)); }
  void putF64(double value);
  void putBool(bool value) { putU8(value ? 1 : 0); }
  void putBytes(const std::uint8_t* bytes, std::size_t count);
  void putBytes(std::span<const std::uint8_t> bytes) { putBytes(bytes.data(), bytes.size()); }
  void putString(std::string_view text, std::string_view label);

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }
  std::uint8_t* data() { return bytes_.data(); }
  // Bytes written after the header room.
  std::size_t written() const { return bytes_.size() - headerBytes_; }

private:
  void makeRoom(std::size_t count);
  std::vector<std::uint8_t> bytes_;
  std::size_t headerBytes_ = 0;
};

// A cursor over a byte span that never moves past its end. Each read names its
// field in the message when it fails.
class KitStateReader {
public:
  explicit KitStateReader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

  std::uint8_t readU8(std::string_view label);
  std::uint16_t readU16(std::string_view label);
  std::uint32_t readU32(std::string_view label);
  std::uint64_t readU64(std::string_view label);
  std::int32_t readI32(std::string_view label) { return static_cast<std::int32_t>(readU32(label)); }
  double readF64(std::string_view label);
  bool readBool(std::string_view label);
  std::array<std::uint8_t, 16> readId(std::string_view label);
  std::array<std::uint8_t, 32> readDigest(std::string_view label);
  std::string readString(std::string_view label);
  // Exactly `count` raw bytes as text, no content rule.
  std::string readText(std::size_t count, std::string_view label);

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return size_ - position_; }
  bool atEnd() const { return position_ == size_; }

private:
  const std::uint8_t* take(std::size_t count, std::string_view label);

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// "<label> <rule>".
CodecError fieldError(std::string_view label, std::string_view rule);

} // namespace kit_codec_detail
} // namespace sorvane::state
