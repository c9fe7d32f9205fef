#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Tempo readers of the tag formats that are not RIFF or FORM chunks: ID3v2,
// Ogg Vorbis and Opus comments, FLAC VORBIS_COMMENT blocks, CAF "info" chunks
// and the MP4 "tmpo" item. Every walk is bounded; malformed input gives no
// tempo, never an error.
namespace sorvane::prototype {

// Boxes one MP4 file may cost in all.
inline constexpr std::uint32_t mp4TempoBoxBudget = 4096;

// The first valid TBPM (TBP in version 2) of an ID3v2.2, 2.3 or 2.4 tag at
// the start of the bytes.
std::optional<double> readId3Tempo(std::span<const std::uint8_t> bytes) noexcept;

// The body of an ID3 text frame of 2 to 128 bytes: Latin-1 or UTF-8, or
// UTF-16 of ASCII code units.
std::optional<double> readId3TextNumber(std::span<const std::uint8_t> body) noexcept;

// Big-endian 7-bit groups; nothing when a byte has its top bit set or the
// value would not fit (more than 9 bytes).
std::optional<std::uint64_t> readSynchsafeInteger(std::span<const std::uint8_t> bytes) noexcept;

// The comment packet of an Ogg Vorbis or Opus stream, which must be the first
// or second packet of the first page's stream. Copies at most one packet of
// 1 MiB.
std::optional<double> readOggCommentTempo(std::span<const std::uint8_t> image);

// A Vorbis comment list after its packet signature: the first valid
// "BPM=" or "TEMPO=" comment.
std::optional<double> tempoFromCommentField(std::span<const std::uint8_t> list) noexcept;

// A CAF "info" chunk body: a "BPM" or "TEMPO" key among its string pairs,
// which must cover the chunk exactly.
std::optional<double> readCafInfoTempo(std::span<const std::uint8_t> body) noexcept;

// The "tmpo" item under moov/udta/meta/ilst, at most 6 levels deep; every box
// visited at any level is spent from `boxBudget`.
std::optional<double> readMp4Tempo(std::span<const std::uint8_t> range, std::uint32_t& boxBudget, int depth,
                                   bool insideTmpo) noexcept;

namespace tempo_tags_detail {

// The metadata blocks of an image that starts with "fLaC".
std::optional<double> readFlacBlockTempo(std::span<const std::uint8_t> image) noexcept;

// The chunks of an image that starts with "caff".
std::optional<double> readCafChunkTempo(std::span<const std::uint8_t> image) noexcept;

} // namespace tempo_tags_detail

} // namespace sorvane::prototype
