/*
 * Builds MP4 and ADTS test files in memory as big-endian bytes. MP4 files start as a tree of
 * BoxNode values whose sizes are computed on demand, so a test can edit the tree and still get
 * matching box headers when it is serialized. Offsets that point into media data depend on the
 * final sizes: buildMp4 gets them by laying the tree out twice, while buildFragmentedMp4 patches
 * them in place after the edit. ADTS frames skip the tree and are packed bit by bit.
 */
#include "tests/support/Mp4Writer.h"

#include <cstdio>
#include <stdexcept>

namespace sorvane::test {

void putU8(Bytes& out, std::uint8_t value) {
  out.push_back(value);
}
// The high byte goes first, as MP4 requires: 0x1234 becomes 12 34. The wider writers are built on
// this order.
void putU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
// Only the low 24 bits are written; the top byte of the value is dropped.
void putU24(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  putU16(out, static_cast<std::uint16_t>(value));
}
void putU32(Bytes& out, std::uint32_t value) {
  putU16(out, static_cast<std::uint16_t>(value >> 16));
  putU16(out, static_cast<std::uint16_t>(value));
}
void putU64(Bytes& out, std::uint64_t value) {
  putU32(out, static_cast<std::uint32_t>(value >> 32));
  putU32(out, static_cast<std::uint32_t>(value));
}
void putText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
void putBytes(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Counts the header as 8 or 16 bytes whatever the type string holds, so a type must be exactly
// four characters for size and bytes to agree.
std::uint64_t BoxNode::size() const {
  std::uint64_t total = (largeSize ? 16 : 8) + payload.size();
  for (const BoxNode& child : children)
    total += child.size();
  return total;
}

Bytes BoxNode::bytes() const {
  Bytes out;
  const std::uint64_t total = size();
  if (largeSize) {
    // A 32-bit size of 1 tells readers that the real size follows the type as 64 bits.
    putU32(out, 1);
    putText(out, type);
    putU64(out, total);
  } else {
    // Without largeSize the whole box, children included, has to fit in 32 bits.
    putU32(out, static_cast<std::uint32_t>(total));
    putText(out, type);
  }
  putBytes(out, payload);
  for (const BoxNode& child : children)
    putBytes(out, child.bytes());
  return out;
}

// Each step takes the first child of the matching type and doesn't go back to later siblings: with
// two trak boxes, "trak/mdia" looks only in the first. An empty path gives the node itself. The
// result points into a children vector, so adding or removing siblings can invalidate it.
BoxNode* BoxNode::find(std::string_view path) {
  BoxNode* node = this;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    BoxNode* next = nullptr;
    for (BoxNode& child : node->children)
      if (child.type == name) {
        next = &child;
        break;
      }
    if (next == nullptr)
      return nullptr;
    node = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return node;
}

BoxNode& BoxNode::at(std::string_view path) {
  BoxNode* node = find(path);
  if (node == nullptr)
    throw std::logic_error("test box tree has no " + std::string(path));
  return *node;
}

// Drops the whole subtree of each match and shifts later siblings, so pointers from find into this
// list must be fetched again.
void BoxNode::remove(std::string_view childType) {
  std::erase_if(children, [&](const BoxNode& child) { return child.type == childType; });
}

BoxNode box(std::string type, Bytes payload, std::vector<BoxNode> children) {
  return BoxNode{std::move(type), std::move(payload), std::move(children), false};
}

// Version and flags become the first four payload bytes, so code that patches a payload finds the
// body at index 4. Children follow the body, which suits boxes such as stsd that hold an entry
// count before their entries.
BoxNode fullBox(std::string type, std::uint8_t version, std::uint32_t flags, const Bytes& body,
                std::vector<BoxNode> children) {
  Bytes payload;
  putU8(payload, version);
  putU24(payload, flags);
  putBytes(payload, body);
  return box(std::move(type), std::move(payload), std::move(children));
}

Bytes serialize(const std::vector<BoxNode>& boxes) {
  Bytes out;
  for (const BoxNode& node : boxes)
    putBytes(out, node.bytes());
  return out;
}

BoxNode* findTop(std::vector<BoxNode>& boxes, std::string_view type) {
  for (BoxNode& node : boxes)
    if (node.type == type)
      return &node;
  return nullptr;
}

std::vector<Bytes> fillerPackets(std::size_t count, std::size_t size) {
  std::vector<Bytes> packets(count, Bytes(size));
  // Bytes differ between neighbouring packets and within a packet, so a misplaced read shows up:
  // packet 1, byte 2 is 31 + 14 + 1 = 46. The pattern repeats after 256 packets.
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < size; ++j)
      packets[i][j] = static_cast<std::uint8_t>((i * 31 + j * 7 + 1) & 0xFF);
  return packets;
}

namespace {

// The position in this table is the sampling index that AAC headers store, so the order must not
// change.
constexpr std::uint32_t samplingTable[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};

unsigned samplingIndexOf(std::uint32_t rate) {
  for (unsigned i = 0; i < 13; ++i)
    if (samplingTable[i] == rate)
      return i;
  return 15;
}

// The sample entry keeps its rate as 16.16 fixed point, whose whole part ends at 65535. Higher
// rates are halved until they fit: 96000 becomes 48000, then is shifted into the upper half.
std::uint32_t derivedEntryRate(std::uint32_t timescale) {
  while (timescale > 65535)
    timescale /= 2;
  return timescale << 16;
}

// Major brand, minor version, then the list of compatible brands.
Bytes ftypPayload() {
  Bytes out;
  putText(out, "M4A ");
  putU32(out, 0);
  putText(out, "M4A ");
  putText(out, "isom");
  return out;
}

Bytes zeros(std::size_t count) {
  return Bytes(count, 0);
}

// Version 0 layout with 32-bit times. The body is 96 bytes, which makes a 108-byte box; a field of
// another width would shift everything after it.
BoxNode mvhdBox(std::uint32_t timescale, std::uint32_t duration) {
  Bytes body = zeros(8);
  putU32(body, timescale);
  putU32(body, duration);
  // Normal playback rate, 1.0 in 16.16; the volume below is 1.0 in 8.8.
  putU32(body, 0x00010000);
  putU16(body, 0x0100);
  putBytes(body, zeros(10));
  // The identity matrix: the last column is in 2.30 fixed point, so its 1.0 is 0x40000000 rather
  // than 0x00010000.
  const std::uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (std::uint32_t value : matrix)
    putU32(body, value);
  putBytes(body, zeros(24));
  putU32(body, 2);
  return fullBox("mvhd", 0, 0, body);
}

// The duration here is in movie timescale units, unlike the one in mdhd, which counts media units.
BoxNode tkhdBox(std::uint32_t trackId, std::uint32_t duration) {
  Bytes body = zeros(8);
  putU32(body, trackId);
  putU32(body, 0);
  putU32(body, duration);
  putBytes(body, zeros(8));
  putU16(body, 0);
  putU16(body, 0);
  putU16(body, 0x0100);
  putU16(body, 0);
  const std::uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (std::uint32_t value : matrix)
    putU32(body, value);
  // Width and height are zero because the track is sound.
  putU32(body, 0);
  putU32(body, 0);
  // Flags 7 mark the track as enabled and used in both movie and preview.
  return fullBox("tkhd", 0, 7, body);
}

BoxNode mdhdBox(std::uint32_t timescale, std::uint32_t duration) {
  Bytes body = zeros(8);
  putU32(body, timescale);
  putU32(body, duration);
  // The language code "und", packed as three 5-bit letters.
  putU16(body, 0x55C4);
  putU16(body, 0);
  return fullBox("mdhd", 0, 0, body);
}

BoxNode hdlrBox(std::string_view handler) {
  Bytes body = zeros(4);
  putText(body, handler);
  putBytes(body, zeros(12));
  putText(body, "SoundHandler");
  putU8(body, 0);
  return fullBox("hdlr", 0, 0, body);
}

BoxNode dinfBox() {
  Bytes body;
  putU32(body, 1);
  Bytes url;
  // The url entry is written by hand as a 12-byte full box. Its flag 1 says the media is in this
  // same file, so no address string follows.
  putU32(url, 12);
  putText(url, "url ");
  putU32(url, 1);
  putBytes(body, url);
  return box("dinf", {}, {fullBox("dref", 0, 0, body)});
}

BoxNode smhdBox() {
  return fullBox("smhd", 0, 0, zeros(4));
}

// The audio sample entry fields after the 8-byte box header.
Bytes audioEntryFields(std::uint16_t channels, std::uint16_t sampleSize, std::uint32_t rate) {
  Bytes out = zeros(6);
  // Data reference index 1, the single entry that dinfBox writes.
  putU16(out, 1);
  putBytes(out, zeros(8));
  putU16(out, channels);
  putU16(out, sampleSize);
  putU32(out, 0);
  putU32(out, rate);
  return out;
}

// Writes an MPEG-4 descriptor: tag, length, body. Lengths carry 7 bits per byte, and a set high
// bit means another length byte follows. The long form pads to four bytes, so a 2-byte body has
// the length 80 80 80 02; the short form has room for bodies up to 127 bytes.
void putDescriptor(Bytes& out, std::uint8_t tag, const Bytes& body, bool longLength) {
  putU8(out, tag);
  if (longLength) {
    putU8(out, static_cast<std::uint8_t>(0x80 | ((body.size() >> 21) & 0x7F)));
    putU8(out, static_cast<std::uint8_t>(0x80 | ((body.size() >> 14) & 0x7F)));
    putU8(out, static_cast<std::uint8_t>(0x80 | ((body.size() >> 7) & 0x7F)));
  }
  putU8(out, static_cast<std::uint8_t>(body.size() & 0x7F));
  putBytes(out, body);
}

// Built from the inside out, because each descriptor's length must be known before its tag can be
// written: the codec config (5) goes into the decoder config (4), which goes into the ES
// descriptor (3).
BoxNode esdsBox(const Mp4Track& track) {
  const Bytes asc = track.audioSpecificConfig.empty() ? aacAudioSpecificConfig(track.sampleRate, track.channels)
                                                      : track.audioSpecificConfig;
  Bytes config;
  // Object type 0x40 is MPEG-4 audio; 0x15 is the audio stream type with its reserved low bit set.
  putU8(config, 0x40);
  putU8(config, 0x15);
  putU24(config, 6144);
  putU32(config, 128000);
  putU32(config, 128000);
  putDescriptor(config, 5, asc, track.longDescriptorLengths);
  Bytes es;
  putU16(es, 1);
  putU8(es, 0);
  putDescriptor(es, 4, config, track.longDescriptorLengths);
  if (track.slConfig)
    putDescriptor(es, 6, Bytes{2}, track.longDescriptorLengths);
  Bytes body;
  putDescriptor(body, 3, es, track.longDescriptorLengths);
  return fullBox("esds", 0, 0, body);
}

std::uint32_t frameLengthOf(const Mp4Track& track) {
  return track.codec == Mp4Codec::Aac ? 1024 : 4096;
}

// Without an explicit table one run covers all packets. With no packets that is still one entry,
// with count 0.
std::vector<std::pair<std::uint32_t, std::uint32_t>> timeToSampleOf(const Mp4Track& track) {
  if (!track.timeToSample.empty())
    return track.timeToSample;
  return {{static_cast<std::uint32_t>(track.packets.size()), frameLengthOf(track)}};
}

// In media units, where one unit is one frame: ten default AAC packets give 10240. An explicit
// duration wins even if it disagrees with the table.
std::uint32_t mediaDurationOf(const Mp4Track& track) {
  if (track.mediaDuration)
    return *track.mediaDuration;
  std::uint64_t total = 0;
  for (const auto& [count, delta] : timeToSampleOf(track))
    total += static_cast<std::uint64_t>(count) * delta;
  return static_cast<std::uint32_t>(total);
}

// Builds the sample tables that lead a reader from a sample number to its bytes. mdatPayloadOffset
// is the file position of the first packet; packets are assumed to lie back to back from there, as
// mp4TopLevel writes them.
BoxNode stblBox(const Mp4Track& track, std::uint64_t mdatPayloadOffset) {
  Bytes stsd;
  putU32(stsd, 1);
  BoxNode entry = track.codec == Mp4Codec::Aac ? mp4aSampleEntry(track) : alacSampleEntry(track);

  const auto table = timeToSampleOf(track);
  Bytes stts;
  putU32(stts, static_cast<std::uint32_t>(table.size()));
  for (const auto& [count, delta] : table) {
    putU32(stts, count);
    putU32(stts, delta);
  }

  const std::size_t packets = track.packets.size();
  // The lower bound of 1 keeps the step below from being zero when there are no packets.
  const std::size_t perChunk = track.samplesPerChunk == 0 ? std::max<std::size_t>(packets, 1) : track.samplesPerChunk;
  std::vector<std::uint64_t> chunkOffsets;
  std::vector<std::uint32_t> chunkSamples;
  std::uint64_t offset = mdatPayloadOffset;
  // Each chunk starts where the previous one ended. With a payload at 100, packets of 50 bytes and
  // two per chunk, the offsets are 100, 200, 300.
  for (std::size_t i = 0; i < packets; i += perChunk) {
    chunkOffsets.push_back(offset);
    const std::size_t end = std::min(packets, i + perChunk);
    chunkSamples.push_back(static_cast<std::uint32_t>(end - i));
    for (std::size_t j = i; j < end; ++j)
      offset += track.packets[j].size();
  }
  // A track without packets still gets one chunk entry, so the chunk tables are not empty.
  if (chunkOffsets.empty()) {
    chunkOffsets.push_back(offset);
    chunkSamples.push_back(1);
  }

  Bytes stsc;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // first chunk, samples per chunk
  // stsc lists a chunk only when its sample count differs from the chunk before, numbering from 1.
  // Ten packets at four per chunk make chunks of 4, 4 and 2, stored as (1, 4) and (3, 2).
  for (std::size_t c = 0; c < chunkSamples.size(); ++c)
    if (runs.empty() || runs.back().second != chunkSamples[c])
      runs.emplace_back(static_cast<std::uint32_t>(c + 1), chunkSamples[c]);
  putU32(stsc, static_cast<std::uint32_t>(runs.size()));
  for (const auto& [first, samples] : runs) {
    putU32(stsc, first);
    putU32(stsc, samples);
    // Sample description index: the one entry in stsd.
    putU32(stsc, 1);
  }

  Bytes stsz;
  // A non-zero common size replaces the per-packet list. It is taken from the first packet, so
  // constantSampleSize needs packets of equal length.
  if (track.constantSampleSize && packets > 0) {
    putU32(stsz, static_cast<std::uint32_t>(track.packets.front().size()));
    putU32(stsz, static_cast<std::uint32_t>(packets));
  } else {
    putU32(stsz, 0);
    putU32(stsz, static_cast<std::uint32_t>(packets));
    for (const Bytes& packet : track.packets)
      putU32(stsz, static_cast<std::uint32_t>(packet.size()));
  }

  Bytes offsets;
  putU32(offsets, static_cast<std::uint32_t>(chunkOffsets.size()));
  // The width depends on the co64 flag and not on the value, so the table has the same size for
  // any offset. The two passes in buildMp4 rely on this.
  for (std::uint64_t value : chunkOffsets) {
    if (track.co64)
      putU64(offsets, value);
    else
      putU32(offsets, static_cast<std::uint32_t>(value));
  }

  return box("stbl", {},
             {fullBox("stsd", 0, 0, stsd, {std::move(entry)}), fullBox("stts", 0, 0, stts), fullBox("stsc", 0, 0, stsc),
              fullBox("stsz", 0, 0, stsz), fullBox(track.co64 ? "co64" : "stco", 0, 0, offsets)});
}

// Nests the text where iTunes keeps its free-form tags: udta/meta/ilst, then an item identified by
// its mean and name boxes.
BoxNode udtaWithSmpb(const std::string& text) {
  Bytes mean;
  putText(mean, "com.apple.iTunes");
  Bytes name;
  putText(name, "iTunSMPB");
  Bytes data;
  // Type 1 marks the value as UTF-8 text; the next field is the locale. They fill the first eight
  // payload bytes, so data is a plain box here.
  putU32(data, 1);
  putU32(data, 0);
  putText(data, text);
  BoxNode item = box("----", {}, {fullBox("mean", 0, 0, mean), fullBox("name", 0, 0, name), box("data", data)});
  Bytes metaHandler = zeros(4);
  putText(metaHandler, "mdir");
  putText(metaHandler, "appl");
  putBytes(metaHandler, zeros(9));
  BoxNode meta = fullBox("meta", 0, 0, {}, {fullBox("hdlr", 0, 0, metaHandler), box("ilst", {}, {item})});
  return box("udta", {}, {meta});
}

} // namespace

Bytes aacAudioSpecificConfig(std::uint32_t sampleRate, unsigned channels) {
  const unsigned index = samplingIndexOf(sampleRate);
  // Packs object type 2 (AAC-LC) in 5 bits, the sampling index in 4 and the channels in 4, leaving
  // three zero bits. For 44100 Hz stereo the index is 4 and the bytes are 12 10.
  const unsigned bits = (2U << 11) | (index << 7) | (channels << 3);
  return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

std::string smpbText(std::uint64_t priming, std::uint64_t padding, std::uint64_t validFrames) {
  char text[160];
  // The text is 116 characters long when the values fit their fields, well inside the buffer.
  // Priming and padding are cut to 32 bits to keep eight digits: 2112 prints as 00000840.
  std::snprintf(text, sizeof text,
                " 00000000 %08X %08X %016llX 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
                static_cast<unsigned>(priming), static_cast<unsigned>(padding),
                static_cast<unsigned long long>(validFrames));
  return text;
}

// A zero override means "derive it", so a test can't ask for a literal zero in these three fields;
// it has to edit the payload for that.
BoxNode mp4aSampleEntry(const Mp4Track& track) {
  const std::uint32_t rate = track.entryRate != 0 ? track.entryRate : derivedEntryRate(track.sampleRate);
  return box("mp4a",
             audioEntryFields(track.entryChannels != 0 ? track.entryChannels : track.channels,
                              track.entrySampleSize != 0 ? track.entrySampleSize : 16, rate),
             {esdsBox(track)});
}

BoxNode alacSampleEntry(const Mp4Track& track) {
  const std::uint32_t rate = track.entryRate != 0 ? track.entryRate : derivedEntryRate(track.sampleRate);
  Bytes config;
  // Frames per packet, which must match the ALAC value in frameLengthOf or durations and decoder
  // config would disagree.
  putU32(config, 4096);
  putU8(config, 0);
  putU8(config, track.alacBitDepth);
  putU8(config, 40);
  putU8(config, 10);
  putU8(config, 14);
  putU8(config, static_cast<std::uint8_t>(track.channels));
  putU16(config, 255);
  putU32(config, 0);
  putU32(config, 0);
  // The full rate is stored here, even when the 16.16 rate of the entry had to be halved.
  putU32(config, track.sampleRate);
  // The config box has the same type as its parent entry, so its path ends in "alac/alac".
  return box("alac",
             audioEntryFields(track.entryChannels != 0 ? track.entryChannels : track.channels,
                              track.entrySampleSize != 0 ? track.entrySampleSize : track.alacBitDepth, rate),
             {fullBox("alac", 0, 0, config)});
}

std::vector<BoxNode> mp4TopLevel(const Mp4Track& track, std::uint64_t mdatPayloadOffset) {
  const std::uint32_t mediaDuration = mediaDurationOf(track);
  // Converts media units to movie units, rounding up so that the movie is not shorter than its
  // sound: 2048 frames at 44100 Hz with timescale 1000 are 46.4 units, stored as 47. sampleRate is
  // the divisor and must not be zero.
  const std::uint64_t movieDuration =
      (static_cast<std::uint64_t>(mediaDuration) * track.movieTimescale + track.sampleRate - 1) / track.sampleRate;
  std::vector<BoxNode> trakChildren{tkhdBox(1, static_cast<std::uint32_t>(movieDuration))};
  if (track.editList) {
    Bytes elst;
    putU32(elst, 1);
    putU32(elst, track.editList->segmentDuration);
    putU32(elst, track.editList->mediaTime);
    // Media rate 1.0, written as whole part and fraction.
    putU16(elst, 1);
    putU16(elst, 0);
    trakChildren.push_back(box("edts", {}, {fullBox("elst", 0, 0, elst)}));
  }
  trakChildren.push_back(box("mdia", {},
                             {mdhdBox(track.sampleRate, mediaDuration), hdlrBox("soun"),
                              box("minf", {}, {smhdBox(), dinfBox(), stblBox(track, mdatPayloadOffset)})}));
  std::vector<BoxNode> moovChildren{mvhdBox(track.movieTimescale, static_cast<std::uint32_t>(movieDuration)),
                                    box("trak", {}, std::move(trakChildren))};
  if (track.smpb)
    moovChildren.push_back(udtaWithSmpb(*track.smpb));
  Bytes media;
  for (const Bytes& packet : track.packets)
    putBytes(media, packet);
  BoxNode ftyp = box("ftyp", ftypPayload());
  BoxNode moov = box("moov", {}, std::move(moovChildren));
  BoxNode mdat = box("mdat", std::move(media));
  // Only the order changes here. The chunk offsets already come from mdatPayloadOffset, which the
  // caller has to supply for the chosen order.
  if (track.mdatFirst)
    return {std::move(ftyp), std::move(mdat), std::move(moov)};
  return {std::move(ftyp), std::move(moov), std::move(mdat)};
}

// The chunk offsets in moov depend on where mdat lands, which in turn can depend on the size of
// moov. The first pass uses offset 0 just to measure, the second writes the real position. edit
// therefore runs twice on fresh trees and must make the same size changes both times; anything it
// captures and counts is counted twice.
Mp4File buildMp4(const Mp4Track& track, const BoxEdit& edit) {
  const auto layout = [&](std::uint64_t mdatPayloadOffset) {
    std::vector<BoxNode> top = mp4TopLevel(track, mdatPayloadOffset);
    if (edit)
      edit(top);
    return top;
  };
  const auto locate = [](const std::vector<BoxNode>& top, Mp4File& file) {
    std::uint64_t at = 0;
    for (const BoxNode& node : top) {
      if (node.type == "mdat") {
        // Positions are taken from the first mdat. If the edit removed it, both fields keep their
        // previous value.
        file.mdatPayload = at + (node.largeSize ? 16 : 8);
        file.mdatEnd = at + node.size();
        return;
      }
      at += node.size();
    }
  };
  Mp4File file;
  locate(layout(0), file);
  std::vector<BoxNode> top = layout(file.mdatPayload);
  locate(top, file);
  file.bytes = serialize(top);
  return file;
}

namespace {

// The sample tables are present but hold no entries, because the samples are described in the moof
// boxes. mvex with trex marks the movie as fragmented and gives the defaults for durations or
// sizes that a trun leaves out.
BoxNode fragmentedMoov(const FragmentedMp4Track& track, std::uint32_t mediaDuration, std::uint32_t movieDuration,
                       std::uint32_t trackDuration) {
  Mp4Track entryTrack;
  entryTrack.sampleRate = track.sampleRate;
  entryTrack.channels = track.channels;
  Bytes stsd;
  putU32(stsd, 1);
  BoxNode stbl =
      box("stbl", {},
          {fullBox("stsd", 0, 0, stsd, {mp4aSampleEntry(entryTrack)}), fullBox("stts", 0, 0, zeros(4)),
           fullBox("stsc", 0, 0, zeros(4)), fullBox("stsz", 0, 0, zeros(8)), fullBox("stco", 0, 0, zeros(4))});
  Bytes trex;
  putU32(trex, track.trackId);
  putU32(trex, 1);
  putU32(trex, track.defaultSampleDuration);
  putU32(trex, track.defaultSampleSize);
  putU32(trex, 0);
  return box(
      "moov", {},
      {mvhdBox(track.movieTimescale, movieDuration),
       box("trak", {},
           {tkhdBox(track.trackId, trackDuration), box("mdia", {},
                                                       {mdhdBox(track.sampleRate, mediaDuration), hdlrBox("soun"),
                                                        box("minf", {}, {smhdBox(), dinfBox(), std::move(stbl)})})}),
       box("mvex", {}, {fullBox("trex", 0, 0, trex)})});
}

// Overwrites the data offset in place, so no box size changes. It sits at payload index 8, after
// version and flags (4 bytes) and the sample count (4 bytes). A moof whose trun was removed or
// shortened is left alone.
void putTrunDataOffset(BoxNode& moof, std::uint32_t value) {
  BoxNode* trun = moof.find("traf/trun");
  if (trun == nullptr || trun->payload.size() < 12)
    return;
  for (int i = 0; i < 4; ++i)
    trun->payload[8 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace

Bytes buildFragmentedMp4(const FragmentedMp4Track& track, const BoxEdit& edit, const BoxEdit& afterLayout) {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> fragmentFrames;
  for (const Mp4Fragment& fragment : track.fragments) {
    std::uint64_t frames = 0;
    for (std::size_t i = 0; i < fragment.packets.size(); ++i)
      frames += fragment.durations.empty() ? 1024 : fragment.durations[i];
    fragmentFrames.push_back(frames);
    total += frames;
  }
  const std::uint32_t mediaDuration = track.mediaDuration.value_or(static_cast<std::uint32_t>(total));
  // Fragmented movies state durations only when they are exact in movie units.
  const std::uint64_t scaled = total * track.movieTimescale;
  // Three 1024-frame packets at 48000 Hz with timescale 1000 are exactly 64 units; a single packet
  // would be 21.33, so 0 is stored.
  const std::uint32_t movieDuration = track.movieDuration.value_or(
      scaled % track.sampleRate == 0 ? static_cast<std::uint32_t>(scaled / track.sampleRate) : 0);
  const std::uint32_t trackDuration = track.trackDuration.value_or(movieDuration);

  std::vector<BoxNode> top{box("ftyp", ftypPayload()),
                           fragmentedMoov(track, mediaDuration, movieDuration, trackDuration)};
  if (track.segmentIndex) {
    Bytes sidx;
    putU32(sidx, track.trackId);
    putU32(sidx, track.sampleRate);
    putU32(sidx, 0);
    putU32(sidx, 0);
    putU16(sidx, 0);
    putU16(sidx, static_cast<std::uint16_t>(track.fragments.size()));
    // One 12-byte reference per fragment. The size is left at 0 until the boxes are final;
    // 0x90000000 says that the fragment starts with a type 1 access point.
    for (std::uint64_t frames : fragmentFrames) {
      putU32(sidx, 0);
      putU32(sidx, static_cast<std::uint32_t>(frames));
      putU32(sidx, 0x90000000U);
    }
    top.push_back(fullBox("sidx", 0, 0, sidx));
  }
  std::uint64_t decodeTime = 0;
  for (std::size_t f = 0; f < track.fragments.size(); ++f) {
    const Mp4Fragment& fragment = track.fragments[f];
    Bytes mfhd;
    putU32(mfhd, static_cast<std::uint32_t>(f + 1));
    Bytes tfhd;
    putU32(tfhd, track.trackId);
    Bytes tfdt;
    // The decode time is the sum of the frames in earlier fragments: after one fragment of two
    // default packets it is 2048. Version 1 of tfdt widens it to 64 bits.
    if (track.tfdtVersion1)
      putU64(tfdt, decodeTime);
    else
      putU32(tfdt, static_cast<std::uint32_t>(decodeTime));
    // The flags must name exactly the fields written below: data offset, then per-sample duration
    // and size. With everything on they are 0x301.
    std::uint32_t trunFlags = 0x000001;
    if (track.sampleDurations)
      trunFlags |= 0x000100;
    if (track.sampleSizes)
      trunFlags |= 0x000200;
    Bytes trun;
    putU32(trun, static_cast<std::uint32_t>(fragment.packets.size()));
    // Placeholder for the data offset, filled in by putTrunDataOffset.
    putU32(trun, 0);
    Bytes media;
    for (std::size_t i = 0; i < fragment.packets.size(); ++i) {
      if (track.sampleDurations)
        putU32(trun, fragment.durations.empty() ? 1024 : fragment.durations[i]);
      if (track.sampleSizes)
        putU32(trun, static_cast<std::uint32_t>(fragment.packets[i].size()));
      putBytes(media, fragment.packets[i]);
    }
    top.push_back(box("moof", {},
                      {fullBox("mfhd", 0, 0, mfhd),
                       box("traf", {},
                           {fullBox("tfhd", 0, 0x020000, tfhd), fullBox("tfdt", track.tfdtVersion1 ? 1 : 0, 0, tfdt),
                            fullBox("trun", 0, trunFlags, trun)})}));
    top.push_back(box("mdat", std::move(media)));
    decodeTime += fragmentFrames[f];
  }
  if (edit)
    edit(top);

  // Data offsets and the segment index follow the final sizes.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fragmentBytes; // moof start, size with its mdat
  std::uint64_t at = 0;
  BoxNode* sidx = nullptr;
  for (std::size_t i = 0; i < top.size(); ++i) {
    if (top[i].type == "sidx")
      sidx = &top[i];
    // Only a moof directly followed by its mdat counts as a fragment; if an edit puts a box
    // between them, the placeholder offset and the index entry are not updated.
    if (top[i].type == "moof" && i + 1 < top.size() && top[i + 1].type == "mdat") {
      // The media starts after the whole moof and the header of the mdat.
      putTrunDataOffset(top[i], static_cast<std::uint32_t>(top[i].size() + (top[i + 1].largeSize ? 16 : 8)));
      fragmentBytes.emplace_back(at, top[i].size() + top[i + 1].size());
    }
    at += top[i].size();
  }
  if (sidx != nullptr && sidx->payload.size() >= 24) {
    // References begin at payload index 24, after the fixed sidx fields. The bound stops early if
    // an edit shortened the table.
    for (std::size_t r = 0; r < fragmentBytes.size() && 24 + 12 * r + 4 <= sidx->payload.size(); ++r) {
      // The top bit is the reference type and stays 0, meaning media rather than another index.
      const auto size = static_cast<std::uint32_t>(fragmentBytes[r].second & 0x7FFFFFFF);
      for (int b = 0; b < 4; ++b)
        sidx->payload[24 + 12 * r + b] = static_cast<std::uint8_t>(size >> (24 - 8 * b));
    }
  }
  // Nothing is recomputed after this call except the box headers, so changes to offsets or index
  // entries reach the file as made.
  if (afterLayout)
    afterLayout(top);
  return serialize(top);
}

// Packs the 7-byte header without a checksum. Fields cross byte borders: the channel configuration
// is split 1 + 2 bits, and the 13-bit frame length 2 + 8 + 3. A 100-byte payload gives length 107,
// whose parts are 0, 13 and 3. An explicit frameLength is written as given, even when it doesn't
// match the payload.
Bytes adtsFrame(const AdtsFrame& frame) {
  const std::uint32_t length = frame.frameLength.value_or(static_cast<std::uint32_t>(7 + frame.payload.size()));
  Bytes out;
  putU8(out, 0xFF);
  putU8(out, frame.byte1);
  putU8(out, static_cast<std::uint8_t>((frame.profile << 6) | ((frame.samplingIndex & 0x0F) << 2) |
                                       ((frame.channelConfiguration >> 2) & 1)));
  putU8(out, static_cast<std::uint8_t>(((frame.channelConfiguration & 3) << 6) | ((length >> 11) & 3)));
  putU8(out, static_cast<std::uint8_t>((length >> 3) & 0xFF));
  // The low five bits here and the upper six of the next byte form the buffer fullness field, all
  // ones.
  putU8(out, static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F));
  putU8(out, static_cast<std::uint8_t>(0xFC | (frame.rawBlocks & 3)));
  putBytes(out, frame.payload);
  return out;
}

Bytes adtsStream(std::size_t frames, std::uint8_t samplingIndex, std::uint8_t channelConfiguration,
                 std::size_t payloadBytes) {
  Bytes out;
  // The payloads are filler and not decodable AAC; only the headers carry meaning.
  const std::vector<Bytes> payloads = fillerPackets(frames, payloadBytes);
  for (const Bytes& payload : payloads) {
    AdtsFrame frame;
    frame.samplingIndex = samplingIndex;
    frame.channelConfiguration = channelConfiguration;
    frame.payload = payload;
    putBytes(out, adtsFrame(frame));
  }
  return out;
}

} // namespace sorvane::test
