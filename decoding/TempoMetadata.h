#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Tempo statements of sample files, read without trusting them: every reader
// is bounded, every number goes through parseTempoNumber, and a source that
// states two different tempos gives none. A tempo is finite, above 0 and at
// most 1000 BPM; callers narrow the range themselves. Nothing here throws
// for bad input.
namespace sorvane::prototype {

// Two tempos of one source agree when they differ by at most this much.
inline constexpr double tempoAgreementBpm = 0.0001;
// iXML and ResU chunks of one RIFF/FORM walk share this many bytes.
inline constexpr std::uint64_t tempoTextBudgetBytes = 1048576;

struct TempoTextBudget {
  std::uint64_t remainingBytes = tempoTextBudgetBytes;
};

std::optional<double> validTempo(double bpm) noexcept;

// Digits with at most one point, 1 to 32 bytes once NUL, tab, LF, CR and
// space are trimmed from both ends.
std::optional<double> parseTempoNumber(std::span<const std::uint8_t> text) noexcept;
std::optional<double> parseTempoNumber(std::string_view text) noexcept;

// A number next to the letters BPM in a file name or label ("Kick 128bpm",
// "BPM-174 break"); absent when two such numbers disagree.
std::optional<double> tempoFromText(std::span<const std::uint8_t> text) noexcept;
std::optional<double> tempoFromText(std::string_view text) noexcept;

// The tempo stated by the file whose image this is, by its first bytes: ID3,
// Ogg, RIFF WAVE, FORM AIFF/AIFC, CAF, FLAC or MP4.
std::optional<double> readTempoMetadata(std::span<const std::uint8_t> image);

// One RIFF (isWave) or FORM chunk: acid, ID3, LIST, ResU and iXML.
std::optional<double> readChunkTempo(std::string_view identifier, std::span<const std::uint8_t> body, bool isWave,
                                     TempoTextBudget& budget);

// INFO "IBPM" entries or adtl "labl" texts of a LIST body.
std::optional<double> readListTempo(std::span<const std::uint8_t> body) noexcept;

// A cue label: "Tempo: 120", "BPM=98 BPM", or a name with BPM in it.
std::optional<double> tempoFromLabel(std::span<const std::uint8_t> label) noexcept;

// ASWG tempo elements of an iXML document; the body size is taken from the
// budget.
std::optional<double> readIxmlTempo(std::span<const std::uint8_t> body, TempoTextBudget& budget);

// A zlib-compressed JSON tempo map; only a constant map gives a tempo. The
// inflated size is taken from the budget when there is one.
std::optional<double> readResUTempo(std::span<const std::uint8_t> body, TempoTextBudget* budget);

// What an AIFF walk learns from its COMM and basc chunks.
struct AiffTempoFacts {
  bool commSeen = false;
  std::uint32_t sampleFrames = 0;
  double sampleRate = 0.0;
  bool bascSeen = false;
  std::uint32_t beats = 0;
  bool invalid = false;

  // beats × 60 × rate / frames once both chunks were read cleanly.
  std::optional<double> tempo() const noexcept;
};

void readAiffTempo(std::string_view identifier, std::span<const std::uint8_t> body, AiffTempoFacts& facts) noexcept;

} // namespace sorvane::prototype
