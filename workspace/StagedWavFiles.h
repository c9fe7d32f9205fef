#pragma once

#include "workspace/ExportDigest.h"
#include "workspace/WavExportLimits.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

namespace sorvane {

// One staged sound of a WAV export; the writers and verifiers read only the
// rate, channels and frames.
struct IntegerWavExportSoundAnalysis {
  std::string fileName;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  double positivePeak = 0.0;
  double negativePeak = 0.0;
};

// The TPDF dither source of one channel of one staged sound (PCG32 with
// initial state `seed` and sequence 2 x sound + channel).
struct WavDitherStream {
  std::uint64_t state = 0;
  std::uint64_t increment = 0;

  static WavDitherStream forChannel(std::uint64_t seed, std::uint64_t soundIndex, std::uint64_t channel) noexcept;
};

// A double in [0, 1) from two generator steps.
double ditherRandom(WavDitherStream& stream) noexcept;

// 58-byte float header of a staged float WAV.
std::array<std::uint8_t, 58> floatWavHeader(const IntegerWavExportSoundAnalysis& format);
// Canonical 44-byte PCM header; the RIFF size counts the pad byte.
std::array<std::uint8_t, 44> canonicalPcmWavHeader(const IntegerWavExportSoundAnalysis& format, std::uint32_t bits);

void writeStagedFloatWav(const std::filesystem::path& spool, const std::filesystem::path& staged,
                         const IntegerWavExportSoundAnalysis& format, const ExportDigest& expectedFloat,
                         std::uint64_t index, std::uint64_t count, const IntegerWavExportExecution& execution);

void verifyStagedFloatWav(const std::filesystem::path& staged, const IntegerWavExportSoundAnalysis& format,
                          const ExportDigest& expectedFloat, std::uint64_t index, std::uint64_t count,
                          const IntegerWavExportExecution& execution);

// Quantizes the spool at `gain` with seeded TPDF dither and returns the
// digest of the integer samples written.
ExportDigest writeStagedIntegerWav(const std::filesystem::path& spool, const std::filesystem::path& staged,
                                   const IntegerWavExportSoundAnalysis& format, const ExportDigest& expectedFloat,
                                   std::uint32_t bits, double gain, std::uint64_t ditherSeed, std::uint64_t index,
                                   std::uint64_t count, const IntegerWavExportExecution& execution);

void verifyStagedIntegerWav(const std::filesystem::path& staged, const IntegerWavExportSoundAnalysis& format,
                            std::uint32_t bits, const ExportDigest& expectedInteger, std::uint64_t index,
                            std::uint64_t count, const IntegerWavExportExecution& execution);

// The file and stream checks every staging step uses.
void requireStagingFileAbsent(const std::filesystem::path& path);
void requireStagedFileLength(const std::filesystem::path& path, std::uint64_t bytes);
void requireStreamUnchanged(std::istream& in, const std::filesystem::path& path, std::uint64_t bytes);
void readExact(std::istream& in, void* bytes, std::size_t size);
void writeExact(std::ostream& out, const void* bytes, std::size_t size);
void flushStaged(std::ostream& out);

} // namespace sorvane
