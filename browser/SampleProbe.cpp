/*
 * Walks the headers of an audio file to find a tempo stored in its metadata, without decoding
 * audio. probeSampleFile wraps the caller's probe in a Walk, whose byContainer picks a walker from
 * the first 12 bytes. The walkers step from one frame, page, chunk, block or atom to the next,
 * paying a unit of read budget for each, and fetch bytes through SampleProbe::readAt, which
 * charges the byte budget. The budgets live in the probe, so nested walks such as an ID3 tag
 * inside a WAV chunk draw on the same amounts. Running short marks the result incomplete.
 */
#include "browser/SampleProbe.h"

#include "decoding/TempoByteReading.h"
#include "decoding/TempoMetadata.h"
#include "decoding/TempoTags.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace sorvane::prototype {

// Returns either the full count or an empty vector. Callers compare the size with what they asked
// for, which also lets a request for 0 bytes succeed.
std::vector<std::uint8_t> SampleProbe::readAt(std::int64_t offset, std::uint64_t count) {
  if (count == 0)
    return {};
  // Lack of budget is recorded for requests within the single-read cap; a larger request is
  // refused without setting the flag.
  if (count <= largestRead && count > byteBudget)
    exhausted = true;
  // The offset is checked against the length first, so the subtraction cannot go negative before
  // the cast. With length 100 and offset 96, a count of 8 is refused because 4 bytes remain.
  if (offset < 0 || offset > length || count > largestRead || count > byteBudget ||
      static_cast<std::uint64_t>(length - offset) < count)
    return {};
  if (!stream->setPosition(offset))
    return {};
  // Charged before reading, so a read that comes up short still costs its full count.
  byteBudget -= count;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  std::size_t got = 0;
  // A stream may deliver fewer bytes than asked, so reading goes on until the buffer is full; an
  // end or error before that discards the partial data.
  while (got < bytes.size()) {
    const int n = stream->read(bytes.data() + got, static_cast<int>(bytes.size() - got));
    if (n <= 0)
      return {};
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

namespace sample_probe_detail {

using namespace tempo_bytes_detail;
using Tempo = std::optional<double>;

constexpr std::uint64_t oggCollectionLimit = 1048576;
constexpr std::uint64_t flacCommentLimit = 1048576;
constexpr int deepestMp4Level = 6;

bool spells(const std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view text) {
  return hasBytes(Bytes(bytes), at, text);
}

// Holds the walk over one probe. A walker returns nothing both for malformed data and for a file
// without a tempo; the budget flags alone tell the caller that the search was cut short.
struct Walk {
  SampleProbe& probe;
  bool incomplete = false; // a structure too large to read decided the answer

  // Every header visited costs one unit of the read budget.
  bool takeHeaderRead() {
    if (probe.readBudget == 0)
      return false;
    --probe.readBudget;
    return true;
  }

  std::vector<std::uint8_t> readAt(std::int64_t offset, std::uint64_t count) { return probe.readAt(offset, count); }

  // A tag of `available` bytes at `at`: only its TBPM (TBP) frame is read.
  Tempo probeId3Tempo(std::int64_t at, std::int64_t available) {
    if (available < 10)
      return std::nullopt;
    const auto header = readAt(at, 10);
    if (header.size() != 10 || !spells(header, 0, "ID3"))
      return std::nullopt;
    const int version = header[3];
    if (version < 2 || version > 4)
      return std::nullopt;
    // A synchsafe integer carries 7 bits per byte, so 00 00 02 01 means 257. The size leaves out
    // the 10-byte tag header, which is why it is compared with available - 10.
    const auto size = readSynchsafeInteger(Bytes(header).subspan(6, 4));
    if (!size || *size > static_cast<std::uint64_t>(available - 10))
      return std::nullopt;
    const std::uint8_t flags = header[5];
    // An unsynchronised tag has extra bytes inserted that would shift the frame positions, and in
    // version 2 the 0x40 bit means compression. Neither is unpacked here.
    if ((flags & 0x80) != 0 || (version == 2 && (flags & 0x40) != 0))
      return std::nullopt;
    std::int64_t frame = at + 10;
    const std::int64_t end = at + 10 + static_cast<std::int64_t>(*size);
    if (version >= 3 && (flags & 0x40) != 0) {
      const auto extended = readAt(frame, 4);
      if (extended.size() != 4)
        return std::nullopt;
      std::uint64_t extendedSize = 0;
      if (version == 4) {
        const auto synchsafe = readSynchsafeInteger(Bytes(extended));
        if (!synchsafe)
          return std::nullopt;
        extendedSize = *synchsafe;
      } else {
        // Version 3 does not count the 4 size bytes in the extended header's size, while version 4
        // does: a stored 6 skips 10 bytes here.
        extendedSize = std::uint64_t{u32be(Bytes(extended), 0)} + 4;
      }
      if (extendedSize < 4 || extendedSize > *size)
        return std::nullopt;
      frame += static_cast<std::int64_t>(extendedSize);
    }
    const std::int64_t headerSize = version == 2 ? 6 : 10;
    while (end - frame >= headerSize && takeHeaderRead()) {
      const auto h = readAt(frame, static_cast<std::uint64_t>(headerSize));
      if (h.size() != static_cast<std::size_t>(headerSize))
        return std::nullopt;
      std::uint64_t frameSize = 0;
      if (version == 2) {
        frameSize = u24be(Bytes(h), 3);
      } else if (version == 3) {
        frameSize = u32be(Bytes(h), 4);
      } else {
        const auto synchsafe = readSynchsafeInteger(Bytes(h).subspan(4, 4));
        if (!synchsafe)
          return std::nullopt;
        frameSize = *synchsafe;
      }
      // Padding after the last frame is zero-filled, so it reads as a frame of size 0 and ends the
      // walk.
      if (frameSize == 0 || frameSize > static_cast<std::uint64_t>(end - frame - headerSize))
        return std::nullopt;
      const bool tempoFrame = version == 2 ? spells(h, 0, "TBP") : spells(h, 0, "TBPM");
      // Frames flagged as compressed or encrypted, or as carrying extra bytes before the text, are
      // stepped over because their content is not plain text.
      const bool plain = version == 2 || (version == 3 ? (h[9] & 0xE0) == 0 : (h[9] & 0x4D) == 0);
      // A tempo frame that does not parse does not end the search; the walk goes on to the next
      // frame.
      if (tempoFrame && plain && frameSize <= 128)
        if (auto tempo = readId3TextNumber(Bytes(readAt(frame + headerSize, frameSize))))
          return tempo;
      frame += headerSize + static_cast<std::int64_t>(frameSize);
    }
    return std::nullopt;
  }

  // Pages are collected until two packets have finished; the comment
  // packet is the second.
  Tempo probeOggTempo() {
    const std::int64_t length = probe.length;
    if (length < 27)
      return std::nullopt;
    std::vector<std::uint8_t> collection;
    std::int64_t page = 0;
    int packets = 0;
    while (page <= length - 27 && takeHeaderRead()) {
      const auto header = readAt(page, 27);
      if (header.size() != 27 || !spells(header, 0, "OggS") || header[4] != 0)
        return std::nullopt;
      const std::uint64_t segments = header[26];
      const auto table = readAt(page + 27, segments);
      if (table.size() != segments)
        return std::nullopt;
      std::uint64_t payload = 0;
      // A lacing value below 255 ends a packet: 255, 255, 40 is one packet of 550 bytes, and a run
      // ending in 255 continues on the next page.
      for (const std::uint8_t lacing : table) {
        payload += lacing;
        if (lacing < 255)
          ++packets;
      }
      // Tested before the page body is read, so an oversized comment packet costs no further
      // bytes. The count covers page headers and lacing tables too.
      if (collection.size() + 27 + segments + payload > oggCollectionLimit) {
        probe.exhausted = true;
        return std::nullopt;
      }
      const auto body = readAt(page + 27 + static_cast<std::int64_t>(segments), payload);
      if (body.size() != payload)
        return std::nullopt;
      collection.insert(collection.end(), header.begin(), header.end());
      collection.insert(collection.end(), table.begin(), table.end());
      collection.insert(collection.end(), body.begin(), body.end());
      // The pages are passed on whole, with their headers, since a packet may span several of
      // them.
      if (packets >= 2)
        return readOggCommentTempo(Bytes(collection));
      page += 27 + static_cast<std::int64_t>(segments + payload);
    }
    return std::nullopt;
  }

  // What to read of a chunk for its tempo; 0 when nothing.
  static std::uint64_t chunkReadSize(std::string_view id, std::uint64_t size, bool wave) {
    // The sizes cap the read at the leading part of a chunk, so a COMM chunk of 40 bytes has 18
    // read. A 0 makes the caller step over the body unread.
    if (id == "iXML")
      return size;
    if (wave) {
      if (id == "acid")
        return std::min<std::uint64_t>(size, 24);
      if (id == "LIST" || id == "ResU")
        return size;
    } else {
      if (id == "COMM")
        return std::min<std::uint64_t>(size, 18);
      if (id == "basc")
        return std::min<std::uint64_t>(size, 84);
    }
    return 0;
  }

  // Walks RIFF (wave) or AIFF chunks, which share a layout but differ in byte order. The first
  // chunk follows the 12 bytes of form id, size and type.
  Tempo chunks(bool wave) {
    const std::int64_t length = probe.length;
    AiffTempoFacts facts;
    std::int64_t offset = 12;
    if (length - 8 >= 12) {
      while (offset <= length - 8 && takeHeaderRead()) {
        const auto header = readAt(offset, 8);
        if (header.size() != 8)
          break;
        const std::uint64_t size = wave ? u32le(Bytes(header), 4) : u32be(Bytes(header), 4);
        const std::uint64_t left = static_cast<std::uint64_t>(length - offset - 8);
        if (size > left)
          return std::nullopt;
        const std::string_view id = fourCc(Bytes(header), 0);
        const std::int64_t data = offset + 8;
        if (id == "ID3 " || id == "id3 ") {
          if (auto tempo = probeId3Tempo(data, static_cast<std::int64_t>(size)))
            return tempo;
        } else if (const std::uint64_t count = chunkReadSize(id, size, wave); count != 0) {
          const auto body = readAt(data, count);
          if (body.size() == count) {
            // The text budget is lent to the parser and the remainder taken back, so the text
            // chunks of one file share a single allowance.
            TempoTextBudget text{probe.textBudget};
            const Tempo tempo = readChunkTempo(id, Bytes(body), wave, text);
            probe.textBudget = text.remainingBytes;
            if (tempo)
              return tempo;
            if (!wave)
              readAiffTempo(id, Bytes(body), facts);
          }
        }
        // Chunks start at even offsets: a size of 5 takes up 6 bytes. The padded size is checked
        // again because the pad byte may lie past the end of the file.
        const std::uint64_t padded = size + (size & 1);
        if (padded > left)
          return std::nullopt;
        offset = data + static_cast<std::int64_t>(padded);
      }
    }
    // The beat count only counts for a file whose chunks were all seen.
    if (wave || offset != length)
      return std::nullopt;
    return facts.tempo();
  }

  // Steps through the metadata blocks after the 4-byte marker. A block header is one byte of
  // last-block flag and type, then a 24-bit size.
  Tempo flac() {
    const std::int64_t length = probe.length;
    std::int64_t offset = 4;
    while (offset <= length - 4 && takeHeaderRead()) {
      const auto header = readAt(offset, 4);
      if (header.size() != 4)
        return std::nullopt;
      const std::uint64_t size = u24be(Bytes(header), 1);
      if (size > static_cast<std::uint64_t>(length - offset - 4))
        return std::nullopt;
      // Type 4 is the Vorbis comment block. The first one settles the answer, whether or not it
      // holds a tempo.
      if ((header[0] & 0x7F) == 4) {
        if (size > flacCommentLimit) {
          // Set by hand, because readAt refuses a read above its cap without marking the budget as
          // exhausted.
          incomplete = true;
          return std::nullopt;
        }
        return tempoFromCommentField(Bytes(readAt(offset + 4, size)));
      }
      // The last-block flag means audio follows. It is tested after the type, so a comment block
      // in last place is still read.
      if ((header[0] & 0x80) != 0)
        return std::nullopt;
      offset += 4 + static_cast<std::int64_t>(size);
    }
    return std::nullopt;
  }

  Tempo caf() {
    const std::int64_t length = probe.length;
    std::int64_t offset = 8;
    while (offset <= length - 12 && takeHeaderRead()) {
      const auto header = readAt(offset, 12);
      if (header.size() != 12)
        return std::nullopt;
      const std::uint64_t size = u64be(Bytes(header), 4);
      // A CAF data chunk of unknown length stores -1, which reads as a huge unsigned size and ends
      // the walk here.
      if (size > static_cast<std::uint64_t>(length - offset - 12))
        return std::nullopt;
      if (fourCc(Bytes(header), 0) == "info")
        if (auto tempo = readCafInfoTempo(Bytes(readAt(offset + 12, size))))
          return tempo;
      offset += 12 + static_cast<std::int64_t>(size);
    }
    return std::nullopt;
  }

  // Walks the atoms between two offsets and calls itself for containers, with the parent's end as
  // the limit. Depth starts at 0 and stops beyond deepestMp4Level, so nested atoms cannot recurse
  // without bound.
  Tempo probeMp4Tempo(std::int64_t from, std::int64_t to, int depth, bool insideTmpo) {
    if (depth > deepestMp4Level || to - from < 8)
      return std::nullopt;
    std::int64_t atom = from;
    while (to - atom >= 8 && takeHeaderRead()) {
      const auto header = readAt(atom, 8);
      if (header.size() != 8)
        return std::nullopt;
      const std::uint64_t left = static_cast<std::uint64_t>(to - atom);
      std::uint64_t size = u32be(Bytes(header), 0);
      std::uint64_t headerSize = 8;
      // A size of 1 means the real size is in the next 8 bytes, making the header 16 bytes long; a
      // size of 0 means the atom runs to the end of its parent.
      if (size == 1) {
        if (left <= 15)
          return std::nullopt;
        const auto large = readAt(atom + 8, 8);
        if (large.size() != 8)
          return std::nullopt;
        size = u64be(Bytes(large), 0);
        headerSize = 16;
      } else if (size == 0) {
        size = left;
      }
      // A size no smaller than its header guarantees that the loop moves forward.
      if (size < headerSize || size > left)
        return std::nullopt;
      const std::string_view type = fourCc(Bytes(header), 4);
      const std::int64_t payload = atom + static_cast<std::int64_t>(headerSize);
      const std::int64_t end = atom + static_cast<std::int64_t>(size);
      // The 10 bytes are a 4-byte type, a 4-byte locale and a 16-bit value. Type 0x15 marks a
      // big-endian integer, so a value of 00 78 is 120 BPM.
      if (insideTmpo && type == "data" && end - payload == 10) {
        const auto data = readAt(payload, 10);
        if (data.size() == 10 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0x15)
          if (auto tempo = validTempo(u16be(Bytes(data), 8)))
            return tempo;
      }
      if (type == "moov" || type == "udta" || type == "ilst" || type == "tmpo") {
        if (auto tempo = probeMp4Tempo(payload, end, depth + 1, type == "tmpo"))
          return tempo;
      } else if (type == "meta" && end - payload >= 4) {
        // A meta atom has 4 bytes of version and flags before its children, hence the shifted
        // start.
        if (auto tempo = probeMp4Tempo(payload + 4, end, depth + 1, false))
          return tempo;
      }
      atom = end;
    }
    return std::nullopt;
  }

  Tempo byContainer() {
    const auto head = readAt(0, 12);
    if (head.size() != 12)
      return std::nullopt;
    // A file that begins with an ID3 tag is judged by that tag alone; what follows it is not
    // searched.
    if (spells(head, 0, "ID3"))
      return probeId3Tempo(0, probe.length);
    if (spells(head, 0, "OggS"))
      return probeOggTempo();
    if (spells(head, 0, "RIFF") && spells(head, 8, "WAVE"))
      return chunks(true);
    if (spells(head, 0, "FORM") && (spells(head, 8, "AIFF") || spells(head, 8, "AIFC")))
      return chunks(false);
    if (spells(head, 0, "fLaC"))
      return flac();
    if (spells(head, 0, "caff"))
      return caf();
    if (spells(head, 4, "ftyp"))
      return probeMp4Tempo(0, probe.length, 0, false);
    return std::nullopt;
  }
};

} // namespace sample_probe_detail

SampleProbeResult probeSampleFile(SampleProbe& probe) {
  if (probe.length < 12 || probe.stream == nullptr)
    return {};
  sample_probe_detail::Walk walk{probe};
  SampleProbeResult result;
  result.tempo = walk.byContainer();
  // A refused byte read counts even beside a found tempo, since the unread part may have held an
  // earlier one. Spent header reads count only when no tempo was found.
  result.incomplete = probe.exhausted || walk.incomplete || (!result.tempo && probe.readBudget == 0);
  return result;
}

} // namespace sorvane::prototype
