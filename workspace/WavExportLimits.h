#pragma once

#include "platform/Cancellation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvane {

// Size caps of one WAV export, in bytes except `resamplingWork` (resampler
// kernel taps over all output samples of one sound).
struct IntegerWavExportLimits {
  std::uint64_t pcmBytes = 0;
  std::uint64_t floatStagingBytes = 0;
  std::uint64_t wavOutputBytes = 0;
  std::uint64_t stagingDiskBytes = 0;
  std::uint64_t resamplingWork = 0;
};

inline constexpr std::uint64_t wavExportPcmCap = 4294967296ULL;
inline constexpr std::uint64_t wavExportFloatStagingCap = 8ULL * 1024 * 1024 * 1024;
inline constexpr std::uint64_t wavExportOutputCap = 8ULL * 1024 * 1024 * 1024;
inline constexpr std::uint64_t wavExportStagingDiskCap = 16ULL * 1024 * 1024 * 1024;
inline constexpr std::uint64_t wavExportResamplingWorkCap = 160000000000ULL;

// Stages: 0 rendering, 1 converting, 2 peaks, 3 writing, 4 verifying,
// 5 publishing, 6 complete. Within a stage `done` and `total` count frames
// of the current sound (files while publishing).
struct IntegerWavExportProgress {
  int stage = 0;
  std::uint64_t soundIndex = 0;
  std::uint64_t soundCount = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct IntegerWavExportHooks {
  std::function<void(int stage, const std::filesystem::path& file, std::uint64_t done)> observe;
  // Replaces the volume query of the disk-space check when set.
  std::function<std::int64_t(const std::filesystem::path& folder)> freeSpace;
};

struct IntegerWavExportExecution {
  platform::CancelFlag cancelled = nullptr;
  std::function<void(const IntegerWavExportProgress&)> progress;
  IntegerWavExportHooks* hooks = nullptr;
  std::optional<std::uint64_t> ditherSeed;

  // Throws std::runtime_error "WAV export cancelled.".
  void throwIfCancelled() const;
  // Checks cancellation before and after the callbacks; their exceptions
  // propagate.
  void report(int stage, const std::filesystem::path& file, std::uint64_t soundIndex, std::uint64_t soundCount,
              std::uint64_t done, std::uint64_t total) const;
};

IntegerWavExportLimits clampWavExportLimits(IntegerWavExportLimits limits) noexcept;

// Keeps a 16 MiB reserve beyond `bytes`; throws std::length_error when the
// space is short, std::runtime_error when the folder's volume cannot be
// examined (it is missing, or unreadable).
void checkWavExportDiskSpace(const std::filesystem::path& folder, std::uint64_t bytes,
                             const IntegerWavExportExecution& execution);

// frames x channels x 4 within the (capped) budget, else std::length_error.
std::uint64_t exportPcmBytes(std::uint64_t frames, std::uint64_t channels, std::uint64_t budget);

std::uint64_t addWithinBudget(std::uint64_t total, std::uint64_t amount, std::uint64_t budget,
                              const std::string& message);

void checkResamplingWork(std::uint64_t frames, std::uint64_t channels, std::uint32_t sourceRate,
                         std::uint32_t targetRate, const IntegerWavExportLimits& limits);

// The staged file's size: the 58-byte float layout for 32 bits, else the
// canonical integer layout.
std::uint64_t stagedWavFileBytes(std::uint64_t frames, std::uint64_t channels, std::uint32_t bitDepth);
std::uint64_t integerWavFileBytes(std::uint64_t frames, std::uint64_t channels, std::uint32_t bitDepth);

} // namespace sorvane
