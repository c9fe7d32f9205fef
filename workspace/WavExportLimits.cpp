/*
 * Holds the arithmetic that bounds a WAV export and the reporting that lets it be cancelled. Sizes
 * are computed from frames, channels and bit depth, with each product or sum tested against its
 * limit before it is formed, so a huge input throws instead of wrapping. Requested limits are
 * clamped to fixed caps, and the PCM and resampling checks apply those caps again for callers that
 * pass unclamped limits. The disk check adds a reserve to the bytes asked for.
 */
#include "workspace/WavExportLimits.h"

#include "platform/FreeSpace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr std::uint64_t diskReserveBytes = 16777216;
constexpr const char* pcmBudgetMessage = "The rendered or converted sound exceeds the per-sample PCM budget.";
constexpr const char* riffSizeMessage = "This export exceeds the supported RIFF WAV size.";

} // namespace

void IntegerWavExportExecution::throwIfCancelled() const {
  platform::throwIfCancelled(cancelled, "WAV export cancelled.");
}

void IntegerWavExportExecution::report(int stage, const std::filesystem::path& file, std::uint64_t soundIndex,
                                       std::uint64_t soundCount, std::uint64_t done, std::uint64_t total) const {
  throwIfCancelled();
  if (progress)
    progress(IntegerWavExportProgress{stage, soundIndex, soundCount, done, total});
  if (hooks != nullptr && hooks->observe)
    hooks->observe(stage, file, done);
  // A callback may take long or set the cancel flag itself, so the flag is read again before the
  // caller goes on.
  throwIfCancelled();
}

IntegerWavExportLimits clampWavExportLimits(IntegerWavExportLimits limits) noexcept {
  // Limits can be lowered but not raised: a field below its cap is kept, and zero stays zero.
  limits.pcmBytes = std::min(limits.pcmBytes, wavExportPcmCap);
  limits.floatStagingBytes = std::min(limits.floatStagingBytes, wavExportFloatStagingCap);
  limits.wavOutputBytes = std::min(limits.wavOutputBytes, wavExportOutputCap);
  limits.stagingDiskBytes = std::min(limits.stagingDiskBytes, wavExportStagingDiskCap);
  limits.resamplingWork = std::min(limits.resamplingWork, wavExportResamplingWorkCap);
  return limits;
}

void checkWavExportDiskSpace(const std::filesystem::path& folder, std::uint64_t bytes,
                             const IntegerWavExportExecution& execution) {
  execution.throwIfCancelled();
  bool enough = false;
  if (execution.hooks != nullptr && execution.hooks->freeSpace) {
    const std::int64_t free = execution.hooks->freeSpace(folder);
    // A negative answer counts as too little space. The first comparison of bytes keeps bytes +
    // diskReserveBytes from wrapping round to a small sum that would pass.
    enough = free >= 0 && bytes <= std::numeric_limits<std::uint64_t>::max() - diskReserveBytes &&
             static_cast<std::uint64_t>(free) >= bytes + diskReserveBytes;
  } else {
    // A volume that cannot be examined stops the export, with what failed:
    // staging would fail halfway instead.
    const auto free = platform::freeBytes(folder);
    if (!free) {
      // The error code overload keeps is_directory from throwing its own exception, so a folder
      // that cannot be examined gets the same message as a missing one.
      std::error_code error;
      if (!std::filesystem::is_directory(folder, error))
        throw std::runtime_error("The export folder does not exist.");
      throw std::runtime_error("Could not read the free disk space of the export folder.");
    }
    enough = bytes <= std::numeric_limits<std::uint64_t>::max() - diskReserveBytes && *free >= bytes + diskReserveBytes;
  }
  if (!enough)
    throw std::length_error("Not enough disk space to stage and verify the WAV export.");
}

std::uint64_t exportPcmBytes(std::uint64_t frames, std::uint64_t channels, std::uint64_t budget) {
  // Channels are tested before they divide, and dividing the budget avoids an overflow in frames *
  // channels * 4. At the full cap, stereo allows 4294967296 / 4 / 2 = 536870912 frames.
  if (frames < 1 || channels < 1 || channels > 2 || frames > std::min(budget, wavExportPcmCap) / 4 / channels)
    throw std::length_error(pcmBudgetMessage);
  return frames * channels * 4;
}

std::uint64_t addWithinBudget(std::uint64_t total, std::uint64_t amount, std::uint64_t budget,
                              const std::string& message) {
  // The first test keeps budget - total from wrapping. With a budget of 100 and a total of 90, an
  // amount of 10 passes and 11 throws.
  if (total > budget || budget - total < amount)
    throw std::length_error(message);
  return total + amount;
}

void checkResamplingWork(std::uint64_t frames, std::uint64_t channels, std::uint32_t sourceRate,
                         std::uint32_t targetRate, const IntegerWavExportLimits& limits) {
  // Called for its checks alone; it also guarantees a nonzero channel count for the division
  // below.
  exportPcmBytes(frames, channels, limits.pcmBytes);
  if (sourceRate == targetRate)
    return;
  if (sourceRate == 0 || targetRate == 0)
    throw std::invalid_argument("WAV export supports retained sample rates from 8 to 192 kHz.");
  const double ratio = std::min(static_cast<double>(targetRate) / static_cast<double>(sourceRate), 1.0);
  // Lowering the rate lengthens the kernel: 96000 to 48000 has ratio 0.5, so ceil(32 / 0.47) = 69
  // and 139 taps. Raising it keeps ratio 1 and 71 taps.
  const auto taps = static_cast<std::uint64_t>(2.0 * std::ceil(32.0 / (ratio * 0.94)) + 1.0);
  if (frames > std::min(limits.resamplingWork, wavExportResamplingWorkCap) / taps / channels)
    throw std::length_error("This export exceeds the bounded resampling work budget.");
}

std::uint64_t stagedWavFileBytes(std::uint64_t frames, std::uint64_t channels, std::uint32_t bitDepth) {
  if (bitDepth != 32)
    return integerWavFileBytes(frames, channels, bitDepth);
  if (frames < 1 || channels < 1 || channels > 2)
    throw std::invalid_argument("Float WAV requires nonempty mono or stereo audio.");
  // The 32-bit RIFF size field holds the file size less 8. 1073741811 samples of 4 bytes plus 50
  // give 4294967294; one more sample would not fit.
  if (frames > 1073741811ULL / channels)
    throw std::length_error(riffSizeMessage);
  return frames * channels * 4 + 58;
}

std::uint64_t integerWavFileBytes(std::uint64_t frames, std::uint64_t channels, std::uint32_t bitDepth) {
  if (bitDepth != 16 && bitDepth != 24)
    throw std::invalid_argument("Integer WAV requires 16 or 24 bits.");
  if (frames < 1 || channels < 1 || channels > 2)
    throw std::invalid_argument("Integer WAV requires nonempty mono or stereo audio.");
  const std::uint64_t blockAlign = channels * bitDepth / 8;
  if (frames > 4294967295ULL / blockAlign)
    throw std::length_error(riffSizeMessage);
  std::uint64_t data = frames * blockAlign;
  // RIFF chunks are padded to an even length: three mono 24-bit frames take 9 bytes, stored as 10,
  // which makes a file of 54.
  data += data % 2;
  // The RIFF size field adds 36 bytes to the data, and 4294967259 + 36 = 4294967295 is the most it
  // can hold.
  if (data > 4294967259ULL)
    throw std::length_error(riffSizeMessage);
  return data + 44;
}

} // namespace sorvane
