#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sorvane::engine {

// The one in-memory form of audio: interleaved 32-bit float frames at one
// rate, mono or stereo, with a coarse peak table (one min/max pair per 256
// frames). Immutable, so one instance is shared freely between threads, the
// audio thread included; copying copies two shared pointers, never samples.
class DecodedAudio {
public:
  static constexpr std::uint64_t peakBlockFrames = 256;

  struct Peak {
    float min;
    float max;
  };

  // Validates the samples and builds the peak table. Throws
  // std::invalid_argument for a zero rate, a channel count other than 1 or 2,
  // incomplete frames or non-finite samples, and the budget's refusal when the
  // peak table does not fit.
  DecodedAudio(std::uint32_t sampleRate, std::uint16_t channelCount, std::vector<float> samples);

  std::uint32_t sampleRate() const noexcept { return sampleRate_; }
  std::uint16_t channelCount() const noexcept { return channelCount_; }
  std::uint64_t frameCount() const noexcept { return frameCount_; }
  std::span<const float> samples() const noexcept { return {data_, samples_->size()}; }
  std::span<const Peak> peaks() const noexcept { return {peaks_->data(), peaks_->size()}; }

  // No range check: the voice renderer calls it per sample with indexes it
  // has already bounded.
  float sampleAt(std::uint64_t frame, unsigned channel) const noexcept {
    return data_[frame * channelCount_ + channel];
  }

  // Bytes the buffers really hold, for live-audio accounting.
  std::uint64_t sampleBytes() const noexcept { return 4 * static_cast<std::uint64_t>(samples_->capacity()); }
  std::uint64_t peakBytes() const noexcept { return 8 * static_cast<std::uint64_t>(peaks_->capacity()); }

  // The smallest and largest sample of all channels over frames [start, end);
  // std::out_of_range unless start < end <= frameCount().
  Peak peakRange(std::uint64_t start, std::uint64_t end) const;

private:
  friend class DecodedAudioBuilder;
  struct Prebuilt {};
  DecodedAudio(Prebuilt, std::uint32_t sampleRate, std::uint16_t channelCount,
               std::shared_ptr<const std::vector<float>> samples, std::shared_ptr<const std::vector<Peak>> peaks);

  void fold(Peak& into, std::uint64_t start, std::uint64_t end) const noexcept;

  std::uint32_t sampleRate_ = 0;
  std::uint16_t channelCount_ = 0;
  std::uint64_t frameCount_ = 0;
  std::shared_ptr<const std::vector<float>> samples_;
  std::shared_ptr<const std::vector<Peak>> peaks_;
  const float* data_ = nullptr;
};

// A decoder's work area for a DecodedAudio of announced size, filled block by
// block. Reserves its full capacity up front so appending never reallocates.
// A failed append closes it, so a half-filled buffer can never be finished.
// Used by one thread at a time.
class DecodedAudioBuilder {
public:
  DecodedAudioBuilder(std::uint32_t sampleRate, std::uint16_t channelCount, std::uint64_t frameCount);

  // Appends interleaved samples; an empty block changes nothing.
  void append(std::span<const float> block);
  // Hands over samples and peaks without scanning them again; closes.
  std::shared_ptr<const DecodedAudio> finish();

private:
  std::uint32_t sampleRate_;
  std::uint16_t channelCount_;
  std::uint64_t declaredSamples_ = 0;
  std::vector<float> samples_;
  std::vector<DecodedAudio::Peak> peaks_;
  bool closed_ = false;
};

// frames × toRate ÷ fromRate, rounded half up, without overflow;
// std::length_error when the result does not fit 64 bits.
std::uint64_t scaleFrameCount(std::uint64_t frames, std::uint32_t fromRate, std::uint32_t toRate);

// The frame count of a sound after rate conversion (at least 1), with the
// converter's bounds: frames in [1, 2^60 - 1], rates in [8000, 192000].
std::uint64_t convertedFrameCount(std::uint64_t frames, std::uint32_t fromRate, std::uint32_t toRate);

} // namespace sorvane::engine
