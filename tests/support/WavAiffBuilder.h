#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvane::test {

// Byte builders for WAV (RIFF/WAVE) and AIFF (FORM/AIFF) files, well-formed
// or deliberately broken, chunk by chunk.
class ChunkFileBuilder {
public:
  enum class Kind { wave, aiff };

  explicit ChunkFileBuilder(Kind kind) : kind_(kind) {}

  // Appends a chunk; odd bodies get a zero pad byte unless `pad` is false.
  ChunkFileBuilder& chunk(const std::string& id, std::vector<std::uint8_t> body, bool pad = true);
  // Bytes appended after the last chunk, outside any chunk.
  ChunkFileBuilder& trailing(std::vector<std::uint8_t> bytes);
  // Replaces the container size field (default: file length - 8).
  ChunkFileBuilder& declaredSize(std::uint32_t size);
  // Replaces the form type ("WAVE" or "AIFF" by default).
  ChunkFileBuilder& formType(const std::string& type);

  std::vector<std::uint8_t> bytes() const;

private:
  Kind kind_;
  std::vector<std::uint8_t> body_;
  std::optional<std::uint32_t> declared_;
  std::optional<std::string> formType_;
};

void putLe16(std::vector<std::uint8_t>& out, std::uint32_t value);
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value);
void putBe16(std::vector<std::uint8_t>& out, std::uint32_t value);
void putBe32(std::vector<std::uint8_t>& out, std::uint32_t value);

// A "fmt " body of 16 bytes (or 18 with a zero-or-given extension size).
std::vector<std::uint8_t> waveFormatBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                         std::uint16_t bits, std::optional<std::uint16_t> extensionSize = std::nullopt);
// A 40-byte WAVE_FORMAT_EXTENSIBLE body.
std::vector<std::uint8_t> waveExtensibleBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                             std::uint16_t validBits, std::uint32_t subFormat);
// The 80-bit extended form of a rate (exact for integral and binary fractions).
std::vector<std::uint8_t> extendedRate(long double rate);
std::vector<std::uint8_t> aiffCommBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                                       long double rate);
std::vector<std::uint8_t> aiffSsndBody(std::span<const std::uint8_t> audio, std::uint32_t offset = 0,
                                       std::uint32_t blockSize = 0);

// Integer samples as stored: WAVE little-endian with unsigned 8-bit, AIFF
// big-endian signed. Values are the signed N-bit sample values.
std::vector<std::uint8_t> pcmBytes(std::span<const std::int32_t> values, unsigned bits, bool aiff);
std::vector<std::uint8_t> floatBytesLe(std::span<const float> values);

// Whole files with one format chunk and one audio chunk.
std::vector<std::uint8_t> wavFile(std::uint16_t channels, std::uint32_t rate, unsigned bits,
                                  std::span<const std::int32_t> values);
std::vector<std::uint8_t> wavFloatFile(std::uint16_t channels, std::uint32_t rate, std::span<const float> values);
std::vector<std::uint8_t> aiffFile(std::uint16_t channels, std::uint32_t rate, unsigned bits,
                                   std::span<const std::int32_t> values);

} // namespace sorvane::test
