/*
 * Walks container and tag structures to find a sample's tempo, its key text and its audio
 * dimensions. readTags runs the shared probe, tells the container from its leading bytes, then
 * hands in-memory spans to the ID3, Ogg and Vorbis comment parsers, whose key candidates end in
 * keyFromText. readAudioDimensions is a separate path with a budget of its own. Both fetch through
 * readBudgeted, which draws on a counter local to the call; only the probe and the WAV/AIFF layout
 * walk read the stream directly. The parsers answer malformed input with an empty result, and the
 * stream is left wherever the last read ended.
 */
#include "browser/FileBrowserMetadata.h"

#include "browser/SampleProbe.h"
#include "decoding/Mp3Reader.h"
#include "decoding/RegularFileStream.h"
#include "decoding/TempoByteReading.h"
#include "decoding/TempoMetadata.h"
#include "decoding/TempoTags.h"
#include "decoding/WavAiffContainer.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <string_view>

namespace sorvane::prototype::file_browser_metadata {

namespace {

using namespace tempo_bytes_detail;
using ByteVector = std::vector<std::uint8_t>;

constexpr std::uint64_t tagPassBudget = 262144;
constexpr std::uint64_t unrecognisedHeadBytes = 65536;
// A tag chunk above this size is stepped over rather than cut short, so the walk still reaches the
// chunks behind it.
constexpr std::uint64_t largestTagPayload = 65536;
constexpr int chunksWalked = 128;
constexpr std::uint64_t dimensionsBudget = 65536;
constexpr int id3TagsSkipped = 128;
constexpr int id3FramesExamined = 4096;
constexpr int oggPagesWalked = 4096;
constexpr std::size_t largestOggPacket = 1048576;
constexpr std::uint32_t mostComments = 4096;
// Counted in bytes before the NUL cut and the trim, whereas longestKey counts characters after
// both.
constexpr std::size_t longestKeyInput = 64;
constexpr int longestKey = 24;

} // namespace

FileInput::FileInput(const juce::File& file) {
  // Never waits on a FIFO or a device: those read as a file that did not open.
  stream_ = openRegularFile(file);
}

FileInput::~FileInput() = default;

// The -1 of a file that did not open stops readTags after its probe and makes readAudioDimensions
// return invalid dimensions.
juce::int64 FileInput::getTotalLength() {
  return stream_ ? stream_->getTotalLength() : -1;
}

bool FileInput::isExhausted() {
  return stream_ ? stream_->isExhausted() : true;
}

int FileInput::read(void* destination, int count) {
  if (!stream_ || count <= 0)
    return 0;
  return stream_->read(destination, count);
}

juce::int64 FileInput::getPosition() {
  return stream_ ? stream_->getPosition() : 0;
}

bool FileInput::setPosition(juce::int64 position) {
  return stream_ ? stream_->setPosition(position) : false;
}

std::vector<std::uint8_t> readBudgeted(juce::InputStream& input, std::int64_t length, std::uint64_t& budget,
                                       std::int64_t offset, std::uint64_t count) {
  // offset is compared with length before the subtraction, so the unsigned cast never sees a
  // negative value; a length of -1 is refused here too. With length 100 and offset 96, a count of
  // 8 exceeds the 4 bytes left and nothing is charged.
  if (count == 0 || offset < 0 || offset > length || count > budget ||
      count > static_cast<std::uint64_t>(length - offset))
    return {};
  if (!input.setPosition(offset))
    return {};
  // Charged before reading, so a read that comes up short still uses up budget and a failing file
  // cannot be retried for free.
  budget -= count;
  ByteVector bytes(static_cast<std::size_t>(count));
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A stream may deliver fewer bytes than asked, hence the loop; the cap keeps the request
    // within int.
    const int n = input.read(bytes.data() + got, static_cast<int>(std::min<std::size_t>(bytes.size() - got, 1 << 30)));
    if (n <= 0)
      return {};
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

juce::String keyFromText(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > longestKeyInput)
    return {};
  // Without a NUL this is the end of the span and the whole input is the text.
  const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const auto text = bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
  if (!isStrictUtf8(text.data(), static_cast<int>(text.size())))
    return {};
  // Trimming comes before the checks below, so a trailing line break is dropped and only one
  // inside the text causes a refusal.
  const juce::String key =
      juce::String::fromUTF8(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size())).trim();
  if (key.length() > longestKey || key.containsAnyOf("\r\n\t"))
    return {};
  return key;
}

juce::String decodeId3Text(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2 || payload.size() > 128)
    return {};
  const std::uint8_t encoding = payload[0];
  Bytes text = payload.subspan(1);
  // Both single-byte encodings take the strict UTF-8 path, so Latin-1 text with accented
  // characters is refused unless its bytes happen to form valid UTF-8.
  if (encoding == 0 || encoding == 3)
    return keyFromText(text);
  if (encoding != 1 && encoding != 2)
    return {};
  // Encoding 2 is big-endian without a byte order mark; encoding 1 must carry a mark, which
  // decides the order and is then dropped.
  bool bigEndian = true;
  if (encoding == 1) {
    if (text.size() < 2)
      return {};
    if (text[0] == 0xFF && text[1] == 0xFE)
      bigEndian = false;
    else if (!(text[0] == 0xFE && text[1] == 0xFF))
      return {};
    text = text.subspan(2);
  }
  if (text.size() % 2 != 0)
    return {};
  ByteVector ascii;
  // Only ASCII code units are accepted, so surrogates need no handling. The payload 01 FF FE 41 00
  // 6D 00 is little-endian, gives the units 0x41 and 0x6D, and becomes "Am".
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const unsigned unit = bigEndian ? (text[i] << 8) | text[i + 1] : (text[i + 1] << 8) | text[i];
    if (unit > 0x7F)
      return {};
    ascii.push_back(static_cast<std::uint8_t>(unit));
  }
  return keyFromText(ascii);
}

juce::String readId3Key(std::span<const std::uint8_t> bytes) {
  // The ten header bytes must be present, or the subtraction of 10 below would wrap.
  if (bytes.size() <= 9 || !hasBytes(bytes, 0, "ID3"))
    return {};
  const int version = bytes[3];
  if (version < 2 || version > 4)
    return {};
  // A synchsafe integer holds seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257. The tag must
  // lie whole in the span, so when readTags passes the head of a file, a tag reaching past those
  // 64 KiB yields no key.
  const auto size = readSynchsafeInteger(bytes.subspan(6, 4));
  const std::uint8_t flags = bytes[5];
  // Flag 0x80 marks unsynchronised data, whose inserted bytes are not removed here, so such a tag
  // is refused.
  if (!size || *size > bytes.size() - 10 || (flags & 0x80) != 0)
    return {};
  if (version == 2 && (flags & 0x40) != 0)
    return {};
  const Bytes tag = bytes.subspan(10, static_cast<std::size_t>(*size));
  std::size_t offset = 0;
  if (version >= 3 && (flags & 0x40) != 0) {
    if (tag.size() < 4)
      return {};
    std::uint64_t extended = 0;
    // Version 2.4 stores a synchsafe size that includes its own four bytes; version 2.3 stores a
    // plain one that leaves them out. A 2.3 size of 6 therefore skips 10 bytes, and the 64-bit sum
    // cannot wrap.
    if (version == 4) {
      const auto synchsafe = readSynchsafeInteger(tag.first(4));
      if (!synchsafe)
        return {};
      extended = *synchsafe;
    } else {
      extended = std::uint64_t{u32be(tag, 0)} + 4;
    }
    // Keeps offset within the tag, which the unsigned subtraction in the frame loop relies on.
    if (extended < 4 || extended > tag.size())
      return {};
    offset = static_cast<std::size_t>(extended);
  }
  // Version 2.2 frames have a three-byte id and a three-byte size; later ones have four of each
  // and two flag bytes.
  const std::size_t headerSize = version == 2 ? 6 : 10;
  for (int frames = 0; frames < id3FramesExamined && tag.size() - offset >= headerSize; ++frames) {
    std::uint64_t frameSize = 0;
    if (version == 2) {
      frameSize = u24be(tag, offset + 3);
    } else if (version == 3) {
      frameSize = u32be(tag, offset + 4);
    } else {
      const auto synchsafe = readSynchsafeInteger(tag.subspan(offset + 4, 4));
      if (!synchsafe)
        return {};
      frameSize = *synchsafe;
    }
    // Zero padding after the last frame reads as a frame of size 0, so this is also where an
    // ordinary walk ends.
    if (frameSize == 0 || frameSize > tag.size() - offset - headerSize)
      return {};
    const bool keyFrame = version == 2 ? hasBytes(tag, offset, "TKE") : hasBytes(tag, offset, "TKEY");
    if (keyFrame) {
      // The masked flag bits mark payloads that are compressed, encrypted or preceded by extra
      // bytes, so they would not start with the encoding byte decodeId3Text expects. An unusable
      // key frame is passed over and a later one may still supply the key.
      const bool plain = version == 2 || (tag[offset + 9] & (version == 3 ? 0xE0 : 0x4D)) == 0;
      if (plain) {
        const juce::String key = decodeId3Text(tag.subspan(offset + headerSize, static_cast<std::size_t>(frameSize)));
        if (key.isNotEmpty())
          return key;
      }
    }
    offset += headerSize + static_cast<std::size_t>(frameSize);
  }
  return {};
}

juce::String keyFromVorbisComments(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4)
    return {};
  const std::uint32_t vendor = u32le(bytes, 0);
  // The vendor length is checked first so that the second subtraction cannot wrap; together they
  // guarantee the four bytes of the count.
  if (vendor > bytes.size() - 4 || bytes.size() - 4 - vendor < 4)
    return {};
  const std::uint32_t count = u32le(bytes, 4 + vendor);
  if (count < 1 || count > mostComments)
    return {};
  // Skips the two four-byte fields and the vendor text: a vendor length of 5 puts the count at
  // byte 9 and the first comment at byte 13.
  std::size_t offset = 8 + std::size_t{vendor};
  for (std::uint32_t i = 0; i < count && bytes.size() - offset >= 4; ++i) {
    const std::uint32_t size = u32le(bytes, offset);
    offset += 4;
    if (size > bytes.size() - offset)
      break;
    const Bytes comment = bytes.subspan(offset, size);
    offset += size;
    // List order decides, not prefix order: a usable KEY= comment wins over an INITIALKEY= comment
    // that follows it.
    for (const std::string_view prefix : {std::string_view("INITIALKEY="), std::string_view("KEY=")}) {
      if (hasWordIgnoringCase(comment, 0, prefix)) {
        const juce::String key = keyFromText(comment.subspan(prefix.size()));
        if (key.isNotEmpty())
          return key;
        break;
      }
    }
  }
  return {};
}

// Rebuilds packets from the page segments until the comment header is complete. The packet buffer
// lives across pages because that header may span several of them.
juce::String readOggKey(std::span<const std::uint8_t> bytes) {
  std::size_t page = 0;
  std::uint32_t serial = 0;
  ByteVector packet;
  int otherPackets = 0;
  for (int pages = 0; pages < oggPagesWalked && bytes.size() - page >= 27; ++pages) {
    if (!hasBytes(bytes, page, "OggS") || bytes[page + 4] != 0)
      return {};
    // All pages must belong to the first page's stream, since segments of another one would be
    // joined into the wrong packet.
    const std::uint32_t pageSerial = u32le(bytes, page + 14);
    if (pages == 0)
      serial = pageSerial;
    else if (pageSerial != serial)
      return {};
    const std::size_t segments = bytes[page + 26];
    std::size_t at = page + 27 + segments;
    if (at > bytes.size())
      return {};
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t lacing = bytes[page + 27 + s];
      if (lacing > bytes.size() - at)
        return {};
      packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + lacing));
      at += lacing;
      if (packet.size() > largestOggPacket)
        return {};
      // A segment of 255 bytes means the packet goes on; a shorter one ends it. A 300-byte packet
      // is stored as 255 and 45, and one of exactly 255 bytes as 255 and 0.
      if (lacing == 255)
        continue;
      const Bytes finished(packet);
      if (finished.size() >= 7 && finished[0] == 3 && hasBytes(finished, 1, "vorbis"))
        return keyFromVorbisComments(finished.subspan(7));
      // One other packet, the identification header, may come before the comments; a second one
      // ends the search.
      if (++otherPackets == 2)
        return {};
      packet.clear();
    }
    page = at;
  }
  return {};
}

Tags readTags(juce::InputStream& input) {
  Tags tags;
  SampleProbe probe{&input, input.getTotalLength()};
  tags.tempo = probeSampleFile(probe).tempo;
  const std::int64_t length = input.getTotalLength();
  if (length < 0)
    return tags;

  std::uint64_t budget = tagPassBudget;
  const auto read = [&](std::int64_t offset, std::uint64_t count) {
    return readBudgeted(input, length, budget, offset, count);
  };
  ByteVector held = read(0, std::min<std::uint64_t>(static_cast<std::uint64_t>(length), 12));
  const Bytes header(held);
  const bool wave = header.size() >= 12 && hasBytes(header, 0, "RIFF") && hasBytes(header, 8, "WAVE");
  const bool aiff = header.size() >= 12 && hasBytes(header, 0, "FORM") &&
                    (hasBytes(header, 8, "AIFF") || hasBytes(header, 8, "AIFC"));
  const bool flac = hasBytes(header, 0, "fLaC");
  // This replaces the buffer that header views, so header must not be used from here on. The new
  // read starts at 0 again and is charged on top of the first 12 bytes.
  if (!wave && !aiff && !flac)
    held = read(0, std::min<std::uint64_t>(static_cast<std::uint64_t>(length), unrecognisedHeadBytes));

  const Bytes bytes(held);
  if (hasBytes(bytes, 0, "ID3")) {
    if (!tags.tempo)
      tags.tempo = readId3Tempo(bytes);
    if (tags.key.isEmpty())
      tags.key = readId3Key(bytes);
    return tags;
  }
  if (hasBytes(bytes, 0, "OggS")) {
    if (!tags.tempo)
      tags.tempo = readOggCommentTempo(bytes);
    tags.key = readOggKey(bytes);
    return tags;
  }
  if (!tags.tempo)
    tags.tempo = readTempoMetadata(bytes);
  if (!wave && !aiff && !flac)
    return tags;

  // Only the small structures that hold a key, or the acid tempo, are read.
  const std::int64_t headerSize = flac ? 4 : 8;
  // FLAC blocks follow a 4-byte marker and have 4-byte headers; RIFF and AIFF chunks follow a
  // 12-byte form header and have 8-byte ones.
  std::int64_t offset = flac ? 4 : 12;
  for (int chunks = 0; chunks < chunksWalked && budget >= 8; ++chunks) {
    const ByteVector h = read(offset, static_cast<std::uint64_t>(headerSize));
    if (h.empty())
      break;
    const Bytes chunk(h);
    // FLAC sizes are 24-bit big-endian after the type byte, RIFF sizes little-endian and AIFF
    // sizes big-endian.
    const std::uint64_t size = flac ? u24be(chunk, 1) : wave ? u32le(chunk, 4) : u32be(chunk, 4);
    const std::int64_t payload = offset + headerSize;
    if (size > static_cast<std::uint64_t>(length - payload))
      break;
    // The low seven bits are the FLAC block type, where 4 is a Vorbis comment; the high bit is
    // tested separately below.
    const bool comments = flac && (chunk[0] & 0x7F) == 4;
    const bool id3 = !flac && (hasBytes(chunk, 0, "ID3 ") || hasBytes(chunk, 0, "id3 "));
    if ((comments || id3) && size <= largestTagPayload) {
      // When the remaining budget cannot cover the body this is empty, and the key parsers then
      // find nothing.
      const ByteVector body = read(payload, size);
      if (comments) {
        if (!tags.tempo)
          tags.tempo = tempoFromCommentField(Bytes(body));
        if (tags.key.isEmpty())
          tags.key = keyFromVorbisComments(Bytes(body));
      } else {
        if (!tags.tempo)
          tags.tempo = readId3Tempo(Bytes(body));
        if (tags.key.isEmpty())
          tags.key = readId3Key(Bytes(body));
      }
    } else if (wave && hasBytes(chunk, 0, "acid") && size >= 24) {
      // The tempo is the float in bytes 20 to 23, so 24 bytes suffice however long the chunk is.
      const ByteVector acid = read(payload, 24);
      if (acid.size() == 24 && !tags.tempo)
        tags.tempo = validTempo(static_cast<double>(f32le(Bytes(acid), 20)));
    }
    // The high bit marks the last metadata block. Audio frames follow it and would be misread as
    // block headers, so the walk ends, but only after this block has been used.
    if (flac && (chunk[0] & 0x80) != 0)
      break;
    // RIFF and AIFF pad odd chunks to an even size, FLAC does not. A chunk at 12 of size 5 has its
    // payload at 20 and its successor at 26.
    const std::uint64_t pad = !flac && (size & 1) != 0 ? 1 : 0;
    if (size + pad > static_cast<std::uint64_t>(length - payload))
      break;
    offset = payload + static_cast<std::int64_t>(size + pad);
    if (offset > length || (tags.tempo && tags.key.isNotEmpty()))
      break;
  }
  return tags;
}

AudioDimensions readAudioDimensions(juce::InputStream& input) {
  const std::int64_t length = input.getTotalLength();
  if (length < 12)
    return {};
  std::uint64_t budget = dimensionsBudget;
  const auto read = [&](std::int64_t offset, std::uint64_t count) {
    return readBudgeted(input, length, budget, offset, count);
  };

  std::int64_t offset = 0;
  ByteVector head = read(0, 12);
  // Tags may be stacked in front of the audio, and each one skipped costs 12 bytes of budget. A
  // tag of size 257 moves offset by 267, or by 277 when flag 0x10 announces a footer.
  for (int tags = 0; head.size() == 12 && hasBytes(Bytes(head), 0, "ID3"); ++tags) {
    if (tags == id3TagsSkipped || head[3] < 2 || head[3] > 4)
      return {};
    const auto size = readSynchsafeInteger(Bytes(head).subspan(6, 4));
    if (!size || *size > static_cast<std::uint64_t>(length - offset - 10))
      return {};
    offset += 10 + static_cast<std::int64_t>(*size) + ((head[5] & 0x10) != 0 ? 10 : 0);
    head = read(offset, 12);
  }
  if (head.size() != 12)
    return {};
  const Bytes h(head);

  // A WAV or AIFF file is sized by the loaders' own walk of the whole file,
  // so that a row shows dimensions exactly for the files a pad loads: the
  // walk refuses a tag in front, as the pad loader does, and bounds its own
  // reads.
  if ((hasBytes(h, 0, "RIFF") && hasBytes(h, 8, "WAVE")) || (hasBytes(h, 0, "FORM") && hasBytes(h, 8, "AIFF"))) {
    // The walk refuses a file by throwing, which becomes an invalid result here. AIFC is not
    // matched above, so such a file can have tags but no dimensions.
    try {
      const auto layout = pcm_container::readContainerLayout(input, true);
      return {layout.frames, layout.sampleRate, layout.channels, true};
    } catch (const std::exception&) {
      return {};
    }
  }

  // An MPEG-1 Layer III file whose first frame counts the frames.
  if (h[0] == 0xFF && (h[1] == 0xFA || h[1] == 0xFB)) {
    // Free-format and invalid bitrates and the reserved rate are refused. A byte of 0x90 gives
    // bitrate index 9 and rate index 0, which is 44100 Hz.
    const unsigned bitrate = h[2] >> 4;
    const unsigned rateIndex = (h[2] >> 2) & 0x03;
    if (bitrate == 0 || bitrate == 15 || rateIndex == 3)
      return {};
    constexpr std::uint32_t rates[] = {44100, 48000, 32000};
    const std::uint32_t channels = (h[3] >> 6) == 3 ? 1 : 2;
    // The Xing header follows the 4-byte frame header and the side information, which takes 32
    // bytes in stereo and 17 in mono.
    const ByteVector xing = read(offset + (channels == 2 ? 36 : 21), 12);
    if (xing.size() != 12)
      return {};
    const Bytes x(xing);
    if (!hasBytes(x, 0, "Xing") && !hasBytes(x, 0, "Info"))
      return {};
    const std::uint32_t count = u32be(x, 8);
    // Flag bit 0 says the frame count is present. Each frame needs at least its 4-byte header, so
    // 1,000,000 remaining bytes allow a count of at most 250,000.
    if ((u32be(x, 4) & 1) == 0 || count == 0 || count > (length - offset) / 4)
      return {};
    // The gapless trim of a LAME tag, as the decode and the preview apply it;
    // a Layer III frame is at most 1441 bytes.
    const ByteVector frame = read(offset, static_cast<std::uint64_t>(std::min<std::int64_t>(1441, length - offset)));
    const auto trim = mp3_reader_detail::gaplessTrimOfFirstFrame(frame, 1152);
    // An MPEG-1 Layer III frame holds 1152 samples per channel: a count of 100 with 1576 samples
    // trimmed gives 115200 - 1576 = 113624 frames.
    return {std::uint64_t{count} * 1152 - static_cast<std::uint64_t>(trim.start + trim.end), rates[rateIndex], channels,
            true};
  }
  return {};
}

} // namespace sorvane::prototype::file_browser_metadata
