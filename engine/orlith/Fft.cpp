#include "engine/orlith/Fft.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

namespace sorvane::orlith {

namespace {

// The end of a pass from `index` towards `length` with `units` to spend.
std::uint64_t passEnd(std::uint64_t index, std::uint64_t length, std::uint64_t units) noexcept {
  return units >= length - index ? length : index + units;
}

} // namespace

FftPlan::FftPlan() : bitReversal_(maxSize), cos_(maxSize - 1), sin_(maxSize - 1) {
  for (std::uint64_t i = 0; i < maxSize; ++i) {
    std::uint64_t reversed = 0;
    for (unsigned bit = 0; bit < maxBits; ++bit)
      if (i & (std::uint64_t{1} << bit))
        reversed |= std::uint64_t{1} << (maxBits - 1 - bit);
    bitReversal_[i] = reversed;
  }
  for (std::uint64_t s = 2; s <= maxSize; s *= 2)
    for (std::uint64_t k = 0; k < s / 2; ++k) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(s);
      cos_[s / 2 - 1 + k] = std::cos(angle);
      sin_[s / 2 - 1 + k] = std::sin(angle);
    }
}

std::uint64_t FftPlan::step(double* re, double* im, FftProgress& p, std::uint64_t budget) const noexcept {
  const std::uint64_t n = p.size;
  if (budget == 0)
    budget = 1;
  std::uint64_t used = 0;
  while (used < budget && p.state != FftProgress::State::done) {
    switch (p.state) {
    case FftProgress::State::permute: {
      const unsigned shift = maxBits - static_cast<unsigned>(std::countr_zero(n));
      const std::uint64_t end = passEnd(p.index, n, budget - used);
      for (std::uint64_t i = p.index; i < end; ++i) {
        const std::uint64_t j = bitReversal_[i] >> shift;
        if (i < j) {
          std::swap(re[i], re[j]);
          std::swap(im[i], im[j]);
        }
      }
      used += end - p.index;
      p.index = end;
      if (p.index == n) {
        p.state = FftProgress::State::butterflies;
        p.index = 0;
        p.stageSize = 2;
        p.blockOffset = 0;
      }
      break;
    }
    case FftProgress::State::butterflies: {
      const std::uint64_t s = p.stageSize;
      const std::uint64_t half = s / 2;
      const double* c = stageCos(s);
      const double* sn = stageSin(s);
      // Whole blocks of this stage in one go while the budget lasts.
      while (used < budget && p.blockOffset < n) {
        const std::uint64_t end = passEnd(p.index, half, budget - used);
        double* ar = re + p.blockOffset;
        double* ai = im + p.blockOffset;
        double* br = ar + half;
        double* bi = ai + half;
        if (p.inverse) {
          for (std::uint64_t k = p.index; k < end; ++k) {
            const double tr = c[k] * br[k] - sn[k] * bi[k];
            const double ti = c[k] * bi[k] + sn[k] * br[k];
            br[k] = ar[k] - tr;
            bi[k] = ai[k] - ti;
            ar[k] = ar[k] + tr;
            ai[k] = ai[k] + ti;
          }
        } else {
          for (std::uint64_t k = p.index; k < end; ++k) {
            const double tr = c[k] * br[k] + sn[k] * bi[k];
            const double ti = c[k] * bi[k] - sn[k] * br[k];
            br[k] = ar[k] - tr;
            bi[k] = ai[k] - ti;
            ar[k] = ar[k] + tr;
            ai[k] = ai[k] + ti;
          }
        }
        used += end - p.index;
        p.index = end;
        if (p.index < half)
          break;
        p.index = 0;
        p.blockOffset += s;
      }
      if (p.blockOffset >= n) {
        p.blockOffset = 0;
        p.stageSize = s * 2;
        if (p.stageSize > n)
          p.state = p.inverse ? FftProgress::State::scale : FftProgress::State::done;
      }
      break;
    }
    case FftProgress::State::scale: {
      const double scale = 1.0 / static_cast<double>(n);
      const std::uint64_t end = passEnd(p.index, n, budget - used);
      for (std::uint64_t i = p.index; i < end; ++i) {
        re[i] *= scale;
        im[i] *= scale;
      }
      used += end - p.index;
      p.index = end;
      if (p.index == n)
        p.state = FftProgress::State::done;
      break;
    }
    case FftProgress::State::done:
      break;
    }
  }
  return used;
}

void FftPlan::transform(double* re, double* im, std::uint64_t size, bool inverse) const noexcept {
  auto progress = FftProgress::start(size, inverse);
  step(re, im, progress, ~std::uint64_t{0});
}

const FftPlan& fftPlan() {
  static const FftPlan plan;
  return plan;
}

} // namespace sorvane::orlith
