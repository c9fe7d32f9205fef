/*
 * Computes the mean, deviation and scale of the mono mix in two passes over the file. The first
 * pass sums float32 chunks in a fixed order to get the mean; the second sums squared differences
 * from it in double precision. Both read through one windowed reader, and regrouping either sum
 * can change the last bits of the result.
 */
#include "stems/engine/InputStatistics.h"

#include <cmath>
#include <stdexcept>

namespace sorvane::demucs::engine {
namespace {

constexpr std::uint64_t kGrain = 32768;
constexpr std::uint64_t kMaxChunks = 8;
constexpr std::uint64_t kWindowFrames = 65536;

} // namespace

// Windows start at multiples of 65536: frame 70000 loads from 65536 and is found at offset 4464.
// The range is empty at first, so the first call loads. The index must be below the reader's frame
// count.
float MonoReader::monoSample(std::uint64_t i) {
  if (i < start_ || i >= end_) {
    start_ = i - i % kWindowFrames;
    end_ = std::min(start_ + kWindowFrames, reader_.frames);
    readWavRange(reader_, start_, end_ - start_, window_);
  }
  const float left = window_[2 * (i - start_)];
  const float right = window_[2 * (i - start_) + 1];
  const float mono = (left + right) * 0.5f;
  // Two finite samples can still overflow when added, so the mix is checked as well.
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(mono))
    throw std::runtime_error("Non-finite input sample or mono statistics");
  return mono;
}

InputStatistics inputStatistics(std::uint64_t n, CanonicalWavReader& reader) {
  if (n < 2)
    throw std::runtime_error("Unbiased variance requires at least two frames");
  MonoReader mono(reader);
  // Rounds up to whole grains, at most 8 chunks: 100000 frames give 4 chunks of 25000, and 1000000
  // give 8 of 125000.
  const std::uint64_t count = std::min((n + kGrain - 1) / kGrain, kMaxChunks);
  const std::uint64_t size = (n + count - 1) / count;
  std::array<float, kMaxChunks> partial{};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t first = i * size;
    const std::uint64_t end = std::min(first + size, n);
    partial[i] = cascadeSum(end - first, [&](std::uint64_t j) { return mono.monoSample(first + j); });
  }
  // Unused partials are zero and join the sum harmlessly. Below one grain there is a single chunk,
  // whose partial is already the total.
  const float total = n >= kGrain ? cascadeSum(kMaxChunks, [&](std::uint64_t j) { return partial[j]; }) : partial[0];
  InputStatistics statistics;
  statistics.mean = total / static_cast<float>(n);
  std::array<double, kMaxChunks> squares{};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t end = std::min((i + 1) * size, n);
    for (std::uint64_t f = i * size; f < end; ++f) {
      const double d = static_cast<double>(mono.monoSample(f)) - static_cast<double>(statistics.mean);
      squares[i] += d * d;
    }
  }
  double sum = 0;
  for (const double s : squares)
    sum += s;
  statistics.std = static_cast<float>(std::sqrt(sum / static_cast<double>(n - 1)));
  // The small addend keeps the scale above zero for constant input, whose deviation is 0.
  statistics.scale = statistics.std + 1e-8f;
  if (!std::isfinite(statistics.mean) || !std::isfinite(statistics.std) || !(statistics.scale > 0))
    throw std::runtime_error("Invalid input statistics");
  return statistics;
}

InputStatistics readStatistics(CanonicalWavReader& reader) {
  return inputStatistics(reader.frames, reader);
}

} // namespace sorvane::demucs::engine
