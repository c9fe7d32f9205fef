#pragma once

#include "decoding/DecodedAudio.h"
#include "decoding/PreviewPcmFile.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sorvane::prototype {

// Sums a chosen combination of the four verified stems (vocals, drums, bass,
// other) block by block straight from their PCM files, so a mix is never held
// whole in memory. Optionally gathers min(frames, 8192) waveform peaks of the
// mix, handed over once the last block has been read.
class StemMixReader {
public:
  using Stems = std::array<std::shared_ptr<const PreviewPcmFile>, 4>;
  using Peak = engine::DecodedAudio::Peak;
  using PeakCallback = std::function<void(std::vector<Peak>)>;

  static constexpr std::uint64_t blockFrames = 8192;
  static constexpr std::uint64_t maxPeaks = 8192;

  // Checks every stem, selected or not, against the vocals stem and opens
  // them all. Throws std::invalid_argument for a mask above 15 and
  // std::runtime_error with the user's sentence for cancellation, a missing
  // or mismatched stem and a PCM file of the wrong length.
  StemMixReader(const Stems& stems, int mask, const std::atomic<bool>& cancel, PeakCallback peaks);

  StemMixReader(const StemMixReader&) = delete;
  StemMixReader& operator=(const StemMixReader&) = delete;

  std::uint16_t channels() const noexcept { return channels_; }
  std::uint64_t frames() const noexcept { return frames_; }

  // Fills one planar buffer per channel with the mix of frames
  // [first, first + count), count at most 8192. Called for consecutive blocks
  // from frame 0; the peaks go to the callback after the last one.
  void read(float* const* output, std::uint64_t first, std::uint64_t count);

private:
  void gatherPeaks(float* const* output, std::uint64_t first, std::uint64_t count);

  const std::atomic<bool>& cancel_;
  std::uint16_t channels_ = 0;
  std::uint64_t frames_ = 0;
  int mask_ = 0;
  std::array<std::unique_ptr<juce::FileInputStream>, 4> streams_;
  std::vector<float> readBuffer_;
  PeakCallback peakCallback_;
  std::vector<Peak> peaks_;
  std::size_t peakIndex_ = 0;
};

} // namespace sorvane::prototype
