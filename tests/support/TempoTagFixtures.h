#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Byte builders for the metadata structures that state a tempo: RIFF and
// FORM chunks, ID3v2 tags, Ogg pages, Vorbis comments, FLAC blocks, CAF
// chunks and MP4 boxes. They build exactly what they are told, malformed
// sizes included, so tests can cut or bend them.
namespace sorvane::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);
Bytes joined(std::initializer_list<Bytes> parts);
Bytes joined(const std::vector<Bytes>& parts);

void appendU16be(Bytes& out, std::uint16_t v);
void appendU24be(Bytes& out, std::uint32_t v);
void appendU32be(Bytes& out, std::uint32_t v);
void appendU64be(Bytes& out, std::uint64_t v);
void appendU32le(Bytes& out, std::uint32_t v);
void appendFloatLe(Bytes& out, float v);
void appendText(Bytes& out, std::string_view text);

// RIFF: little-endian size, pad byte after an odd body.
Bytes riffChunk(std::string_view id, const Bytes& body);
// "RIFF", size, "WAVE", then the chunks as given.
Bytes waveImage(const std::vector<Bytes>& chunks);
// An "acid" body of 24 bytes whose tempo field holds bpm.
Bytes acidBody(float bpm);
// A LIST body of the given type with sub-chunks (id, bytes).
Bytes listBody(std::string_view type, const std::vector<std::pair<std::string, Bytes>>& entries);

// FORM: big-endian size, pad byte after an odd body.
Bytes formChunk(std::string_view id, const Bytes& body);
Bytes aiffImage(const std::vector<Bytes>& chunks, std::string_view formType = "AIFF");
// A COMM body: channels, frames, sample size and an 80-bit rate.
Bytes commBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize, std::uint32_t rate);
// An 84-byte "basc" body with the beat count and the loop type at 16.
Bytes bascBody(std::uint32_t beats, std::uint16_t loopType);

// ID3v2: a frame of the version's header form, and a tag around frames.
Bytes id3Frame(int version, std::string_view id, const Bytes& body, std::uint8_t formatFlags = 0);
Bytes id3Tag(int version, const std::vector<Bytes>& frames, std::uint8_t flags = 0, const Bytes& extendedHeader = {});
Bytes synchsafe32(std::uint32_t v);

// A Vorbis comment list: vendor, count, length-prefixed comments.
Bytes vorbisComments(std::string_view vendor, const std::vector<std::string>& comments);
// One Ogg page per packet (lacing values as needed), with the page serials
// given or all the first one.
Bytes oggStream(const std::vector<Bytes>& packets, std::uint32_t serial = 0x1234,
                const std::vector<std::uint32_t>& pageSerials = {});

// "fLaC" and metadata blocks (type, body); the last one carries the flag.
Bytes flacImage(const std::vector<std::pair<std::uint8_t, Bytes>>& blocks);

// "caff", version 1, flags 0, then chunks (type, body) with 64-bit sizes.
Bytes cafImage(const std::vector<std::pair<std::string, Bytes>>& chunks);
// An "info" body: entry count and NUL-terminated key and value strings.
Bytes cafInfoBody(const std::vector<std::pair<std::string, std::string>>& entries);

// An MP4 box with a 32-bit size.
Bytes mp4Box(std::string_view type, const Bytes& payload);
// A "data" box of a 16-bit integer item.
Bytes mp4IntegerData(std::uint16_t value, std::uint32_t typeIndicator = 21);
// ftyp, then moov/udta/meta/ilst/tmpo/data.
Bytes mp4WithTempo(std::uint16_t bpm);

} // namespace sorvane::test
