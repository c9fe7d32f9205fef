#pragma once

#include <cstdint>
#include <vector>

namespace sorvane::prototype {

enum class RestrictedContainer : std::uint32_t { Adts = 0, Mp4 = 1, Caf = 2, AiffC = 3 };
enum class RestrictedCodec : std::uint32_t { Aac = 0, Alac = 1, Pcm = 2 };
enum class RestrictedTrimSource : std::int32_t { None = 0, MediaDuration = 1, EditList = 2, Smpb = 3 };

// One coded packet of the track, located in the file.
struct RestrictedPacket {
  std::uint64_t offset = 0; // absolute byte offset in the file
  std::uint64_t size = 0;   // 1 to 65536 bytes
  std::uint32_t frames = 0; // frames the decoder emits for it
};

// The closed description of the one audio track of an ADTS, MP4, CAF or
// AIFF-C file. The parsers hand out only fully qualified records.
struct RestrictedTrack {
  RestrictedContainer container = RestrictedContainer::Adts;
  RestrictedCodec codec = RestrictedCodec::Aac;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;         // valid output frames after the trims
  std::uint64_t codedFrames = 0;    // what the decoder emits
  std::uint64_t declaredFrames = 0; // the duration the container declares
  std::uint64_t primingFrames = 0;  // leading decoded frames to drop
  std::uint8_t sourceBits = 0;
  RestrictedTrimSource trimSource = RestrictedTrimSource::None;
  std::vector<RestrictedPacket> packets;
  std::vector<std::uint8_t> codecConfig;

  // Linear PCM layout of CAF and AIFF-C files.
  std::uint32_t sampleKind = 0; // 0 signed integer, 1 32-bit float
  std::uint32_t byteOrder = 0;  // 1 big-endian, 0 little-endian
  std::uint8_t validBits = 0;
  std::uint8_t storageBytes = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataBytes = 0;
  bool hasPcmLayout = false;
};

// One entry of an MP4 box listing; offsets are relative to the listed span.
struct Mp4Box {
  std::uint64_t start = 0;   // the box header
  std::uint64_t payload = 0; // the first payload byte
  std::uint64_t end = 0;     // one past the box
  std::uint32_t type = 0;    // four characters as a big-endian u32
};

inline constexpr std::uint32_t restrictedPacketLimit = 0x40000;
inline constexpr std::uint64_t restrictedPacketBytesLimit = 65536;
inline constexpr std::uint32_t restrictedBoxLimit = 4096;
inline constexpr std::uint64_t restrictedMetadataBudget = 8388608;
inline constexpr std::uint64_t restrictedFileBytesLimit = 4294967296ULL;
inline constexpr std::uint64_t restrictedDecodedSampleLimit = 1073741824ULL;

} // namespace sorvane::prototype
