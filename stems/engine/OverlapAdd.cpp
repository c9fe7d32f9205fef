/*
 * Blends overlapping, triangle-weighted segment outputs into continuous audio, and cuts the
 * matching standardised input windows from the track. accumulate() first flushes what lies before
 * its offset and then adds the segment, so offsets must not decrease and the caller has to flush
 * the remainder at the end. Buffers are indexed relative to base_, while outputStart_ marks where
 * track frame 0 falls on the shifted timeline. flush() writes straight to the shared stem writers,
 * whose frame counters guard against gaps.
 */
#include "stems/engine/OverlapAdd.h"

#include "stems/engine/EngineBoundary.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvane::demucs::engine {

// With shift 10000 the output starts at 22050 - 10000 = 12050; positions before that are lead-in
// and are never written. The writers are held by reference, so they must outlive this object.
OverlapAdd::OverlapAdd(std::uint64_t shift, const InputStatistics& statistics, std::vector<std::uint32_t> stems,
                       std::array<StemWavWriter, 4>& writers, std::uint64_t total)
    : outputStart_(static_cast<std::int64_t>(kMaxShift) - static_cast<std::int64_t>(shift)), mean_(statistics.mean),
      scale_(statistics.scale), stems_(std::move(stems)), weightSums_(kSegmentFrames, 0.0f), window_(kSegmentFrames),
      writers_(writers), total_(total) {
  // The parameter was moved from above, so the count is read from the member.
  accumulators_.assign(stems_.size(), std::vector<float>(2 * kSegmentFrames, 0.0f));
  for (std::uint64_t k = 0; k < kSegmentFrames; ++k) {
    // Rises from 1/171990 at k = 0 to 1 at k = 171989 and 171990, then falls back to 1/171990. No
    // weight is zero, which lets flush() divide by the sums.
    const std::uint64_t rise = k < kHalfSegment ? k + 1 : kSegmentFrames - k;
    window_[k] = static_cast<float>(rise) / static_cast<float>(kHalfSegment);
  }
}

void OverlapAdd::accumulate(std::uint64_t offset, std::uint64_t count, std::span<const float> output) {
  if (offset < base_)
    throw std::runtime_error("Non-monotonic segment offset");
  if (offset > base_)
    flush(offset - base_);
  if (output.size() != stems_.size() * 2 * kSegmentFrames)
    throw std::runtime_error("Wrong source count from inverse transform");
  // A short last segment sits centred in the model window: count = 195065 gives e = 74457. Its
  // weights still start at window_[0], not at e.
  const std::uint64_t e = (kSegmentFrames - count) / 2;
  for (std::size_t i = 0; i < stems_.size(); ++i) {
    for (std::uint64_t c = 0; c < 2; ++c) {
      float* acc = accumulators_[i].data() + c * kSegmentFrames;
      const float* in = output.data() + i * 2 * kSegmentFrames + c * kSegmentFrames + e;
      for (std::uint64_t k = 0; k < count; ++k) {
        const float product = window_[k] * in[k];
        acc[k] += product;
      }
    }
  }
  for (std::uint64_t k = 0; k < count; ++k)
    weightSums_[k] += window_[k];
  pending_ = std::max(pending_, count);
}

void OverlapAdd::flush(std::uint64_t n) {
  pollCancellation();
  if (n > pending_)
    throw std::runtime_error("OLA flush exceeds pending samples");
  const std::int64_t base = static_cast<std::int64_t>(base_);
  const std::int64_t p0 = std::max(outputStart_, base);
  const std::int64_t p1 =
      std::min(outputStart_ + static_cast<std::int64_t>(total_), base + static_cast<std::int64_t>(n));
  if (p0 < p1) {
    const auto count = static_cast<std::uint64_t>(p1 - p0);
    const auto e = static_cast<std::uint64_t>(p0 - base);
    for (std::size_t i = 0; i < stems_.size(); ++i) {
      auto& writer = writers_[stems_[i]];
      // A stem's file must already hold exactly the frames before p0, or audio would be skipped or
      // repeated.
      if (writer.writtenFrames != static_cast<std::uint64_t>(p0 - outputStart_))
        throw std::runtime_error("Non-contiguous output publication");
      interleaved_.resize(2 * count);
      for (std::uint64_t j = 0; j < count; ++j) {
        const float w = weightSums_[e + j];
        // Written as a negation so that NaN is refused too.
        if (!(w > 0))
          throw std::runtime_error("Zero overlap weight");
        for (std::uint64_t c = 0; c < 2; ++c) {
          const float divided = accumulators_[i][c * kSegmentFrames + e + j] / w;
          const float scaled = divided * scale_;
          const float y = scaled + mean_;
          if (!std::isfinite(y))
            throw std::runtime_error("Non-finite restored output");
          interleaved_[2 * j + c] = y;
        }
      }
      pollCancellation();
      if (writer.writtenFrames + count > writer.expectedFrames)
        throw std::runtime_error("Output frame accounting error");
      writer.stream.write(reinterpret_cast<const char*>(interleaved_.data()), static_cast<std::streamsize>(8 * count));
      if (!writer.stream)
        throw std::runtime_error("Output write failed; check available disk");
      writer.writtenFrames += count;
    }
  }
  // Slides the unpublished tail to the front and zeroes the rest, because the next segment adds
  // onto it: flushing 257985 of 343980 pending frames keeps 85995.
  const auto keep = pending_ - n;
  for (auto& acc : accumulators_) {
    for (std::uint64_t c = 0; c < 2; ++c) {
      float* channel = acc.data() + c * kSegmentFrames;
      std::copy(channel + n, channel + pending_, channel);
      std::fill(channel + keep, channel + kSegmentFrames, 0.0f);
    }
  }
  std::copy(weightSums_.begin() + static_cast<std::ptrdiff_t>(n),
            weightSums_.begin() + static_cast<std::ptrdiff_t>(pending_), weightSums_.begin());
  std::fill(weightSums_.begin() + static_cast<std::ptrdiff_t>(keep), weightSums_.end(), 0.0f);
  base_ += n;
  pending_ -= n;
}

// Frames outside the track stay 0, the value the track mean takes after standardisation. For start
// = -12050 the first real frame lands at index 12050 of each channel.
std::vector<float> segmentInput(CanonicalWavReader& reader, const InputStatistics& statistics, std::int64_t start) {
  std::vector<float> input(2 * kSegmentFrames, 0.0f);
  const std::int64_t frames = static_cast<std::int64_t>(reader.frames);
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::int64_t end = std::min<std::int64_t>(start + static_cast<std::int64_t>(kSegmentFrames), frames);
  if (first < end) {
    std::vector<float> range;
    readWavRange(reader, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(end - first), range);
    for (std::int64_t f = first; f < end; ++f) {
      const auto at = static_cast<std::size_t>(f - start);
      for (std::size_t c = 0; c < 2; ++c) {
        const float centred = range[2 * static_cast<std::size_t>(f - first) + c] - statistics.mean;
        input[c * kSegmentFrames + at] = centred / statistics.scale;
      }
    }
  }
  return input;
}

} // namespace sorvane::demucs::engine
