#pragma once

#include "stems/engine/CanonicalWavReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace sorvane::demucs::engine {

struct InputStatistics {
  float mean = 0;
  float std = 0;
  float scale = 0;
};

// The mono mix of the input, read through a window of 65536 frames that
// stays put across passes.
class MonoReader {
public:
  explicit MonoReader(CanonicalWavReader& reader) : reader_(reader) {}
  // (left + right) * 0.5 of frame i; throws when any of the three is not finite.
  float monoSample(std::uint64_t i);

private:
  CanonicalWavReader& reader_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  std::vector<float> window_;
};

// Floats in one vector of the tensor library's CPU kernels on this platform
// (32-byte vectors for both the default and the AVX2 capability).
inline constexpr int kSumVectorWidth = 8;

// The float32 sum of m values in the tensor library's own order: rows of
// four vectors cascading over four levels, the remaining whole vectors, a
// scalar tail, then the vector's lanes. `value(i)` gives value i. The order
// is fixed so that the recipe's totals are the same on every machine.
template <class Value> float cascadeSum(std::uint64_t m, Value&& value) {
  constexpr int w = kSumVectorWidth;
  constexpr int lanes = 4 * w;
  std::array<std::array<float, lanes>, 4> level{};
  const std::uint64_t rows = m / lanes;
  // Width of the levels: ceil(log2(rows)), 0 for rows 0 and 1.
  const int c = rows <= 1 ? 0 : std::bit_width(rows - 1);
  const int power = std::max(4, c / 4);
  const std::uint64_t step = std::uint64_t{1} << power;
  const std::uint64_t mask = step - 1;
  std::uint64_t r = 0;
  auto addRow = [&](std::uint64_t row) {
    for (int l = 0; l < lanes; ++l)
      level[0][l] += value(lanes * row + l);
  };
  while (r + step <= rows) {
    for (std::uint64_t i = 0; i < step; ++i)
      addRow(r + i);
    r += step;
    for (int k = 1; k < 4; ++k) {
      for (int l = 0; l < lanes; ++l) {
        level[k][l] += level[k - 1][l];
        level[k - 1][l] = 0;
      }
      if ((r & (mask << (k * power))) != 0)
        break;
    }
  }
  for (; r < rows; ++r)
    addRow(r);
  for (int k = 1; k < 4; ++k)
    for (int l = 0; l < lanes; ++l)
      level[0][l] += level[k][l];
  for (std::uint64_t g = 4 * rows; g < m / w; ++g)
    for (int l = 0; l < w; ++l)
      level[0][l] += value(w * g + l);
  float result = 0;
  for (std::uint64_t j = w * (m / w); j < m; ++j)
    result += value(j);
  for (int l = 0; l < w; ++l) {
    const float v = ((level[0][l] + level[0][l + w]) + level[0][l + 2 * w]) + level[0][l + 3 * w];
    result += v;
  }
  return result;
}

// Mean, unbiased deviation and scale of the first n frames' mono mix, with
// the additions ordered as 8 workers with a grain of 32768 frames would.
InputStatistics inputStatistics(std::uint64_t n, CanonicalWavReader& reader);
InputStatistics readStatistics(CanonicalWavReader& reader);

} // namespace sorvane::demucs::engine
