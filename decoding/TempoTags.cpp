/*
 * Reads tempo tags from ID3, Vorbis-style comments in Ogg and FLAC, CAF info chunks and MP4 boxes.
 * Each container reader walks its own framing, checks every stored length against the bytes that
 * remain, and passes the tag's text to parseTempoNumber or its binary value to validTempo. Ogg and
 * FLAC share tempoFromCommentField once the comment block is located. Loops are capped by count
 * and the MP4 recursion by depth and a shared box budget, so crafted sizes cannot make a walk run
 * on.
 */
#include "decoding/TempoTags.h"

#include "decoding/TempoByteReading.h"
#include "decoding/TempoMetadata.h"

#include <vector>

namespace sorvane::prototype {

namespace {

using namespace tempo_bytes_detail;

constexpr std::size_t mib = 1048576;
constexpr int maximumFrames = 4096;
constexpr int maximumPages = 4096;
constexpr std::uint32_t maximumComments = 4096;
constexpr int maximumBlocks = 4096;
constexpr int maximumCafChunks = 4096;
constexpr std::uint32_t maximumCafEntries = 4096;
constexpr int maximumMp4Depth = 6;

} // namespace

// Each byte carries 7 bits with its top bit clear: 00 00 02 01 is 2 * 128 + 1 = 257. Nine bytes
// fill 63 bits, the most that fits the result.
std::optional<std::uint64_t> readSynchsafeInteger(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() > 9)
    return std::nullopt;
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) {
    if ((b & 0x80) != 0)
      return std::nullopt;
    value = (value << 7) | b;
  }
  return value;
}

std::optional<double> readId3TextNumber(std::span<const std::uint8_t> body) noexcept {
  if (body.size() < 2 || body.size() > 128)
    return std::nullopt;
  // The first byte names the encoding: 0 and 3 are Latin-1 and UTF-8, in which digits are the same
  // single bytes; 1 is UTF-16 with a byte order mark and 2 is big-endian UTF-16 without one.
  const std::uint8_t encoding = body[0];
  if (encoding == 0 || encoding == 3)
    return parseTempoNumber(body.subspan(1));
  if (encoding != 1 && encoding != 2)
    return std::nullopt;
  Bytes units = body.subspan(1);
  bool bigEndian = true;
  if (encoding == 1) {
    if (units.size() < 2)
      return std::nullopt;
    if (units[0] == 0xff && units[1] == 0xfe)
      bigEndian = false;
    else if (!(units[0] == 0xfe && units[1] == 0xff))
      return std::nullopt;
    units = units.subspan(2);
  }
  if (units.size() % 2 != 0)
    return std::nullopt;
  // Large enough: a body of at most 128 bytes loses the encoding byte, and the even length test
  // leaves at most 126 bytes, or 63 units.
  std::uint8_t text[64];
  const std::size_t count = units.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t unit = bigEndian ? static_cast<std::uint16_t>((units[2 * i] << 8) | units[2 * i + 1])
                                         : static_cast<std::uint16_t>((units[2 * i + 1] << 8) | units[2 * i]);
    // Numbers are pure ASCII, so a wider unit rejects the text; narrowing it could turn some other
    // character into a digit.
    if (unit >= 128)
      return std::nullopt;
    text[i] = static_cast<std::uint8_t>(unit);
  }
  return parseTempoNumber(std::span<const std::uint8_t>(text, count));
}

std::optional<double> readId3Tempo(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < 10 || !hasBytes(bytes, 0, "ID3"))
    return std::nullopt;
  const std::uint8_t version = bytes[3];
  if (version < 2 || version > 4)
    return std::nullopt;
  const auto tagSize = readSynchsafeInteger(bytes.subspan(6, 4));
  // The stored size leaves out the 10 header bytes. The tag may end before the span does, and
  // anything after it is ignored.
  if (!tagSize || *tagSize > bytes.size() - 10)
    return std::nullopt;
  const std::uint8_t flags = bytes[5];
  if ((flags & 0x80) != 0) // unsynchronised frames would need decoding first
    return std::nullopt;
  if (version == 2 && (flags & 0x40) != 0) // version 2 compression
    return std::nullopt;
  const Bytes tag = bytes.subspan(10, static_cast<std::size_t>(*tagSize));
  std::size_t offset = 0;
  if (version >= 3 && (flags & 0x40) != 0) {
    if (tag.size() < 4)
      return std::nullopt;
    std::uint64_t extendedSize = 0;
    if (version == 4) {
      const auto size = readSynchsafeInteger(tag.first(4));
      if (!size)
        return std::nullopt;
      extendedSize = *size;
    } else {
      // In version 3 the size leaves out its own four bytes, so a stored 6 skips 10; version 4
      // counts them. Adding in 64 bits keeps a huge stored size from wrapping to a small one.
      extendedSize = std::uint64_t{u32be(tag, 0)} + 4;
    }
    if (extendedSize < 4 || extendedSize > tag.size())
      return std::nullopt;
    offset = static_cast<std::size_t>(extendedSize);
  }
  // Version 2 frames have a 3-byte name and a 3-byte size; later ones have 4 bytes each and two
  // flag bytes.
  const std::size_t headerSize = version == 2 ? 6 : 10;
  for (int frames = 0; frames < maximumFrames; ++frames) {
    // The offset never passes the tag's end, as each size is checked before it is added, so this
    // subtraction cannot wrap.
    if (tag.size() - offset < headerSize)
      break;
    std::uint64_t size = 0;
    if (version == 2) {
      size = u24be(tag, offset + 3);
    } else if (version == 3) {
      size = u32be(tag, offset + 4);
    } else {
      const auto synchsafe = readSynchsafeInteger(tag.subspan(offset + 4, 4));
      if (!synchsafe)
        break;
      size = *synchsafe;
    }
    // Padding after the last frame is zero bytes and reads as size 0, which ends the walk in the
    // normal way.
    if (size == 0 || size > tag.size() - offset - headerSize)
      break;
    const bool isTempo = version == 2 ? hasBytes(tag, offset, "TBP") : hasBytes(tag, offset, "TBPM");
    if (isTempo) {
      // Compressed, encrypted, grouped or length-prefixed bodies are not
      // plain text; such a frame is skipped.
      const std::uint8_t formatFlags = version == 2 ? 0 : tag[offset + 9];
      // The flag layout differs by version: 3 keeps these properties in the top three bits, 4
      // spreads them over bits 6, 3, 2 and 0.
      const bool plain = version == 2 || (version == 3 ? (formatFlags & 0xe0) == 0 : (formatFlags & 0x4d) == 0);
      if (plain)
        if (auto tempo = readId3TextNumber(tag.subspan(offset + headerSize, static_cast<std::size_t>(size))))
          return tempo;
    }
    // Reached also by a tempo frame whose text is no valid number, so a later one can still supply
    // the tempo.
    offset += headerSize + static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

std::optional<double> tempoFromCommentField(std::span<const std::uint8_t> list) noexcept {
  if (list.size() < 4)
    return std::nullopt;
  const std::uint32_t vendorLength = u32le(list, 0);
  std::size_t offset = 4;
  // Leaves room for the comment count behind the vendor text, so the read and the step of four
  // bytes that follow stay inside the list.
  if (vendorLength > list.size() - offset || list.size() - offset - vendorLength < 4)
    return std::nullopt;
  offset += vendorLength;
  const std::uint32_t count = u32le(list, offset);
  offset += 4;
  if (count > maximumComments)
    return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list.size() - offset < 4)
      return std::nullopt;
    const std::uint32_t length = u32le(list, offset);
    offset += 4;
    if (length > list.size() - offset)
      return std::nullopt;
    const Bytes comment = list.subspan(offset, length);
    offset += length;
    std::optional<double> tempo;
    // The first comment with a valid number wins and later ones are not compared; an invalid
    // number is passed over. Bytes behind the last comment, such as the Vorbis framing bit, are
    // never looked at.
    if (hasWordIgnoringCase(comment, 0, "BPM="))
      tempo = parseTempoNumber(comment.subspan(4));
    else if (hasWordIgnoringCase(comment, 0, "TEMPO="))
      tempo = parseTempoNumber(comment.subspan(6));
    if (tempo)
      return tempo;
  }
  return std::nullopt;
}

// Rebuilds packets from the pages until the comment packet is complete. The packet buffer lives
// outside the page loop because a packet may continue on the next page.
std::optional<double> readOggCommentTempo(std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> packet;
  std::size_t offset = 0;
  std::uint32_t serial = 0;
  int droppedPackets = 0;
  for (int page = 0; page < maximumPages && offset < image.size(); ++page) {
    if (image.size() - offset < 27 || !hasBytes(image, offset, "OggS") || image[offset + 4] != 0)
      return std::nullopt;
    // Follows a single logical stream: a page with another serial number ends the search, as its
    // segments would otherwise be joined to the wrong packet.
    const std::uint32_t pageSerial = u32le(image, offset + 14);
    if (page == 0)
      serial = pageSerial;
    else if (pageSerial != serial)
      return std::nullopt;
    const std::size_t segments = image[offset + 26];
    if (image.size() - offset - 27 < segments)
      return std::nullopt;
    const Bytes table = image.subspan(offset + 27, segments);
    std::size_t data = offset + 27 + segments;
    for (const std::uint8_t lacing : table) {
      if (image.size() - data < lacing || packet.size() + lacing > mib)
        return std::nullopt;
      packet.insert(packet.end(), image.begin() + static_cast<std::ptrdiff_t>(data),
                    image.begin() + static_cast<std::ptrdiff_t>(data + lacing));
      data += lacing;
      // A segment of 255 bytes means the packet goes on, a shorter one ends it. 600 bytes are
      // stored as 255, 255, 90, and 510 bytes as 255, 255, 0, so a length of 0 matters too.
      if (lacing == 255)
        continue;
      // A packet ends here.
      const Bytes whole(packet);
      // Type byte 3 and "vorbis" are the 7 bytes before the comment list; Opus has its 8-byte name
      // there instead.
      if (whole.size() >= 7 && whole[0] == 3 && hasBytes(whole, 1, "vorbis"))
        return tempoFromCommentField(whole.subspan(7));
      if (hasBytes(whole, 0, "OpusTags"))
        return tempoFromCommentField(whole.subspan(8));
      // Only the identification header may come before the comments.
      if (++droppedPackets == 2)
        return std::nullopt;
      packet.clear();
    }
    offset = data;
  }
  return std::nullopt;
}

std::optional<double> readCafInfoTempo(std::span<const std::uint8_t> body) noexcept {
  if (body.size() < 4 || body.size() > mib)
    return std::nullopt;
  const std::uint32_t entries = u32be(body, 0);
  if (entries > maximumCafEntries)
    return std::nullopt;
  std::size_t offset = 4;
  // One NUL-terminated string; nothing when its terminator is missing.
  const auto next = [&]() -> std::optional<Bytes> {
    // Moves the shared offset past the terminator, so successive calls give key, value, key,
    // value.
    for (std::size_t end = offset; end < body.size(); ++end) {
      if (body[end] == 0) {
        const Bytes s = body.subspan(offset, end - offset);
        offset = end + 1;
        return s;
      }
    }
    return std::nullopt;
  };
  std::optional<double> tempo;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const auto key = next();
    if (!key)
      return std::nullopt;
    const auto value = next();
    if (!value)
      return std::nullopt;
    // The size test asks for the whole key, so "BPMX" does not count. The walk goes on after a hit
    // because the chunk is accepted only if its strings fill it exactly.
    if (!tempo && ((key->size() == 3 && hasWordIgnoringCase(*key, 0, "BPM")) ||
                   (key->size() == 5 && hasWordIgnoringCase(*key, 0, "TEMPO"))))
      tempo = parseTempoNumber(*value);
  }
  if (offset != body.size())
    return std::nullopt;
  return tempo;
}

// Descends through moov, udta, meta, ilst and tmpo to the data box. The image itself is depth 0,
// which puts that data box at depth 5, within the limit. The budget is passed by reference, so it
// bounds the boxes of the whole tree and not of each level.
std::optional<double> readMp4Tempo(std::span<const std::uint8_t> range, std::uint32_t& boxBudget, int depth,
                                   bool insideTmpo) noexcept {
  if (depth > maximumMp4Depth)
    return std::nullopt;
  std::size_t offset = 0;
  while (offset < range.size()) {
    if (boxBudget == 0)
      return std::nullopt;
    --boxBudget;
    const std::size_t rest = range.size() - offset;
    if (rest < 8)
      return std::nullopt;
    std::uint64_t size = u32be(range, offset);
    std::size_t header = 8;
    // A size of 1 means that the real size follows the type in 8 bytes; 0 means the box runs to
    // the end of its parent.
    if (size == 1) {
      if (rest < 16)
        return std::nullopt;
      size = u64be(range, offset + 8);
      header = 16;
    } else if (size == 0) {
      size = rest;
    }
    // The size includes the header. Without the lower bound the payload length would wrap and the
    // walk could stall or step into the header.
    if (size < header || size > rest)
      return std::nullopt;
    const std::string_view type = fourCc(range, offset + 4);
    const Bytes payload = range.subspan(offset + header, static_cast<std::size_t>(size) - header);
    offset += static_cast<std::size_t>(size);
    // The payload is a 4-byte type, a 4-byte locale and a 2-byte value, where type 21 marks a
    // big-endian integer. A negative value reads as 32768 or more here and fails the range check.
    if (insideTmpo && type == "data" && payload.size() == 10 && u32be(payload, 0) == 21)
      return validTempo(static_cast<double>(u16be(payload, 8))); // decides this tmpo box
    std::optional<double> found;
    if (type == "moov" || type == "udta" || type == "ilst" || type == "tmpo") {
      found = readMp4Tempo(payload, boxBudget, depth + 1, type == "tmpo");
    } else if (type == "meta") {
      if (payload.size() >= 4)
        found = readMp4Tempo(payload.subspan(4), boxBudget, depth + 1, false);
    }
    if (found)
      return found;
  }
  return std::nullopt;
}

namespace tempo_tags_detail {

std::optional<double> readFlacBlockTempo(std::span<const std::uint8_t> image) noexcept {
  // Starts behind the "fLaC" signature, which the caller has already matched.
  std::size_t offset = 4;
  for (int blocks = 0; blocks < maximumBlocks; ++blocks) {
    if (offset > image.size() || image.size() - offset < 4)
      return std::nullopt;
    // The top bit marks the last metadata block and the other seven give the type; audio frames
    // follow, so the walk must not go past it.
    const bool last = (image[offset] & 0x80) != 0;
    const std::uint8_t type = image[offset] & 0x7f;
    const std::uint32_t size = u24be(image, offset + 1);
    if (size > image.size() - offset - 4)
      return std::nullopt;
    if (type == 4) // VORBIS_COMMENT: the first one decides
      return tempoFromCommentField(image.subspan(offset + 4, size));
    offset += 4 + std::size_t{size};
    if (last)
      break;
  }
  return std::nullopt;
}

std::optional<double> readCafChunkTempo(std::span<const std::uint8_t> image) noexcept {
  // The file header is the four signature bytes plus two bytes each of version and flags.
  std::size_t offset = 8;
  for (int chunks = 0; chunks < maximumCafChunks; ++chunks) {
    if (offset > image.size() || image.size() - offset < 12)
      return std::nullopt;
    const std::uint64_t size = u64be(image, offset + 4);
    // Compared in 64 bits before the cast below, which on a platform with a 32-bit size type could
    // otherwise cut a huge size down to one that fits.
    if (size > image.size() - offset - 12)
      return std::nullopt; // also the unknown size of a data chunk that runs to the end
    const Bytes body = image.subspan(offset + 12, static_cast<std::size_t>(size));
    // An info chunk without a usable tempo does not end the search; a later one may still have it.
    if (fourCc(image, offset) == "info")
      if (auto tempo = readCafInfoTempo(body))
        return tempo;
    offset += 12 + static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

} // namespace tempo_tags_detail

} // namespace sorvane::prototype
