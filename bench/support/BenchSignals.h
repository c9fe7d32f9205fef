#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace sorvane::bench {

enum class PcmEncoding { Int16, Int24, Float32 };

// Stereo: a low tone per channel (`lowHz + channel * channelSpreadHz`), a
// high tone and a little noise, so encoders and decoders work about as hard
// as on music. The noise stream is seeded, so a file is the same every run.
struct TonesAndNoise {
  double lowHz = 110.0;
  double channelSpreadHz = 55.0;
  double highHz = 1760.0;
  double highLevel = 0.2;
  double noiseLevel = 0.02;
  std::uint32_t seed = 1;
};

// Writes the signal without a header (for encoders told the raw format) or
// as a WAV file. Written block by block: long files never sit in memory.
void writeRawSignal(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t rate, PcmEncoding encoding,
                    const TonesAndNoise& signal);
void writeWavSignal(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t rate, PcmEncoding encoding,
                    const TonesAndNoise& signal);

// A 32-bit float WAV of interleaved samples.
void writeFloatWav(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t rate,
                   std::uint16_t channels);

// A 16-bit stereo WAV of a seeded sawtooth (right the negated left): cheap
// to write, and each seed a different file, as the stems of one source are.
// Makes the parent folder.
void writeSawtoothWav(const std::filesystem::path& path, std::uint32_t rate, std::uint64_t frames, int seed);

// Encodes a raw little-endian signed stereo file with `flac`; false when the
// tool is missing or fails.
bool encodeRawFlac(const std::filesystem::path& raw, const std::filesystem::path& flac, int bitsPerSample,
                   std::uint32_t rate);

} // namespace sorvane::bench
