#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvane::test {

// FLAC files made with libFLAC's own encoder, and byte surgery on their
// metadata blocks for the malformed cases.

struct FlacEncodeOptions {
  unsigned blockSize = 4096;
  unsigned compressionLevel = 5;
  // Extra metadata written by the encoder after STREAMINFO.
  unsigned paddingBytes = 0;           // a PADDING block when not 0
  bool picture = false;                // a small PNG-typed PICTURE block
  std::vector<std::string> comments{}; // a VORBIS_COMMENT block when not empty ("KEY=value")
};

// Encodes interleaved signed N-bit values (8 to 32 bits).
std::vector<std::uint8_t> encodeFlac(std::span<const std::int32_t> interleaved, unsigned channels, unsigned bits,
                                     unsigned sampleRate, const FlacEncodeOptions& options = {});

struct FlacBlock {
  unsigned type = 0;
  std::vector<std::uint8_t> body;
};

// A FLAC file split into its metadata blocks and its audio frame bytes.
struct FlacParts {
  std::vector<FlacBlock> blocks;
  std::vector<std::uint8_t> frames;
};

FlacParts splitFlac(std::span<const std::uint8_t> file);
// Joins the parts again; only the final block gets the last-block flag.
std::vector<std::uint8_t> joinFlac(const FlacParts& parts);

// STREAMINFO body fields, patched in place (body offsets of the format).
void setStreamInfoBlockSizes(std::vector<std::uint8_t>& streamInfoBody, unsigned minimum, unsigned maximum);
void setStreamInfoTotalSamples(std::vector<std::uint8_t>& streamInfoBody, std::uint64_t total);
void setStreamInfoChannels(std::vector<std::uint8_t>& streamInfoBody, unsigned channels);
void setStreamInfoSampleRate(std::vector<std::uint8_t>& streamInfoBody, unsigned rate);

} // namespace sorvane::test

namespace sorvane::test {

// A FLAC file built by hand, frame by frame: sample-numbered frames with
// verbatim 16-bit subframes of the given block sizes, a STREAMINFO with the
// given block size range, unknown frame sizes and no MD5. For frame layouts
// no encoder writes (a short frame in the middle, wrong numbering).
struct HandFlacFrame {
  unsigned blockSize = 0;
  std::optional<std::uint64_t> firstSample{}; // default: the samples before it
};

std::vector<std::uint8_t> handBuiltFlac(std::span<const std::int32_t> interleaved, unsigned channels,
                                        unsigned sampleRate, const std::vector<HandFlacFrame>& frames,
                                        unsigned minBlockSize, unsigned maxBlockSize);

} // namespace sorvane::test
