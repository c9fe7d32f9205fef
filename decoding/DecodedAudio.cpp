/*
 * Turns interleaved float samples into immutable buffers with a min/max table, and answers range
 * queries from that table plus short scans at the edges. A whole vector goes through the public
 * constructor, while a decoder appends blocks to a builder whose finish() hands over storage
 * already checked and folded. Both paths run each sample through foldSamples, which rejects
 * non-finite values, so later range queries need not check again. The functions at the end convert
 * frame counts between rates in integer arithmetic and touch no buffer.
 */
#include "decoding/DecodedAudio.h"

#include "decoding/memory/AudioProcessingMemory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvane::engine {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
// A stereo float frame takes 8 bytes, so at this bound the byte count still stays below 2^63.
constexpr std::uint64_t frameBound = (std::uint64_t{1} << 60) - 1;
// Counts samples, not frames: 2^30 mono frames or 2^29 stereo frames, which is 4 GiB of floats
// either way.
constexpr std::uint64_t builderSampleBound = std::uint64_t{1} << 30;

const char* const nonFinite = "Decoded audio samples must be finite";

// Rounds up through the remainder, because adding 255 first could wrap for huge counts. 256 frames
// give 1 block, 257 give 2.
std::uint64_t peakCountFor(std::uint64_t frames) {
  return frames / DecodedAudio::peakBlockFrames + (frames % DecodedAudio::peakBlockFrames != 0 ? 1 : 0);
}

#if defined(__SSE2__)

// The first sample comparing equal to zero; the caller knows there is one.
float firstZero(const float* data, std::size_t count) noexcept {
  const __m128 zero = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const int mask = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(data + i), zero));
    // The comparison treats -0.0 and +0.0 as equal, and mask bit n stands for lane n, so the
    // lowest set bit is the earliest zero: mask 0110 picks data[i + 1]. The element is returned
    // from the data to keep its sign.
    if (mask != 0)
      return data[i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)))];
  }
  for (; i < count; ++i)
    if (data[i] == 0.0f)
      return data[i];
  return 0.0f;
}

// Folds the upper half onto the lower, then neighbour onto neighbour, leaving the result in lane
// 0: {3, 1, 4, 2} becomes {3, 1, 3, 1}, then 1.
float lanesMin(__m128 v) noexcept {
  v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}

float lanesMax(__m128 v) noexcept {
  v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}

#endif

// Folds data[0, count) into peak with exactly the result of the sequential
// peak.min = std::min(peak.min, v), peak.max = std::max(peak.max, v), signed
// zeros included. Returns false, leaving peak unspecified, when a sample is
// not finite.
bool foldSamples(DecodedAudio::Peak& peak, const float* data, std::size_t count) noexcept {
#if defined(__SSE2__)
  // Four independent accumulators hide the min/max latency. Lane order only
  // matters between -0.0 and +0.0, the one pair of distinct finite values
  // that compare equal; the sequential fold keeps the first of them it meets,
  // so a zero result is replaced by the run's first zero.
  const __m128 up = _mm_set1_ps(infinity);
  const __m128 down = _mm_set1_ps(-infinity);
  __m128 min0 = up, min1 = up, min2 = up, min3 = up;
  __m128 max0 = down, max1 = down, max2 = down, max3 = down;
  // Clearing the sign bit makes each pattern a non-negative integer, so the signed comparison
  // orders them correctly; -infinity becomes 0x7f800000 and is caught like +infinity.
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i largestFinite = _mm_set1_epi32(0x7f7fffff);
  __m128i bad = _mm_setzero_si128();
  auto step = [&](__m128 v, __m128& lo, __m128& hi) {
    // Infinity and NaN are the bit patterns above the largest finite one.
    bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_and_si128(_mm_castps_si128(v), magnitude), largestFinite));
    lo = _mm_min_ps(v, lo); // v < lo ? v : lo, as std::min(lo, v)
    hi = _mm_max_ps(v, hi); // v > hi ? v : hi, as std::max(hi, v)
  };
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    step(_mm_loadu_ps(data + i), min0, max0);
    step(_mm_loadu_ps(data + i + 4), min1, max1);
    step(_mm_loadu_ps(data + i + 8), min2, max2);
    step(_mm_loadu_ps(data + i + 12), min3, max3);
  }
  for (; i + 4 <= count; i += 4)
    step(_mm_loadu_ps(data + i), min0, max0);
  // Tested once after the vector loops to keep them free of branches. What a NaN did to the
  // accumulators does not matter, since the result is dropped here.
  if (_mm_movemask_epi8(bad) != 0)
    return false;
  float lo = lanesMin(_mm_min_ps(_mm_min_ps(min0, min1), _mm_min_ps(min2, min3)));
  float hi = lanesMax(_mm_max_ps(_mm_max_ps(max0, max1), _mm_max_ps(max2, max3)));
  for (; i < count; ++i) {
    const float value = data[i];
    if (!std::isfinite(value))
      return false;
    lo = std::min(lo, value);
    hi = std::max(hi, value);
  }
  // A zero minimum must have come from this run, because the accumulators start at infinity, so
  // firstZero's precondition holds. For {+0.0, -0.0} this yields +0.0, whichever lane won above.
  if (lo == 0.0f)
    lo = firstZero(data, count);
  if (hi == 0.0f)
    hi = firstZero(data, count);
  // On a tie std::min and std::max keep their first argument, so a zero from an earlier call keeps
  // its sign. An empty run arrives as infinity and -infinity and leaves the peak as it was.
  peak.min = std::min(peak.min, lo);
  peak.max = std::max(peak.max, hi);
  return true;
#else
  for (std::size_t i = 0; i < count; ++i) {
    const float value = data[i];
    if (!std::isfinite(value))
      return false;
    peak.min = std::min(peak.min, value);
    peak.max = std::max(peak.max, value);
  }
  return true;
#endif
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
  // The channel check above has to come first, since a count of zero would divide by zero here.
  if (shared->empty() || shared->size() % channelCount != 0)
    throw std::invalid_argument("Decoded audio must contain one or more complete interleaved frames");
  frameCount_ = shared->size() / channelCount;

  std::uint64_t peakCount = peakCountFor(frameCount_);
  // A Peak is two floats, 8 bytes: 1,000,000 frames need 3907 entries, or 31,256 bytes. The check
  // comes before the table is allocated.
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
  // The last block may be short: 600 stereo frames are 1200 samples, folded as 512, 512 and 176.
  for (std::size_t begin = 0; begin < total; begin += blockSamples) {
    std::size_t end = std::min(total, begin + blockSamples);
    Peak peak{infinity, -infinity};
    if (!foldSamples(peak, data + begin, end - begin))
      throw std::invalid_argument(nonFinite);
    table->push_back(peak);
  }
  // The pointer was taken before the move, which stays valid because moving the shared_ptr leaves
  // the vector where it is.
  data_ = data;
  samples_ = std::move(shared);
  peaks_ = std::move(table);
}

// Validates nothing and relies on the builder having done so. Members initialise in declaration
// order: frameCount_ reads the parameter before it is moved into samples_, and data_ reads the
// member afterwards. Reordering the fields would break one or the other.
DecodedAudio::DecodedAudio(Prebuilt, std::uint32_t sampleRate, std::uint16_t channelCount,
                           std::shared_ptr<const std::vector<float>> samples,
                           std::shared_ptr<const std::vector<Peak>> peaks)
    : sampleRate_(sampleRate), channelCount_(channelCount), frameCount_(samples->size() / channelCount),
      samples_(std::move(samples)), peaks_(std::move(peaks)), data_(samples_->data()) {}

void DecodedAudio::fold(Peak& into, std::uint64_t start, std::uint64_t end) const noexcept {
  // The samples were checked when this buffer was made.
  foldSamples(into, data_ + start * channelCount_, (end - start) * channelCount_);
}

// Scans up to the first block boundary, takes whole blocks from the table, then scans the rest.
// For [100, 1000) that is frames 100 to 255, table entries 1 and 2, and frames 768 to 999.
DecodedAudio::Peak DecodedAudio::peakRange(std::uint64_t start, std::uint64_t end) const {
  if (!(start < end && end <= frameCount_))
    throw std::out_of_range("Decoded audio peak range is outside the buffer");
  Peak result{infinity, -infinity};
  if (start % peakBlockFrames != 0) {
    // Capping at end covers a range inside one block: [100, 200) is finished here, and the later
    // steps find nothing left.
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
  // Dividing the bound avoids the overflow that frameCount * channelCount could cause before it is
  // checked.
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
  // The stored size never exceeds the declared size, so the subtraction cannot wrap.
  if (closed_ || block.size() % channelCount_ != 0 || block.size() > declaredSamples_ - samples_.size()) {
    closed_ = true;
    throw std::invalid_argument("Decoded audio blocks must contain the declared complete frames");
  }
  const std::size_t blockSamples = DecodedAudio::peakBlockFrames * channelCount_;
  std::size_t done = 0;
  while (done < block.size()) {
    std::size_t stored = samples_.size();
    // An entry is opened only when a sample is about to go into it, so peaks_.back() exists and no
    // entry stays empty. With 200 mono samples stored, a block of 300 first adds 56 to finish
    // entry 0, then opens entry 1 for the other 244.
    if (stored % blockSamples == 0)
      peaks_.push_back({infinity, -infinity});
    // Run to the end of the current peak block or of the input.
    std::size_t run = std::min(block.size() - done, blockSamples - stored % blockSamples);
    const float* source = block.data() + done;
    if (!foldSamples(peaks_.back(), source, run)) {
      closed_ = true;
      throw std::invalid_argument(nonFinite);
    }
    // Within the reserved capacity, so this never reallocates.
    samples_.insert(samples_.end(), source, source + run);
    done += run;
  }
}

std::shared_ptr<const DecodedAudio> DecodedAudioBuilder::finish() {
  if (closed_ || samples_.size() != declaredSamples_)
    throw std::invalid_argument("Decoded audio did not contain all declared frames");
  // Closed before the vectors are moved out, so a second call is refused even if an allocation
  // below fails.
  closed_ = true;
  try {
    auto samples = std::make_shared<const std::vector<float>>(std::move(samples_));
    auto peaks = std::make_shared<const std::vector<DecodedAudio::Peak>>(std::move(peaks_));
    // std::make_shared cannot reach the private constructor, so a temporary is built here and
    // moved in; that transfers pointers, not samples.
    return std::make_shared<const DecodedAudio>(
        DecodedAudio(DecodedAudio::Prebuilt{}, sampleRate_, channelCount_, std::move(samples), std::move(peaks)));
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
}

std::uint64_t scaleFrameCount(std::uint64_t frames, std::uint32_t fromRate, std::uint32_t toRate) {
  if (fromRate == 0)
    throw std::invalid_argument("Sample conversion requires positive frames and rates");
  std::uint64_t q = frames / fromRate;
  std::uint64_t r = frames % fromRate;
  // Only the remainder is multiplied and rounded. Both factors are below 2^32, so this fits 64
  // bits even with the half added. 100 frames from 44100 to 48000 give 4,822,050 / 44100 = 109.
  std::uint64_t rounded = (std::uint64_t{toRate} * r + fromRate / 2) / fromRate;
  // Has to precede the division by toRate below.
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
  // A single frame from 192000 to 8000 rounds to 0 and is raised to 1. Large upward conversions
  // may already throw inside scaleFrameCount; the check below catches results that fit 64 bits but
  // pass the frame bound.
  std::uint64_t result = std::max<std::uint64_t>(1, scaleFrameCount(frames, fromRate, toRate));
  if (result > frameBound)
    throw std::length_error("Converted sample duration exceeds the byte-addressable frame range");
  return result;
}

} // namespace sorvane::engine
