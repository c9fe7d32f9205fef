#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::test {

// Byte builders for ISO base media (MP4, M4A, fragmented MP4) and ADTS files.
// Tests build a default tree, change the boxes they care about and write it.

using Bytes = std::vector<std::uint8_t>;

void putU8(Bytes& out, std::uint8_t value);
void putU16(Bytes& out, std::uint16_t value);
void putU24(Bytes& out, std::uint32_t value);
void putU32(Bytes& out, std::uint32_t value);
void putU64(Bytes& out, std::uint64_t value);
void putText(Bytes& out, std::string_view text);
void putBytes(Bytes& out, const Bytes& bytes);

// One box: its payload bytes come before its children.
struct BoxNode {
  std::string type; // four characters
  Bytes payload;
  std::vector<BoxNode> children;
  bool largeSize = false; // 16-byte header with a u64 size

  std::uint64_t size() const;
  Bytes bytes() const;
  // The descendant at a path such as "trak/mdia/mdhd"; nullptr when absent.
  BoxNode* find(std::string_view path);
  // As find, but a missing box fails the test with an exception.
  BoxNode& at(std::string_view path);
  // Removes every direct child of that type.
  void remove(std::string_view childType);
};

BoxNode box(std::string type, Bytes payload = {}, std::vector<BoxNode> children = {});
// A full box: version, 24 flag bits, then the body.
BoxNode fullBox(std::string type, std::uint8_t version, std::uint32_t flags, const Bytes& body = {},
                std::vector<BoxNode> children = {});
Bytes serialize(const std::vector<BoxNode>& boxes);
// The top-level box of that type; nullptr when absent.
BoxNode* findTop(std::vector<BoxNode>& boxes, std::string_view type);

// `count` packets of `size` bytes with a deterministic filler.
std::vector<Bytes> fillerPackets(std::size_t count, std::size_t size);

// The 2-byte AAC-LC AudioSpecificConfig of a rate (from the 13-entry table) and channels.
Bytes aacAudioSpecificConfig(std::uint32_t sampleRate, unsigned channels);
// The iTunes gapless text: twelve fields, fields 2 to 4 holding the values.
std::string smpbText(std::uint64_t priming, std::uint64_t padding, std::uint64_t validFrames);

enum class Mp4Codec { Aac, Alac };

// A non-fragmented file with one sound track and one `mdat`.
struct Mp4Track {
  Mp4Codec codec = Mp4Codec::Aac;
  std::uint32_t sampleRate = 44100; // the media timescale
  std::uint16_t channels = 2;
  std::uint8_t alacBitDepth = 16;
  std::uint32_t movieTimescale = 1000;
  std::vector<Bytes> packets;
  // (count, delta) entries; empty: every packet 1024 (AAC) or 4096 (ALAC) frames.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> timeToSample;
  std::optional<std::uint32_t> mediaDuration; // empty: the sum of the time-to-sample table
  std::uint32_t samplesPerChunk = 0;          // 0: one chunk holds every packet
  bool constantSampleSize = false;            // one stsz size for all packets
  bool co64 = false;
  bool mdatFirst = false;
  struct EditList {
    std::uint32_t segmentDuration = 0; // movie timescale
    std::uint32_t mediaTime = 0;       // media timescale
  };
  std::optional<EditList> editList;
  std::optional<std::string> smpb; // the gapless tag's text
  Bytes audioSpecificConfig;       // empty: aacAudioSpecificConfig of rate and channels
  bool slConfig = true;            // an SLConfigDescriptor ends the ES descriptor
  bool longDescriptorLengths = false;
  std::uint32_t entryRate = 0;       // 16.16; 0: derived from the media timescale
  std::uint16_t entrySampleSize = 0; // 0: 16
  std::uint16_t entryChannels = 0;   // 0: channels
};

struct Mp4File {
  Bytes bytes;
  std::uint64_t mdatPayload = 0;
  std::uint64_t mdatEnd = 0;
};

using BoxEdit = std::function<void(std::vector<BoxNode>& topLevel)>;

std::vector<BoxNode> mp4TopLevel(const Mp4Track& track, std::uint64_t mdatPayloadOffset);
// Builds the tree, applies `edit`, lays the chunk offsets out to the final `mdat`.
Mp4File buildMp4(const Mp4Track& track, const BoxEdit& edit = {});

// Sample entries on their own, for fragmented files and direct tests.
BoxNode mp4aSampleEntry(const Mp4Track& track);
BoxNode alacSampleEntry(const Mp4Track& track);

struct Mp4Fragment {
  std::vector<Bytes> packets;
  std::vector<std::uint32_t> durations; // empty: 1024 each
};

// A fragmented AAC-LC file: ftyp, moov, optional sidx, moof/mdat pairs.
struct FragmentedMp4Track {
  std::uint32_t sampleRate = 44100;
  std::uint16_t channels = 2;
  std::uint32_t trackId = 1;
  std::uint32_t movieTimescale = 1000;
  std::vector<Mp4Fragment> fragments;
  bool segmentIndex = false;
  bool tfdtVersion1 = false;
  bool sampleDurations = true; // trun carries durations, else the trex default
  bool sampleSizes = true;     // trun carries sizes, else the trex default
  std::uint32_t defaultSampleDuration = 1024;
  std::uint32_t defaultSampleSize = 0;
  std::optional<std::uint32_t> mediaDuration; // empty: the fragments' total
  std::optional<std::uint32_t> movieDuration; // empty: the total in movie units when exact, else 0
  std::optional<std::uint32_t> trackDuration; // empty: as the movie duration
};

// `edit` runs on the tree; the trun data offsets and the sidx references are
// then set from the final sizes, and `afterLayout` may break them on purpose.
Bytes buildFragmentedMp4(const FragmentedMp4Track& track, const BoxEdit& edit = {}, const BoxEdit& afterLayout = {});

// One ADTS frame: header fields as written, then the payload.
struct AdtsFrame {
  std::uint8_t byte1 = 0xF1; // sync low bits, MPEG-4, layer 0, no CRC
  std::uint8_t profile = 1;  // object type minus one (1 = AAC-LC)
  std::uint8_t samplingIndex = 4;
  std::uint8_t channelConfiguration = 2;
  std::uint8_t rawBlocks = 0; // raw data blocks minus one
  Bytes payload;
  std::optional<std::uint32_t> frameLength; // empty: 7 + payload size
};
Bytes adtsFrame(const AdtsFrame& frame);
Bytes adtsStream(std::size_t frames, std::uint8_t samplingIndex, std::uint8_t channelConfiguration,
                 std::size_t payloadBytes);

} // namespace sorvane::test
