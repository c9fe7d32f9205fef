#pragma once

#include "stems/canonical/CanonicalCallbacks.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demucs::canonical {

// One phase of a generated kernel: only the window around the phase's centre
// is stored; every other tap carries the edge value.
struct CompactPhase {
  std::uint32_t firstTap = 0;
  float edge = 0.0f;
  std::vector<float> coefficients;
};

// Tap t of phase p weights input frame h * down + t - width for output frame
// h * up + p.
struct ResamplingKernel {
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  std::uint32_t width = 0;
  std::uint32_t taps = 0;
  bool fullTable = false;
  std::vector<float> table; // up * taps, phase after phase
  std::vector<CompactPhase> compact;

  std::string methodText() const;
  std::uint64_t sizeInBytes() const;
};

inline constexpr char kFileKernelMethod[] = "julius-0.2.8-exported-f32-coefficients-double-dot-v1";
inline constexpr char kGeneratedKernelMethod[] = "julius-0.2.8-compact-generated-f32-coefficients-double-dot-v1";

// down, up, width and taps for a source rate (not 44100).
ResamplingKernel kernelGeometry(std::uint32_t sourceRate);

// The unnormalised kernel value at position j (-width ... width + down - 1) of phase p.
float kernelValue(const ResamplingKernel& geometry, std::int64_t j, std::uint32_t p);

// Whether a coefficient file ships for the rate.
bool hasKernelFile(std::uint32_t sourceRate);

ResamplingKernel loadResamplingKernel(std::uint32_t sourceRate, const std::filesystem::path& kernelDirectory,
                                      bool forceGeneration, const Callbacks& callbacks);

// The full coefficient table of a rate, each phase normalised to sum 1, and
// its ".jkr" bytes: what the build ships for the rates with files.
std::vector<float> generateFullTable(const ResamplingKernel& geometry);
std::vector<std::uint8_t> kernelFileBytes(std::uint32_t sourceRate);

} // namespace demucs::canonical
