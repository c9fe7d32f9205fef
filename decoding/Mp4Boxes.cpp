/*
 * Splits MP4 data into boxes and descriptors and reads big-endian fields, throwing as soon as a
 * size or position does not fit. Boxes come from two sources: listMp4Boxes lists one level of a
 * span in memory, and readTopLevelBoxHeader reads a single header from a stream whose length
 * openMp4Stream has supplied. Box positions are offsets into the listed span, so childPayload
 * needs that same span. Going down a level means listing a box's payload range with the same
 * counter, which makes the box limit hold across levels.
 */
#include "decoding/Mp4Boxes.h"

#include "decoding/RestrictedErrors.h"
#include "platform/Cancellation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>

namespace sorvane::prototype {

using namespace restricted_detail;
using byte_order::loadBe16;
using byte_order::loadBe32;
using byte_order::loadBe64;

namespace restricted_detail {

ByteSpan slice(ByteSpan bytes, std::uint64_t at, std::uint64_t length) {
  // Compares the length with what is left after `at` instead of adding the two, since a sum of two
  // 64-bit values from the file could wrap. With 20 bytes, at 16 and length 8 are refused because
  // 8 > 4.
  if (at > bytes.size() || length > bytes.size() - at)
    throwProfileError();
  return bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
}

std::uint8_t readU8(ByteSpan bytes, std::uint64_t at) {
  return slice(bytes, at, 1)[0];
}
std::uint16_t readU16(ByteSpan bytes, std::uint64_t at) {
  return loadBe16(slice(bytes, at, 2).data());
}
std::uint32_t readU32(ByteSpan bytes, std::uint64_t at) {
  return loadBe32(slice(bytes, at, 4).data());
}
std::uint64_t readU64(ByteSpan bytes, std::uint64_t at) {
  return loadBe64(slice(bytes, at, 8).data());
}

} // namespace restricted_detail

void Mp4BoxCounter::count() {
  // Checked before the increment, so exactly restrictedBoxLimit boxes pass and the next one
  // throws.
  if (used_ >= restrictedBoxLimit)
    throwProfileError();
  ++used_;
}

// Lists one level only and does not descend. An empty range gives an empty list; otherwise the
// boxes must fill it to the last byte.
std::vector<Mp4Box> listMp4Boxes(ByteSpan bytes, std::uint64_t first, std::uint64_t last, Mp4BoxCounter& counter,
                                 const std::function<bool()>& shouldCancel) {
  if (first > last || last > bytes.size())
    throwProfileError();
  std::vector<Mp4Box> boxes;
  std::uint64_t at = first;
  while (at < last) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    counter.count();
    const std::uint64_t left = last - at;
    if (left < 8)
      throwProfileError();
    std::uint64_t size = loadBe32(bytes.data() + at);
    const std::uint32_t type = loadBe32(bytes.data() + at + 4);
    std::uint64_t header = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size == 1) {
      if (left < 16)
        throwProfileError();
      size = loadBe64(bytes.data() + at + 8);
      header = 16;
    }
    // The lower bound also refuses size 0 and makes the loop advance by at least 8 bytes; the
    // upper bound keeps at + size within `last`.
    if (size < header || size > left)
      throwProfileError();
    boxes.push_back(Mp4Box{at, at + header, at + size, type});
    at += size;
  }
  return boxes;
}

void requireAllowedChildren(const std::vector<Mp4Box>& boxes, std::initializer_list<std::uint32_t> allowed) {
  for (const Mp4Box& box : boxes)
    if (std::find(allowed.begin(), allowed.end(), box.type) == allowed.end())
      throwProfileError();
}

// Goes through the whole list even after a match, to notice a second one. The result points into
// `boxes`, so the vector must outlive it.
const Mp4Box* findOptionalChild(const std::vector<Mp4Box>& boxes, std::uint32_t type) {
  const Mp4Box* found = nullptr;
  for (const Mp4Box& box : boxes) {
    if (box.type != type)
      continue;
    if (found != nullptr)
      throwProfileError();
    found = &box;
  }
  return found;
}

const Mp4Box& findUniqueChild(const std::vector<Mp4Box>& boxes, std::uint32_t type) {
  const Mp4Box* found = findOptionalChild(boxes, type);
  if (found == nullptr)
    throwProfileError();
  return *found;
}

ByteSpan childPayload(ByteSpan bytes, const Mp4Box& box) {
  if (box.start > box.payload || box.payload > box.end)
    throwProfileError();
  return slice(bytes, box.payload, box.end - box.payload);
}

void requireZeroVersionFlags(ByteSpan payload) {
  if (readU32(payload, 0) != 0)
    throwProfileError();
}

// The length comes in groups of 7 bits, high group first, with the top bit set while more follow:
// 0x81 0x05 gives 1, then 1 * 128 + 5 = 133. A fifth length byte is refused. `position` moves only
// once the body is known to fit.
ByteSpan readMp4Descriptor(ByteSpan bytes, std::size_t& position, std::uint8_t expectedTag) {
  std::uint64_t at = position;
  if (readU8(bytes, at++) != expectedTag)
    throwProfileError();
  std::uint64_t length = 0;
  for (int i = 0;; ++i) {
    if (i == 4)
      throwProfileError();
    const std::uint8_t byte = readU8(bytes, at++);
    length = (length << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0)
      break;
  }
  ByteSpan body = slice(bytes, at, length);
  position = static_cast<std::size_t>(at + length);
  return body;
}

void addRestrictedPacket(RestrictedTrack& track, std::uint64_t offset, std::uint64_t size, std::uint32_t frames) {
  if (size == 0 || size > restrictedPacketBytesLimit || track.packets.size() >= restrictedPacketLimit)
    throwPacketBudget();
  track.packets.push_back(RestrictedPacket{offset, size, frames});
  track.codedFrames += frames;
}

void checkRestrictedTrackBudget(const RestrictedTrack& track) {
  if ((track.channels != 1 && track.channels != 2) || track.sampleRate < 8000 || track.sampleRate > 192000 ||
      track.frames == 0)
    throwProfileError();
  // Divides the limit instead of multiplying the frames, which could overflow; the channel check
  // above rules out a zero divisor.
  if (track.frames > restrictedDecodedSampleLimit / track.channels)
    throwDecodedBudget();
}

std::uint32_t aacSamplingFrequency(unsigned index) {
  static constexpr std::uint32_t table[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
  return index < 13 ? table[index] : 0;
}

std::uint64_t openMp4Stream(juce::InputStream& stream, const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  const juce::int64 totalLength = stream.getTotalLength();
  if (totalLength <= 0 || static_cast<std::uint64_t>(totalLength) > restrictedFileBytesLimit)
    throwProfileError();
  return static_cast<std::uint64_t>(totalLength);
}

TopLevelBoxHeader readTopLevelBoxHeader(juce::InputStream& stream, std::uint64_t at, std::uint64_t length) {
  const std::uint64_t left = length - at;
  TopLevelBoxHeader box;
  auto& header = box.bytes;
  if (left < 8 || !stream.setPosition(static_cast<juce::int64>(at)) || stream.read(header.data(), 8) != 8)
    throwProfileError();
  box.size = loadBe32(header.data());
  box.type = loadBe32(header.data() + 4);
  box.headerSize = 8;
  if (box.size == 1) {
    // Continues right behind the first 8 bytes, so no second seek is needed.
    if (left < 16 || stream.read(header.data() + 8, 8) != 8)
      throwProfileError();
    box.size = loadBe64(header.data() + 8);
    box.headerSize = 16;
  }
  if (box.size < box.headerSize || box.size > left)
    throwProfileError();
  return box;
}

} // namespace sorvane::prototype
