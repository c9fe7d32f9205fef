#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::test {

// Byte builders for linear PCM in AIFF-C ("FORM"/"AIFC") and CAF ("caff") files.

using PcmBytes = std::vector<std::uint8_t>;

struct PcmChunk {
  std::string id; // four characters
  PcmBytes body;
};

// The 80-bit extended form of a whole sample rate.
PcmBytes extended80(std::uint32_t rate);

// AIFF-C chunks; sizes exclude the 8-byte header, odd bodies are padded.
PcmChunk aiffCVersionChunk(std::uint32_t timestamp = 0xA2805140);
PcmChunk aiffCCommonChunk(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize,
                          const PcmBytes& rate80, std::string_view compression,
                          std::string_view compressionName = "not compressed");
PcmChunk aiffCSoundChunk(const PcmBytes& sampleBytes);
// "FORM", size, "AIFC", the chunks (each padded to even). With `omitLastPad`
// the last chunk's pad byte is left out of the FORM size and written after it.
PcmBytes aiffCFile(const std::vector<PcmChunk>& chunks, bool omitLastPad = false);

// CAF chunks; the size is a u64 after the type.
PcmChunk cafDescriptionChunk(double rate, std::uint32_t flags, std::uint32_t bytesPerPacket, std::uint32_t channels,
                             std::uint32_t bitsPerChannel, std::string_view format = "lpcm",
                             std::uint32_t framesPerPacket = 1);
PcmChunk cafDataChunk(const PcmBytes& sampleBytes);
PcmBytes cafFile(const std::vector<PcmChunk>& chunks);

// Interleaved floats stored as a PCM layout: kind 0 integer, 1 float; the
// integer value is round(x * 2^(bits-1)) clamped, shifted high in wider storage.
PcmBytes storePcm(const std::vector<float>& samples, unsigned kind, unsigned validBits, unsigned storageBytes,
                  bool bigEndian);

} // namespace sorvane::test
