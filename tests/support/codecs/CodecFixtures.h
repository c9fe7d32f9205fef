#pragma once

#include "tests/support/Mp4Writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::test {

// Compressed-audio fixtures made with the real encoders: libopus in our own
// Ogg pages, libvorbisenc with libogg, and libavcodec's aac and alac
// encoders muxed by the MP4 and ADTS writers. Linked only by the decoding
// tests, benchmarks and nothing in the product.

// ---- Ogg pages, written by hand so that tests can break them.
struct OggPage {
  std::uint8_t type = 0; // 1 continued, 2 beginning, 4 end of stream
  std::uint64_t granule = 0;
  std::uint32_t serial = 0x534F5256;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> lacing;
  Bytes body;
};

std::uint32_t oggCrc(const std::uint8_t* bytes, std::size_t size);
// Appends a whole packet to the page (lacing values and body).
void addPacket(OggPage& page, const Bytes& packet);
// The page with its CRC; `breakCrc` flips one bit of the stored CRC.
Bytes oggPageBytes(const OggPage& page, bool breakCrc = false);
Bytes joinOggPages(const std::vector<OggPage>& pages);

// ---- Opus
struct OpusStream {
  unsigned channels = 2;
  unsigned preSkip = 0;
  std::uint64_t frames = 0; // input frames the stream should decode to
  std::vector<Bytes> packets;
  unsigned packetFrames = 960;
};
OpusStream encodeOpus(const std::vector<float>& interleaved, unsigned channels, int bitrate = 128000);
Bytes opusHead(unsigned channels, unsigned preSkip, std::uint32_t inputRate = 48000, std::int16_t gainQ8 = 0);
Bytes opusTags(const std::vector<std::string>& comments, const std::string& vendor = "sorvane fixture");

struct OggOpusOptions {
  std::size_t packetsPerPage = 8;
  std::vector<std::string> comments;
  std::uint32_t inputRate = 48000;
};
// Header pages, then audio pages with exact granules and the end-of-stream
// flag on the last; renumbered from 0.
std::vector<OggPage> oggOpusPages(const OpusStream& stream, const OggOpusOptions& options = {});
Bytes encodeOggOpus(const std::vector<float>& interleaved, unsigned channels);

// ---- Vorbis
Bytes encodeOggVorbis(const std::vector<float>& interleaved, unsigned channels, long sampleRate, float quality = 0.6f);
// A silent stream of exactly `frames` frames, cheap to make at any length:
// the encoder's steady packet of silence repeated.
Bytes longSilentOggVorbis(unsigned channels, long sampleRate, std::uint64_t frames);

// ---- libavcodec
struct EncodedPackets {
  std::vector<Bytes> packets;
  std::vector<std::uint32_t> frames; // decoded frames of each packet
  Bytes extradata;
  unsigned priming = 0;
};
EncodedPackets encodeAac(const std::vector<float>& interleaved, unsigned channels, unsigned sampleRate,
                         std::uint64_t keepFrames, int bitrate = 160000);
// `interleaved` holds signed values of `bits` (16 or 24) bits.
EncodedPackets encodeAlac(const std::vector<std::int32_t>& interleaved, unsigned channels, unsigned sampleRate,
                          unsigned bits);

// An M4A with one AAC-LC track whose gapless tag trims the priming and the
// padding to `frames`.
Bytes aacMp4(const EncodedPackets& encoded, unsigned channels, unsigned sampleRate, std::uint64_t frames);
Bytes alacMp4(const EncodedPackets& encoded, unsigned channels, unsigned sampleRate, unsigned bits);
// The packets behind ADTS headers.
Bytes aacAdts(const EncodedPackets& encoded, unsigned channels, unsigned sampleRate);

// The same packets decoded by libavcodec directly, every frame kept.
std::vector<float> referenceDecode(bool alac, const EncodedPackets& encoded, unsigned channels, unsigned sampleRate);

} // namespace sorvane::test

namespace sorvane::test {

// MP3 made by the `ffmpeg` command (libmp3lame) from a 16-bit WAV in
// `folder`; no ID3 tag is written. Empty when the command is missing.
Bytes encodeMp3WithFfmpeg(const std::vector<float>& interleaved, unsigned channels, unsigned sampleRate,
                          const std::string& folder);

} // namespace sorvane::test
