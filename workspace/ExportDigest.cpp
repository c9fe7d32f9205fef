/*
 * Builds a hash chain over exported audio. A start block fixes the format first, then each link
 * hashes the previous digest together with the next block, so order matters and the caller has to
 * keep one digest and pass it through every call.
 */
#include "workspace/ExportDigest.h"

#include "platform/Sha256.h"
#include "workspace/StagedWavFiles.h"

#include <cstring>
#include <stdexcept>

namespace sorvane {

namespace {

// Shifting the value instead of copying its memory gives the same bytes on any processor.
template <typename T> void putLittleEndian(std::uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

ExportDigest toDigest(const platform::Sha256::Digest& hash) {
  if (hash.size() != 32)
    throw std::logic_error("Invalid SHA-256 result.");
  ExportDigest digest{};
  std::memcpy(digest.data(), hash.data(), digest.size());
  return digest;
}

} // namespace

ExportDigest beginWavDigest(std::string_view domain, const IntegerWavExportSoundAnalysis& format, std::uint16_t bits) {
  if (domain.size() > 40)
    throw std::logic_error("WAV digest domain is too long.");
  // The domain is padded with zeros up to byte 40, where the numbers begin; bytes not written stay
  // zero and are hashed too.
  std::array<std::uint8_t, 64> start{};
  std::memcpy(start.data(), domain.data(), domain.size());
  putLittleEndian(start.data() + 40, format.sampleRate);
  putLittleEndian(start.data() + 44, format.channels);
  putLittleEndian(start.data() + 46, bits);
  putLittleEndian(start.data() + 48, format.frames);
  return toDigest(platform::Sha256::of(start));
}

void chainWavDigest(ExportDigest& digest, std::span<const std::uint8_t> block) {
  if (block.size() > 32768)
    throw std::logic_error("WAV digest block exceeds its bound.");
  // One marker byte, 32 bytes of previous digest and 8 of block length make 41. As the length is
  // hashed, the same audio cut into other block sizes gives another digest.
  std::array<std::uint8_t, 41> head{};
  head[0] = 0x01;
  std::memcpy(head.data() + 1, digest.data(), digest.size());
  putLittleEndian(head.data() + 33, static_cast<std::uint64_t>(block.size()));
  platform::Sha256 hash;
  hash.update(head);
  hash.update(block);
  digest = toDigest(hash.finish());
}

} // namespace sorvane
