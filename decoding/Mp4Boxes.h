#pragma once

#include "decoding/BigEndian.h"
#include "decoding/RestrictedTrack.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

namespace juce {
class InputStream;
}

namespace sorvane::prototype {

using ByteSpan = std::span<const std::uint8_t>;

// Counts every box of one file's parse, top level and nested alike.
class Mp4BoxCounter {
public:
  explicit Mp4BoxCounter(std::uint32_t used = 0) : used_(used) {}
  // Refuses the 4097th box.
  void count();
  std::uint32_t used() const { return used_; }

private:
  std::uint32_t used_;
};

// Lists the boxes that tile [first, last) of the span.
// The header of the top-level box at `at` of a stream of `length` bytes
// (at < length). A short read or a size outside the bytes left is the
// profile error.
struct TopLevelBoxHeader {
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::uint64_t headerSize = 0;
  std::array<std::uint8_t, 16> bytes{}; // the first headerSize bytes are the header
};
TopLevelBoxHeader readTopLevelBoxHeader(juce::InputStream& stream, std::uint64_t at, std::uint64_t length);

// The opening of every stream parse: a cancel checkpoint, then the stream's
// length, refused (the profile error) when unknown, empty or above 4 GiB.
std::uint64_t openMp4Stream(juce::InputStream& stream, const std::function<bool()>& shouldCancel);

std::vector<Mp4Box> listMp4Boxes(ByteSpan bytes, std::uint64_t first, std::uint64_t last, Mp4BoxCounter& counter,
                                 const std::function<bool()>& shouldCancel);
void requireAllowedChildren(const std::vector<Mp4Box>& boxes, std::initializer_list<std::uint32_t> allowed);
// The only child of that type; none or several are refused.
const Mp4Box& findUniqueChild(const std::vector<Mp4Box>& boxes, std::uint32_t type);
// The child of that type when there is one; several are refused.
const Mp4Box* findOptionalChild(const std::vector<Mp4Box>& boxes, std::uint32_t type);
ByteSpan childPayload(ByteSpan bytes, const Mp4Box& box);
// A full box whose version and flags are all zero.
void requireZeroVersionFlags(ByteSpan payload);
// Reads one MPEG-4 descriptor at `position`, returns its body and moves past it.
ByteSpan readMp4Descriptor(ByteSpan bytes, std::size_t& position, std::uint8_t expectedTag);

// Appends a packet under the packet budget and counts its frames as coded.
void addRestrictedPacket(RestrictedTrack& track, std::uint64_t offset, std::uint64_t size, std::uint32_t frames);
// Channels, rate and frames of a finished AAC or ALAC track.
void checkRestrictedTrackBudget(const RestrictedTrack& track);

// The ISO/IEC 14496-3 sampling-frequency table; index 13 and above give 0.
std::uint32_t aacSamplingFrequency(unsigned index);

namespace restricted_detail {
// Bounds-checked big-endian reads that refuse with the profile error.
std::uint8_t readU8(ByteSpan bytes, std::uint64_t at);
std::uint16_t readU16(ByteSpan bytes, std::uint64_t at);
std::uint32_t readU32(ByteSpan bytes, std::uint64_t at);
std::uint64_t readU64(ByteSpan bytes, std::uint64_t at);
ByteSpan slice(ByteSpan bytes, std::uint64_t at, std::uint64_t length);
} // namespace restricted_detail

} // namespace sorvane::prototype
