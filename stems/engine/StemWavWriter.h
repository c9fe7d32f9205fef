#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace sorvane::demucs::engine {

// Stem order of the writers, the model outputs and the file names.
inline constexpr std::array<std::string_view, 4> kStemNames{"drums", "bass", "other", "vocals"};

struct StemWavWriter {
  std::ofstream stream;
  std::uint64_t expectedFrames = 0;
  std::uint64_t writtenFrames = 0;
};

// Creates (or truncates) the file and writes the canonical header for
// `frames`.
StemWavWriter createStemWav(const std::filesystem::path& path, std::uint64_t frames);

// Checks that every announced frame arrived, then flushes and closes.
void finishStemWav(StemWavWriter& writer);

} // namespace sorvane::demucs::engine
