#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sorvane::demucs::engine {

// The open canonical input: stereo float32 at 44100 Hz, nothing else.
struct CanonicalWavReader {
  std::ifstream stream;
  std::uint64_t frames = 0;
  std::uint64_t dataOffset = 0;
  std::uint32_t dataLength = 0;
};

// Opens and validates the input; throws on any deviation from the canonical
// layout rather than converting.
CanonicalWavReader readCanonicalWav(const std::filesystem::path& path);

// Replaces `out` with the 2 x count interleaved samples of frames
// first .. first + count - 1, as stored.
void readWavRange(CanonicalWavReader& reader, std::uint64_t first, std::uint64_t count, std::vector<float>& out);

} // namespace sorvane::demucs::engine
