#pragma once

#include "stems/canonical/CanonicalCallbacks.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace demucs::canonical {

// The one input form the engine reads: stereo 32-bit float at 44100 Hz
// behind a 56-byte header.
inline constexpr std::uint32_t kCanonicalRate = 44100;
inline constexpr std::uint64_t kCanonicalHeaderBytes = 56;
inline constexpr std::uint64_t kMaxCanonicalFrames = 536870905;

struct CanonicalRequest {
  std::filesystem::path input;
  std::filesystem::path output;
  std::filesystem::path kernelDirectory;
  bool forceGeneratedKernel = false;
};

struct CanonicalResult {
  std::uint64_t sourceFrames = 0;
  std::uint32_t sourceRate = 0;
  std::uint16_t sourceChannels = 0;
  std::uint16_t sourceBits = 0;
  bool sourceIsFloat = false;
  std::uint64_t outputFrames = 0;
  std::uint64_t kernelBytes = 0;
  std::uint64_t outputFileBytes = 0;
  std::string method;
  std::uint64_t blocksRead = 0;
  std::uint64_t framesDecoded = 0;
};

// The canonical header for `frames` frames: the float format, a "fact"
// chunk with the frame count and the data chunk's header.
std::array<unsigned char, kCanonicalHeaderBytes> canonicalHeader(std::uint64_t frames);

// The source frame count at 44100 Hz.
std::uint64_t canonicalFrameCount(std::uint64_t sourceFrames, std::uint32_t sourceRate);

// Converts the request's input and publishes it at the output path, which
// must not exist; throws on every failure and leaves the output untouched.
CanonicalResult canonicalize(const CanonicalRequest& request, const Callbacks& callbacks);

} // namespace demucs::canonical
