#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::state {

// Raises the codec's own exception with the given sentence.
using RaiseCodecFailure = void (*)(const std::string& message);

// The limit of one blob and how passing it fails.
struct BlobBound {
  std::size_t maxBytes;
  const char* overflowMessage;
  RaiseCodecFailure raise;
};

// A growable little-endian buffer that never passes its bound: each append
// checks first and appends nothing when it would not fit. `headerBytes` zero
// bytes at the front do not count against the bound, so a payload can be
// written in place behind its envelope.
class BoundedWriter {
public:
  explicit BoundedWriter(const BlobBound& bound, std::size_t headerBytes = 0);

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

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }
  std::uint8_t* data() { return bytes_.data(); }
  // Bytes written after the header room.
  std::size_t written() const { return bytes_.size() - headerBytes_; }

protected:
  // Fails with the bound's message unless `count` more bytes fit.
  void makeRoom(std::size_t count);

private:
  BlobBound bound_;
  std::vector<std::uint8_t> bytes_;
  std::size_t headerBytes_ = 0;
};

// A little-endian cursor over a byte span that never moves past its end; a
// short read fails with "<label> is truncated".
class BoundedReader {
public:
  BoundedReader(std::span<const std::uint8_t> bytes, RaiseCodecFailure raise)
      : data_(bytes.data()), size_(bytes.size()), raise_(raise) {}

  const std::uint8_t* take(std::size_t count, std::string_view label);
  std::span<const std::uint8_t> span(std::size_t count, std::string_view label) { return {take(count, label), count}; }

  std::uint8_t readU8(std::string_view label);
  std::uint16_t readU16(std::string_view label);
  std::uint32_t readU32(std::string_view label);
  std::uint64_t readU64(std::string_view label);
  std::int32_t readI32(std::string_view label) { return static_cast<std::int32_t>(readU32(label)); }
  double readF64(std::string_view label);

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return size_ - position_; }
  bool atEnd() const { return position_ == size_; }

protected:
  [[noreturn]] void fail(std::string_view label, std::string_view rule) const;

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  RaiseCodecFailure raise_;
};

} // namespace sorvane::state
