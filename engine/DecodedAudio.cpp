/*
 * Keeps interleaved mono or stereo samples together with a table of the lowest and highest value
 * in each fixed-size block, so that peaks over long ranges need few sample reads. Audio arrives
 * either as one complete vector or through the builder, which fills samples and table block by
 * block and hands both over in finish. Both routes refuse non-finite samples. The functions at the
 * end work out frame counts after a change of sample rate.
 */
#include "engine/DecodedAudio.h"

#include "engine/AudioProcessingMemory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace sorvane::engine {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
// At 8 bytes per stereo float frame, this many frames still stay below 2^63 bytes.
constexpr std::uint64_t frameBound = (std::uint64_t{1} << 60) - 1;
constexpr std::uint64_t builderSampleBound = std::uint64_t{1} << 30;

const char* const nonFinite = "Decoded audio samples must be finite";

// Rounds up without first adding to frames, which could overflow: one frame more than two blocks
// gives 3.
std::uint64_t peakCountFor(std::uint64_t frames) {
  return frames / DecodedAudio::peakBlockFrames + (frames % DecodedAudio::peakBlockFrames != 0 ? 1 : 0);
}

} // namespace

DecodedAudio::DecodedAudio(std::uint32_t sampleRate, std::uint16_t channelCount, std::vector<float> samples)
    : sampleRate_(sampleRate), channelCount_(channelCount) {
  std::shared_ptr<std::vector<float>> shared;
  try {
    shared = std::make_shared<std::vector<float>>(std::move(samples));
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
  if (sampleRate == 0)
    throw std::invalid_argument("Decoded audio sample rate must be positive");
  if (channelCount != 1 && channelCount != 2)
    throw std::invalid_argument("The playback kernel accepts only mono or stereo audio");
  // The checks look at shared because the vector parameter has already been moved from.
  if (shared->empty() || shared->size() % channelCount != 0)
    throw std::invalid_argument("Decoded audio must contain one or more complete interleaved frames");
  frameCount_ = shared->size() / channelCount;

  std::uint64_t peakCount = peakCountFor(frameCount_);
  AudioProcessingMemory::check(8 * peakCount, "Preparing the waveform");
  std::shared_ptr<std::vector<Peak>> table;
  try {
    table = std::make_shared<std::vector<Peak>>();
    table->reserve(peakCount);
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
  const float* data = shared->data();
  const std::size_t blockSamples = peakBlockFrames * channelCount;
  const std::size_t total = shared->size();
  for (std::size_t begin = 0; begin < total; begin += blockSamples) {
    std::size_t end = std::min(total, begin + blockSamples);
    // Starting from the opposite infinities lets the first sample set both ends.
    Peak peak{infinity, -infinity};
    for (std::size_t i = begin; i < end; ++i) {
      float value = data[i];
      // This test must come before the comparisons: std::min and std::max with a NaN as second
      // argument keep the old value, so it would pass unnoticed.
      if (!std::isfinite(value))
        throw std::invalid_argument(nonFinite);
      peak.min = std::min(peak.min, value);
      peak.max = std::max(peak.max, value);
    }
    table->push_back(peak);
  }
  // Points into the vector that samples_ owns. Moving the shared pointer does not move the vector,
  // so the address stays valid.
  data_ = data;
  samples_ = std::move(shared);
  peaks_ = std::move(table);
}

// Checks nothing, so the caller must pass validated samples and a matching table. Members are
// initialised in the order the class declares them: frameCount_ must come before samples_, which
// empties the parameter, and data_ after it.
DecodedAudio::DecodedAudio(Prebuilt, std::uint32_t sampleRate, std::uint16_t channelCount,
                           std::shared_ptr<const std::vector<float>> samples,
                           std::shared_ptr<const std::vector<Peak>> peaks)
    : sampleRate_(sampleRate), channelCount_(channelCount), frameCount_(samples->size() / channelCount),
      samples_(std::move(samples)), peaks_(std::move(peaks)), data_(samples_->data()) {}

// Takes a half-open range of frames and merges both channels into one peak. An empty range leaves
// the peak unchanged, which peakRange relies on for its last step.
void DecodedAudio::fold(Peak& into, std::uint64_t start, std::uint64_t end) const noexcept {
  for (std::uint64_t i = start * channelCount_; i < end * channelCount_; ++i) {
    into.min = std::min(into.min, data_[i]);
    into.max = std::max(into.max, data_[i]);
  }
}

// Combines a partial head, whole blocks from the table and a partial tail. If blocks held 4
// frames, the range 3 to 13 would read frame 3, the entries for 4 to 7 and 8 to 11, then frame 12.
DecodedAudio::Peak DecodedAudio::peakRange(std::uint64_t start, std::uint64_t end) const {
  if (!(start < end && end <= frameCount_))
    throw std::out_of_range("Decoded audio peak range is outside the buffer");
  Peak result{infinity, -infinity};
  if (start % peakBlockFrames != 0) {
    // The limit at end covers a range lying inside a single block; nothing is then left for the
    // later steps.
    std::uint64_t boundary = std::min(end, (start / peakBlockFrames + 1) * peakBlockFrames);
    fold(result, start, boundary);
    start = boundary;
  }
  const Peak* table = peaks_->data();
  while (end - start >= peakBlockFrames) {
    const Peak& block = table[start / peakBlockFrames];
    result.min = std::min(result.min, block.min);
    result.max = std::max(result.max, block.max);
    start += peakBlockFrames;
  }
  fold(result, start, end);
  return result;
}

DecodedAudioBuilder::DecodedAudioBuilder(std::uint32_t sampleRate, std::uint16_t channelCount, std::uint64_t frameCount)
    : sampleRate_(sampleRate), channelCount_(channelCount) {
  if (sampleRate == 0 || (channelCount != 1 && channelCount != 2) || frameCount == 0)
    throw std::invalid_argument("Decoded audio needs a positive rate and complete mono or stereo frames");
  // Dividing the bound avoids overflow in the product below; stereo allows 2^29 frames.
  if (frameCount > builderSampleBound / channelCount)
    throw std::length_error("Decoded audio exceeds the per-sample PCM memory budget");
  declaredSamples_ = frameCount * channelCount;
  AudioProcessingMemory::check(AudioProcessingMemory::reservationBytes(declaredSamples_ * 4), "Decoding this sample");
  try {
    samples_.reserve(declaredSamples_);
    peaks_.reserve(peakCountFor(frameCount));
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
}

void DecodedAudioBuilder::append(std::span<const float> block) {
  // A rejected block closes the builder for good, so later append and finish calls throw as well.
  // The subtraction cannot wrap, because the stored samples never exceed the declared number.
  if (closed_ || block.size() % channelCount_ != 0 || block.size() > declaredSamples_ - samples_.size()) {
    closed_ = true;
    throw std::invalid_argument("Decoded audio blocks must contain the declared complete frames");
  }
  const std::size_t blockSamples = DecodedAudio::peakBlockFrames * channelCount_;
  std::size_t done = 0;
  while (done < block.size()) {
    std::size_t stored = samples_.size();
    // A new entry starts exactly at a block boundary, so the table comes out the same however the
    // input is divided between calls.
    if (stored % blockSamples == 0)
      peaks_.push_back({infinity, -infinity});
    // Run to the end of the current peak block or of the input.
    std::size_t run = std::min(block.size() - done, blockSamples - stored % blockSamples);
    DecodedAudio::Peak& peak = peaks_.back();
    for (std::size_t i = 0; i < run; ++i) {
      float value = block[done + i];
      if (!std::isfinite(value)) {
        // Earlier samples of this input are already stored, so the builder cannot go on from here.
        closed_ = true;
        throw std::invalid_argument(nonFinite);
      }
      peak.min = std::min(peak.min, value);
      peak.max = std::max(peak.max, value);
      samples_.push_back(value);
    }
    done += run;
  }
}

std::shared_ptr<const DecodedAudio> DecodedAudioBuilder::finish() {
  if (closed_ || samples_.size() != declaredSamples_)
    throw std::invalid_argument("Decoded audio did not contain all declared frames");
  // Set before the buffers are moved out, so a second finish throws.
  closed_ = true;
  try {
    auto samples = std::make_shared<const std::vector<float>>(std::move(samples_));
    auto peaks = std::make_shared<const std::vector<DecodedAudio::Peak>>(std::move(peaks_));
    return std::make_shared<const DecodedAudio>(
        DecodedAudio(DecodedAudio::Prebuilt{}, sampleRate_, channelCount_, std::move(samples), std::move(peaks)));
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
}

std::uint64_t scaleFrameCount(std::uint64_t frames, std::uint32_t fromRate, std::uint32_t toRate) {
  if (fromRate == 0)
    throw std::invalid_argument("Sample conversion requires positive frames and rates");
  // Splitting off whole seconds avoids multiplying the full frame count; the remainder's product
  // always fits 64 bits. For 44101 frames from 44100 to 48000, q and r are both 1, the rounded
  // part is 70050 / 44100 = 1, and the result is 48001.
  std::uint64_t q = frames / fromRate;
  std::uint64_t r = frames % fromRate;
  std::uint64_t rounded = (std::uint64_t{toRate} * r + fromRate / 2) / fromRate;
  // Has to precede the overflow check, which divides by toRate.
  if (toRate == 0)
    return 0;
  if ((std::numeric_limits<std::uint64_t>::max() - rounded) / toRate < q)
    throw std::length_error("Converted sample duration exceeds the frame-count bound");
  return std::uint64_t{toRate} * q + rounded;
}

std::uint64_t convertedFrameCount(std::uint64_t frames, std::uint32_t fromRate, std::uint32_t toRate) {
  auto inRange = [](std::uint32_t rate) { return rate >= 8000 && rate <= 192000; };
  if (frames == 0 || frames > frameBound || !inRange(fromRate) || !inRange(toRate))
    throw std::invalid_argument("Sample conversion requires positive frames and rates");
  // Very short input can round to nothing: 1 frame from 192000 to 8000 gives 104000 / 192000 = 0,
  // which is raised to 1.
  std::uint64_t result = std::max<std::uint64_t>(1, scaleFrameCount(frames, fromRate, toRate));
  if (result > frameBound)
    throw std::length_error("Converted sample duration exceeds the byte-addressable frame range");
  return result;
}

} // namespace sorvane::engine
