#include "engine/stretch/Stretcher.h"

#include "engine/orlith/Fft.h"
#include "platform/Simd.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <immintrin.h>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace sorvane::stretch {

namespace {

constexpr std::uint64_t spare = 64; // the wide transform passes may touch a little past the end
// A moved spectrum, bins complex values, fits in a transform array.
static_assert(spare >= 2);

struct Sizes {
  std::uint64_t fft, history, output;
};

Sizes sizesFor(unsigned block, unsigned interval, bool split) {
  Sizes s{};
  s.fft = std::bit_ceil(static_cast<std::uint64_t>(block));
  // The history holds every window a pre-roll or a block's frames may read;
  // the output ring everything from the next emitted frame to the end of the
  // newest frame.
  s.history = std::bit_ceil(2 * (static_cast<std::uint64_t>(block) + interval) + 128);
  s.output = std::bit_ceil(2 * (static_cast<std::uint64_t>(block) + interval * (split ? 2u : 1u)) + 128);
  return s;
}

void validate(unsigned channels, unsigned block, unsigned interval) {
  if (channels < 1 || channels > 2)
    throw std::invalid_argument("The stretcher takes one or two channels.");
  if (block < 16 || std::bit_ceil(static_cast<std::uint64_t>(block)) > orlith::FftPlan::maxSize)
    throw std::invalid_argument("The stretcher's block must be 16 to 16384 frames.");
  if (interval < 1 || interval > block / 2)
    throw std::invalid_argument("The stretcher's interval must be at most half its block.");
}

// Where each array of a store starts: array j at the first element past
// the array before it whose offset into a 4 KiB page is j skews.
template <std::size_t N> struct StoreLayout {
  std::uint64_t at[N] = {};
  std::uint64_t total = 0;
};

template <std::size_t N>
StoreLayout<N> layOut(const std::uint64_t (&sizes)[N], std::uint64_t page, std::uint64_t skew) {
  StoreLayout<N> layout;
  std::uint64_t end = 0;
  for (std::size_t j = 0; j < N; ++j) {
    const std::uint64_t want = j * skew % page;
    const std::uint64_t at = end + (want + page - end % page) % page;
    layout.at[j] = at;
    end = at + sizes[j];
  }
  layout.total = end;
  return layout;
}

// A page holds 512 doubles, and arrays start five cache lines apart.
constexpr std::uint64_t doublePage = 512, doubleSkew = 40;

// Allocates a store of `total` doubles that starts on a page of its own and
// returns its start. An allocation starts wherever the allocator has room,
// often halfway into a cache line, and then every other access of four
// lanes splits a line: the same work would cost more in one configure than
// in the next.
double* pageAlignedStore(std::vector<double>& store, std::uint64_t total) {
  store.assign(total + doublePage, 0.0);
  const auto at = reinterpret_cast<std::uintptr_t>(store.data()) / sizeof(double) % doublePage;
  return store.data() + (doublePage - at) % doublePage;
}
constexpr std::size_t doubleArrays = 10;

// The four transforms and six arrays per bin.
void doubleSizes(std::uint64_t fft, std::uint64_t (&sizes)[doubleArrays]) {
  const std::uint64_t bins = fft / 2 + 1, f = fft + spare;
  const std::uint64_t all[doubleArrays] = {f, f, f, f, bins, bins, bins, bins, bins, bins};
  std::copy(std::begin(all), std::end(all), std::begin(sizes));
}

// The window, its slope and the overlap normalisation of one configuration,
// shared by every stretcher configured alike, so that a voice finds them in
// the caches where the voices before it left them. Kept for the process:
// there are a few configurations, one per output rate.
struct WindowTables {
  unsigned block = 0, interval = 0;
  std::vector<double> store;
  std::span<const double> window, slope, normal;
};

StoreLayout<3> tableLayout(unsigned block, unsigned interval) {
  const std::uint64_t sizes[3] = {block, block, interval};
  return layOut(sizes, doublePage, doubleSkew);
}

// What the first stretcher of a configuration allocates for its tables.
std::uint64_t tableBytes(unsigned block, unsigned interval) {
  return 8 * (tableLayout(block, interval).total + doublePage) + sizeof(WindowTables);
}

const WindowTables& windowTables(unsigned block, unsigned interval) {
  static std::mutex lock;
  static std::vector<std::unique_ptr<const WindowTables>> built;
  const std::lock_guard guard(lock);
  if (built.empty())
    built.reserve(16);
  for (const auto& t : built)
    if (t->block == block && t->interval == interval)
      return *t;
  auto t = std::make_unique<WindowTables>();
  t->block = block;
  t->interval = interval;
  const auto layout = tableLayout(block, interval);
  double* const start = pageAlignedStore(t->store, layout.total);
  double* window = start + layout.at[0];
  double* slope = start + layout.at[1];
  double* normal = start + layout.at[2];
  const double b = block;
  for (unsigned n = 0; n < block; ++n) {
    const double x = 2.0 * std::numbers::pi * n / b;
    window[n] = 0.5 - 0.5 * std::cos(x);
    slope[n] = std::numbers::pi / b * std::sin(x);
  }
  // Analysis and synthesis both apply the window, so the frames overlap to
  // the sum of its squares.
  const auto half = static_cast<std::int64_t>(block / 2);
  for (unsigned r = 0; r < interval; ++r) {
    double sum = 0.0;
    for (std::int64_t n = (static_cast<std::int64_t>(r) + half) % interval; n < block; n += interval)
      sum += window[n] * window[n];
    normal[r] = sum > 1e-9 ? 1.0 / sum : 0.0;
  }
  t->window = {window, block};
  t->slope = {slope, block};
  t->normal = {normal, interval};
  built.push_back(std::move(t));
  return *built.back();
}

// Power rise above which a peak's phase is taken afresh from the analysis.
constexpr double attackRise = 4.0;

} // namespace

std::uint64_t Stretcher::memoryBytes(unsigned channels, unsigned blockSamples, unsigned intervalSamples,
                                     bool splitComputation) {
  validate(channels, blockSamples, intervalSamples);
  const auto s = sizesFor(blockSamples, intervalSamples, splitComputation);
  const std::uint64_t bins = s.fft / 2 + 1;
  std::uint64_t sizes[doubleArrays];
  doubleSizes(s.fft, sizes);
  // A stretcher may be the first of its configuration, which builds the
  // shared tables.
  return 8 * (layOut(sizes, doublePage, doubleSkew).total + doublePage) + 4 * channels * (s.history + s.output) +
         4 * bins + tableBytes(blockSamples, intervalSamples);
}

void Stretcher::configure(unsigned channels, unsigned blockSamples, unsigned intervalSamples, bool splitComputation) {
  validate(channels, blockSamples, intervalSamples);
  (void)orlith::fftPlan(); // its tables are built once, here rather than on the audio thread
  const auto sizes = sizesFor(blockSamples, intervalSamples, splitComputation);
  channels_ = channels;
  block_ = blockSamples;
  interval_ = intervalSamples;
  split_ = splitComputation;
  fftSize_ = sizes.fft;
  reversal_ = orlith::fftPlan().bitReversal().data();
  avx_ = platform::processorHasAvx();
  reverseShift_ = orlith::FftPlan::maxBits - static_cast<unsigned>(std::countr_zero(fftSize_));
  // Tiles of 16 x 16 positions: a tile touches 16 cache lines or fewer of
  // each array, which together stay in the first-level cache.
  const auto bits = static_cast<unsigned>(std::countr_zero(fftSize_));
  tileBits_ = std::min(4u, bits / 2);
  tileHighShift_ = bits - tileBits_;
  for (std::uint64_t i = 0; i < std::size(tileReversal_); ++i)
    tileReversal_[i] = i >> tileBits_ != 0 ? 0 : reversal_[i] >> reverseShift_;
  tiled_ = avx_ && channels_ == 2 && tileBits_ == 4;
  bins_ = fftSize_ / 2 + 1;
  half_ = block_ / 2;
  lead_ = half_ + (split_ ? interval_ : 0);
  historySize_ = sizes.history;
  historyMask_ = historySize_ - 1;
  outputSize_ = sizes.output;
  outputMask_ = outputSize_ - 1;

  std::uint64_t lengths[doubleArrays];
  doubleSizes(fftSize_, lengths);
  const auto doubles = layOut(lengths, doublePage, doubleSkew);
  double* const start = pageAlignedStore(store_, doubles.total);
  std::span<double>* arrays[doubleArrays] = {
      &re_,      &im_, &dre_, &dim_, &power_, &previousPower_, &frequency_, &previousOutput_, &previousRotation_,
      &rotation_};
  for (std::size_t j = 0; j < doubleArrays; ++j)
    *arrays[j] = std::span<double>(start + doubles.at[j], lengths[j]);
  const auto& tables = windowTables(block_, interval_);
  window_ = tables.window;
  slope_ = tables.slope;
  normal_ = tables.normal;
  history_.assign(channels_ * historySize_, 0.0f);
  output_.assign(channels_ * outputSize_, 0.0f);
  peaks_.assign(bins_, 0);
  std::fill(std::begin(cost_), std::end(cost_), 1.0);
  s_.random.seed(0);
  reset();
}

void Stretcher::reset() noexcept {
  const auto random = s_.random;
  s_ = State{};
  s_.random = random;
  const auto step = static_cast<std::int64_t>(interval_);
  s_.nextCentre = (static_cast<std::int64_t>(lead_) + step - 1) / step * step;
  std::fill(history_.begin(), history_.end(), 0.0f);
  std::fill(output_.begin(), output_.end(), 0.0f);
  std::fill(previousOutput_.begin(), previousOutput_.end(), 0.0);
  std::fill(previousRotation_.begin(), previousRotation_.end(), 0.0);
  std::fill(previousPower_.begin(), previousPower_.end(), 0.0);
}

void Stretcher::finishPreRoll() noexcept {
  // Pre-roll frames reach back before output 0, which is never emitted.
  for (std::int64_t p = -static_cast<std::int64_t>(block_) - 1; p < 0; ++p)
    for (unsigned c = 0; c < channels_; ++c)
      output_[c * outputSize_ + (static_cast<std::uint64_t>(p) & outputMask_)] = 0.0f;
  s_.outputPos = 0;
  s_.outputPhase = 0;
  const auto step = static_cast<std::int64_t>(interval_);
  s_.nextCentre = (static_cast<std::int64_t>(lead_) + step - 1) / step * step;
  s_.stage = idle;
}

bool Stretcher::copyStateFrom(const Stretcher& other) noexcept {
  if (this == &other)
    return true;
  if (channels_ != other.channels_ || block_ != other.block_ || interval_ != other.interval_ ||
      split_ != other.split_ || channels_ == 0)
    return false;
  transpose_ = other.transpose_;
  s_ = other.s_;
  // Equal sizes: these copies reuse the storage in place.
  std::copy(other.history_.begin(), other.history_.end(), history_.begin());
  std::copy(other.output_.begin(), other.output_.end(), output_.begin());
  std::copy(other.re_.begin(), other.re_.end(), re_.begin());
  std::copy(other.im_.begin(), other.im_.end(), im_.begin());
  std::copy(other.dre_.begin(), other.dre_.end(), dre_.begin());
  std::copy(other.dim_.begin(), other.dim_.end(), dim_.begin());
  std::copy(other.previousOutput_.begin(), other.previousOutput_.end(), previousOutput_.begin());
  std::copy(other.previousRotation_.begin(), other.previousRotation_.end(), previousRotation_.begin());
  std::copy(other.power_.begin(), other.power_.end(), power_.begin());
  std::copy(other.previousPower_.begin(), other.previousPower_.end(), previousPower_.begin());
  std::copy(other.frequency_.begin(), other.frequency_.end(), frequency_.begin());
  std::copy(other.rotation_.begin(), other.rotation_.end(), rotation_.begin());
  std::copy(other.peaks_.begin(), other.peaks_.end(), peaks_.begin());
  return true;
}

namespace {

// Work units per item of each piece: first guesses of how their costs
// compare, one unit about a fifth of a nanosecond here (eight-lane
// transforms, sixteen voices' state out of the second-level cache). Each
// stretcher then measures what its pieces take.
constexpr std::uint64_t gatherWeight = 36, transformWeight = 4, measureWeight = 44, clearWeight = 19, listWeight = 13,
                        peakWeight = 330, regionWeight = 14, keepWeight = 8, packWeight = 8, overlapWeight = 19;

// What a unit nominally takes, and the least units a piece must run for its
// time to be taken as its cost.
constexpr double unitSeconds = 0.2e-9;
constexpr std::uint64_t measuredUnits = 4000;
constexpr std::uint64_t unlimitedWork = std::uint64_t{1} << 62;

// The gather and the pack write the transforms' inputs in bit-reversed
// order and the one reader of an inverse result scales it as it reads, so
// only the butterflies cost: a permutation counted as work would leave the
// blocks that ran it short of their share and the next ones heavy.
std::uint64_t transformUnits(std::uint64_t n) {
  return transformWeight * (n / 2 * static_cast<std::uint64_t>(std::countr_zero(n)));
}

orlith::FftProgress startTransform(std::uint64_t n, bool inverse) {
  auto progress = orlith::FftProgress::start(n, inverse, true, inverse);
  progress.state = orlith::FftProgress::State::butterflies;
  return progress;
}

// Runs up to `budget` units of a transform; returns the units used.
std::uint64_t stepTransform(double* re, double* im, orlith::FftProgress& progress, std::uint64_t budget) noexcept {
  using State = orlith::FftProgress::State;
  const auto& plan = orlith::fftPlan();
  std::uint64_t used = 0;
  if (progress.state == State::butterflies)
    used = transformWeight * plan.step(re, im, progress, std::max<std::uint64_t>(1, budget / transformWeight));
  if (progress.state == State::scale)
    plan.step(re, im, progress, progress.size - progress.index);
  return std::max<std::uint64_t>(used, 1);
}

// Splits bin k of the transform of x0 + i x1 into the spectra of the two
// real signals.
inline void unpackBin(const double* re, const double* im, std::uint64_t n, std::uint64_t k, std::complex<double>& first,
                      std::complex<double>& second) noexcept {
  const std::uint64_t m = (n - k) & (n - 1);
  const double ar = re[k], ai = im[k], br = re[m], bi = -im[m];
  first = {0.5 * (ar + br), 0.5 * (ai + bi)};
  // (z - conj(z')) / 2i
  second = {0.5 * (ai - bi), -0.5 * (ar - br)};
}

// Four values from p in reversed lanes.
SORVANE_TARGET_AVX __attribute__((always_inline)) inline __m256d reversed(const double* p) noexcept {
  const __m256d v = _mm256_loadu_pd(p);
  return _mm256_permute_pd(_mm256_permute2f128_pd(v, v, 1), 0b0101);
}

// Bins from k (at least 1) of the measure, four per step while they stay
// below `end`, where the processor has AVX; returns the first bin left.
// Each lane computes the scalar loop's operations in its order (and no
// fused multiply-add), so the bits are the same.
SORVANE_TARGET_AVX std::uint64_t measureQuads(const double* re, const double* im, const double* dre, const double* dim,
                                              std::uint64_t n, bool stereo, double binWidth, double* power,
                                              double* frequency, std::uint64_t k, std::uint64_t end) noexcept {
  const __m256d half = _mm256_set1_pd(0.5), minusHalf = _mm256_set1_pd(-0.5), zero = _mm256_setzero_pd();
  const __m256d sign = _mm256_set1_pd(-0.0), width = _mm256_set1_pd(binWidth);
  for (; k + 4 <= end; k += 4) {
    const std::uint64_t m = n - k - 3; // the mirrored bins, lanes reversed
    const __m256d ar = _mm256_loadu_pd(re + k), ai = _mm256_loadu_pd(im + k);
    const __m256d br = reversed(re + m), bi = _mm256_xor_pd(reversed(im + m), sign);
    const __m256d cr = _mm256_loadu_pd(dre + k), ci = _mm256_loadu_pd(dim + k);
    const __m256d er = reversed(dre + m), ei = _mm256_xor_pd(reversed(dim + m), sign);
    const __m256d x0r = _mm256_mul_pd(half, _mm256_add_pd(ar, br)), x0i = _mm256_mul_pd(half, _mm256_add_pd(ai, bi));
    const __m256d d0r = _mm256_mul_pd(half, _mm256_add_pd(cr, er)), d0i = _mm256_mul_pd(half, _mm256_add_pd(ci, ei));
    __m256d p = _mm256_add_pd(zero, _mm256_add_pd(_mm256_mul_pd(x0r, x0r), _mm256_mul_pd(x0i, x0i)));
    __m256d cross = _mm256_add_pd(zero, _mm256_sub_pd(_mm256_mul_pd(d0i, x0r), _mm256_mul_pd(d0r, x0i)));
    if (stereo) {
      const __m256d x1r = _mm256_mul_pd(half, _mm256_sub_pd(ai, bi));
      const __m256d x1i = _mm256_mul_pd(minusHalf, _mm256_sub_pd(ar, br));
      const __m256d d1r = _mm256_mul_pd(half, _mm256_sub_pd(ci, ei));
      const __m256d d1i = _mm256_mul_pd(minusHalf, _mm256_sub_pd(cr, er));
      p = _mm256_add_pd(p, _mm256_add_pd(_mm256_mul_pd(x1r, x1r), _mm256_mul_pd(x1i, x1i)));
      cross = _mm256_add_pd(cross, _mm256_sub_pd(_mm256_mul_pd(d1i, x1r), _mm256_mul_pd(d1r, x1i)));
    }
    _mm256_storeu_pd(power + k, p);
    const __m256d positive = _mm256_cmp_pd(p, zero, _CMP_GT_OQ);
    const __m256d shift = _mm256_and_pd(_mm256_div_pd(cross, p), positive);
    const __m256d bin = _mm256_set_pd(static_cast<double>(k + 3), static_cast<double>(k + 2),
                                      static_cast<double>(k + 1), static_cast<double>(k));
    _mm256_storeu_pd(frequency + k, _mm256_sub_pd(_mm256_mul_pd(width, bin), shift));
  }
  return k;
}

SORVANE_TARGET_AVX __attribute__((always_inline)) inline __m256d halves(__m256d v) noexcept {
  return _mm256_permute2f128_pd(v, v, 1);
}

// The columns of a 4 x 4 block of rows, in place.
SORVANE_TARGET_AVX __attribute__((always_inline)) inline void transpose4(__m256d (&r)[4]) noexcept {
  const __m256d a = _mm256_unpacklo_pd(r[0], r[1]), b = _mm256_unpackhi_pd(r[0], r[1]);
  const __m256d c = _mm256_unpacklo_pd(r[2], r[3]), d = _mm256_unpackhi_pd(r[2], r[3]);
  r[0] = _mm256_permute2f128_pd(a, c, 0x20);
  r[1] = _mm256_permute2f128_pd(b, d, 0x20);
  r[2] = _mm256_permute2f128_pd(a, c, 0x31);
  r[3] = _mm256_permute2f128_pd(b, d, 0x31);
}

// What the four-lane gather from a two-channel ring reads and writes.
struct RingGather {
  const float* ring0;
  const float* ring1;
  const double* window;
  const double* slope;
  double* out[4]; // re, im, dre, dim
  const std::uint64_t* reversal;
  const std::uint64_t* tileReversal;
  unsigned reverseShift;
  std::uint64_t half, mask, block, ringMask;
  std::int64_t first, end;
};

// Whole tiles [from, to) of 16 x 16 positions of a gather from the ring (see
// walkTiles). In tile order, position (j, l) of a tile takes the value of
// reversal (rev l, rev j), so four consecutive reversals of four rows l read
// the ring and the tables front to back and, transposed, are four runs of
// positions. Groups of four that meet the window's or the input's edge or
// the ring's end are made one at a time. Every lane multiplies what the
// scalar gather multiplies, so the bits are the same.
SORVANE_TARGET_AVX void gatherTilesAvx(const RingGather& g, std::uint64_t from, std::uint64_t to) noexcept {
  const RingGather c = g; // in registers across the stores
  for (std::uint64_t t = from; t < to; t += 256) {
    const std::uint64_t middle = (t >> 8) << 4;
    const std::uint64_t reversedMiddle = c.reversal[middle] >> c.reverseShift;
    for (std::uint64_t lb = 0; lb < 16; lb += 4)
      for (std::uint64_t cb = 0; cb < 16; cb += 4) {
        __m256d rows[4][4];
        for (unsigned q = 0; q < 4; ++q) {
          const std::uint64_t r = c.tileReversal[lb + q] | reversedMiddle | cb;
          const std::uint64_t k = (r + c.half) & c.mask;
          const std::int64_t i = c.first + static_cast<std::int64_t>(k);
          const std::uint64_t slot = static_cast<std::uint64_t>(i) & c.ringMask;
          if (k + 4 <= c.block && i >= 0 && i + 4 <= c.end && slot + 4 <= c.ringMask + 1) {
            const __m256d x0 = _mm256_cvtps_pd(_mm_loadu_ps(c.ring0 + slot));
            const __m256d x1 = _mm256_cvtps_pd(_mm_loadu_ps(c.ring1 + slot));
            const __m256d w = _mm256_loadu_pd(c.window + k), d = _mm256_loadu_pd(c.slope + k);
            rows[0][q] = _mm256_mul_pd(x0, w);
            rows[1][q] = _mm256_mul_pd(x1, w);
            rows[2][q] = _mm256_mul_pd(x0, d);
            rows[3][q] = _mm256_mul_pd(x1, d);
          } else if (k >= c.block && k + 4 <= c.mask + 1) {
            for (auto& a : rows)
              a[q] = _mm256_setzero_pd();
          } else {
            alignas(32) double made[4][4];
            for (std::uint64_t p = 0; p < 4; ++p) {
              const std::uint64_t kp = (r + p + c.half) & c.mask;
              double x0 = 0.0, x1 = 0.0, w = 0.0, d = 0.0;
              if (kp < c.block) {
                const std::int64_t ip = c.first + static_cast<std::int64_t>(kp);
                if (ip >= 0 && ip < c.end) {
                  x0 = c.ring0[static_cast<std::uint64_t>(ip) & c.ringMask];
                  x1 = c.ring1[static_cast<std::uint64_t>(ip) & c.ringMask];
                }
                w = c.window[kp];
                d = c.slope[kp];
              }
              made[0][p] = x0 * w;
              made[1][p] = x1 * w;
              made[2][p] = x0 * d;
              made[3][p] = x1 * d;
            }
            for (unsigned a = 0; a < 4; ++a)
              rows[a][q] = _mm256_load_pd(made[a]);
          }
        }
        // Column p of the block is the run of positions j = rev (cb + p).
        for (unsigned a = 0; a < 4; ++a) {
          transpose4(rows[a]);
          for (unsigned p = 0; p < 4; ++p)
            _mm256_storeu_pd(c.out[a] + (c.tileReversal[cb + p] | middle | lb), rows[a][p]);
        }
      }
  }
}

// Whole tiles [from, to) of the pack of two channels' spectra y0 and y1
// (complex, interleaved) into the inverse transform's input, four lanes at a
// time in the gather's order. Four consecutive reversals i read four bins
// k = i front to back, or k = n - i back to front where they mirror; the
// lanes then hold i, i + 2, i + 1, i + 3 either way. Groups holding bin 0 or
// the middle bin are made one at a time. Every lane computes what the
// scalar pack computes, so the bits are the same.
SORVANE_TARGET_AVX void packTilesAvx(const double* y0, const double* y1, double* re, double* im, std::uint64_t n,
                                     const std::uint64_t* reversal, const std::uint64_t* tileReversal,
                                     unsigned reverseShift, std::uint64_t from, std::uint64_t to) noexcept {
  const std::uint64_t bins = n / 2 + 1;
  const __m256d sign = _mm256_set1_pd(-0.0);
  // Lane v of a group holds reversal i + order[v].
  constexpr unsigned order[4] = {0, 2, 1, 3};
  for (std::uint64_t t = from; t < to; t += 256) {
    const std::uint64_t middle = (t >> 8) << 4;
    const std::uint64_t reversedMiddle = reversal[middle] >> reverseShift;
    for (std::uint64_t lb = 0; lb < 16; lb += 4)
      for (std::uint64_t cb = 0; cb < 16; cb += 4) {
        __m256d rows[2][4];
        for (unsigned q = 0; q < 4; ++q) {
          const std::uint64_t i = tileReversal[lb + q] | reversedMiddle | cb;
          if (i + 3 < bins - 1 && i != 0) {
            const __m256d a0 = _mm256_loadu_pd(y0 + 2 * i), a1 = _mm256_loadu_pd(y0 + 2 * i + 4);
            const __m256d b0 = _mm256_loadu_pd(y1 + 2 * i), b1 = _mm256_loadu_pd(y1 + 2 * i + 4);
            const __m256d ar = _mm256_unpacklo_pd(a0, a1), ai = _mm256_unpackhi_pd(a0, a1);
            const __m256d br = _mm256_unpacklo_pd(b0, b1), bi = _mm256_unpackhi_pd(b0, b1);
            rows[0][q] = _mm256_sub_pd(ar, bi);
            rows[1][q] = _mm256_add_pd(ai, br);
          } else if (i >= bins) {
            // Bins m - 3 to m, m = n - i.
            const std::uint64_t m = n - i;
            const __m256d a0 = _mm256_loadu_pd(y0 + 2 * (m - 3)), a1 = _mm256_loadu_pd(y0 + 2 * (m - 1));
            const __m256d b0 = _mm256_loadu_pd(y1 + 2 * (m - 3)), b1 = _mm256_loadu_pd(y1 + 2 * (m - 1));
            const __m256d ar = halves(_mm256_unpacklo_pd(a1, a0)), ai = halves(_mm256_unpackhi_pd(a1, a0));
            const __m256d br = halves(_mm256_unpacklo_pd(b1, b0)), bi = halves(_mm256_unpackhi_pd(b1, b0));
            rows[0][q] = _mm256_add_pd(ar, bi);
            rows[1][q] = _mm256_add_pd(_mm256_xor_pd(ai, sign), br);
          } else {
            alignas(32) double made[2][4];
            for (unsigned v = 0; v < 4; ++v) {
              const std::uint64_t iv = i + order[v];
              const bool mirror = iv >= bins;
              const std::uint64_t k = mirror ? n - iv : iv;
              double ar = y0[2 * k], ai = y0[2 * k + 1], br = y1[2 * k], bi = y1[2 * k + 1];
              if (k == 0 || k == bins - 1)
                ai = bi = 0.0;
              made[0][v] = mirror ? ar + bi : ar - bi;
              made[1][v] = mirror ? -ai + br : ai + br;
            }
            rows[0][q] = _mm256_load_pd(made[0]);
            rows[1][q] = _mm256_load_pd(made[1]);
          }
        }
        double* const out[2] = {re, im};
        for (unsigned a = 0; a < 2; ++a) {
          transpose4(rows[a]);
          for (unsigned v = 0; v < 4; ++v)
            _mm256_storeu_pd(out[a] + (tileReversal[cb + order[v]] | middle | lb), rows[a][v]);
        }
      }
  }
}

// The norms of the four complex values from y, in the order 0, 2, 1, 3.
SORVANE_TARGET_AVX __attribute__((always_inline)) inline __m256d norms(const double* y) noexcept {
  const __m256d a = _mm256_loadu_pd(y), b = _mm256_loadu_pd(y + 4);
  return _mm256_hadd_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b));
}

// Bins [k, end) of the power kept of a two-channel output spectrum, four
// per step; returns the first bin left. Each lane adds what the scalar loop
// adds, in its order.
SORVANE_TARGET_AVX std::uint64_t keepQuads(const double* y0, const double* y1, double* power, std::uint64_t k,
                                           std::uint64_t end) noexcept {
  const __m256d zero = _mm256_setzero_pd();
  for (; k + 4 <= end; k += 4) {
    const __m256d p = _mm256_add_pd(_mm256_add_pd(zero, norms(y0 + 2 * k)), norms(y1 + 2 * k));
    const __m128d low = _mm256_castpd256_pd128(p), high = _mm256_extractf128_pd(p, 1);
    _mm_storeu_pd(power + k, _mm_unpacklo_pd(low, high));
    _mm_storeu_pd(power + k + 2, _mm_unpackhi_pd(low, high));
  }
  return k;
}

// Window positions [k, end) of the overlap of a two-channel frame, four per
// step (one at a time where the transform's positions or the output ring's
// slots wrap); returns the first position left. Each lane rounds and
// adds what the scalar overlap does, so the bits are the same.
SORVANE_TARGET_AVX std::int64_t overlapQuads(const double* re, const double* im, const double* window, float* out0,
                                             float* out1, std::uint64_t n, std::uint64_t outMask, std::int64_t origin,
                                             double scale, std::int64_t k, std::int64_t end,
                                             std::int64_t half) noexcept {
  const __m256d s = _mm256_set1_pd(scale);
  for (; k + 4 <= end; k += 4) {
    const auto at = static_cast<std::uint64_t>(k - half + static_cast<std::int64_t>(n)) & (n - 1);
    const auto slot = static_cast<std::uint64_t>(origin + k) & outMask;
    if (at + 4 > n || slot + 4 > outMask + 1) {
      for (std::int64_t j = k; j < k + 4; ++j) {
        const auto aj = static_cast<std::uint64_t>(j - half + static_cast<std::int64_t>(n)) & (n - 1);
        const auto sj = static_cast<std::uint64_t>(origin + j) & outMask;
        out0[sj] += static_cast<float>(re[aj] * scale * window[j]);
        out1[sj] += static_cast<float>(im[aj] * scale * window[j]);
      }
      continue;
    }
    const __m256d w = _mm256_loadu_pd(window + k);
    const __m128 a = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(re + at), s), w));
    const __m128 b = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(im + at), s), w));
    _mm_storeu_ps(out0 + slot, _mm_add_ps(_mm_loadu_ps(out0 + slot), a));
    _mm_storeu_ps(out1 + slot, _mm_add_ps(_mm_loadu_ps(out1 + slot), b));
  }
  return k;
}

} // namespace

void Stretcher::gatherTiles(std::int64_t first, std::int64_t blockEnd, std::uint64_t from, std::uint64_t to) noexcept {
  const RingGather g{history_.data(),
                     history_.data() + historySize_,
                     window_.data(),
                     slope_.data(),
                     {re_.data(), im_.data(), dre_.data(), dim_.data()},
                     reversal_,
                     tileReversal_,
                     reverseShift_,
                     half_,
                     fftSize_ - 1,
                     block_,
                     historyMask_,
                     first,
                     blockEnd};
  gatherTilesAvx(g, from, to);
}

void Stretcher::packRange(std::uint64_t from, std::uint64_t to) noexcept {
  if (tiled_) {
    const std::uint64_t a = std::min(to, (from + 255) / 256 * 256), b = std::max(a, to / 256 * 256);
    packPositions(from, a);
    packTilesAvx(reinterpret_cast<const double*>(shifted(0)), reinterpret_cast<const double*>(shifted(1)), re_.data(),
                 im_.data(), fftSize_, reversal_, tileReversal_, reverseShift_, a, b);
    packPositions(b, to);
    return;
  }
  packPositions(from, to);
}

void Stretcher::packPositions(std::uint64_t from, std::uint64_t to) noexcept {
  const std::uint64_t n = fftSize_, bins = bins_;
  const Complex* y0 = shifted(0);
  const Complex* y1 = channels_ > 1 ? shifted(1) : nullptr;
  walkTiles(from, to, [&](std::uint64_t at, std::uint64_t i) {
    const bool mirror = i >= bins;
    const std::uint64_t k = mirror ? n - i : i;
    Complex a = y0[k];
    Complex b = y1 ? y1[k] : Complex{};
    if (k == 0 || k == bins - 1) {
      a = {a.real(), 0.0};
      b = {b.real(), 0.0};
    }
    if (mirror) {
      re_[at] = a.real() + b.imag();
      im_[at] = -a.imag() + b.real();
    } else {
      re_[at] = a.real() - b.imag();
      im_[at] = a.imag() + b.real();
    }
  });
}

void Stretcher::startFrame() noexcept {
  const std::uint64_t n = fftSize_, bins = bins_;
  s_.cursor = 0;
  s_.workDone = 0;
  s_.transposeTaken = false;
  s_.analysisWork = (s_.stage == gathering ? cost(gathering, n * gatherWeight) : 0) +
                    cost(transformFrame, transformUnits(n)) + cost(transformSlope, transformUnits(n)) +
                    cost(measure, bins * measureWeight) + cost(searchPeaks, bins * clearWeight) +
                    cost(listPeaks, bins * listWeight);
  // Until the peaks are known, the frame is taken to have as many as the
  // one before (a third of the bins for the first): a guess that falls once
  // they are known would leave the frame ahead of its share, and the next
  // blocks idle.
  s_.frameWork = s_.analysisWork + synthesisWork(s_.havePrevious ? s_.peakCount : bins / 3);
}

std::uint64_t Stretcher::synthesisWork(std::uint64_t peaks) const noexcept {
  const std::uint64_t bins = bins_;
  return cost(movePeaks, peaks * peakWeight + bins * (channels_ * regionWeight + 1)) +
         cost(keepPrevious, bins * keepWeight) + cost(pack, fftSize_ * packWeight) +
         cost(transformBack, transformUnits(fftSize_)) + cost(overlap, block_ * overlapWeight);
}

std::uint64_t Stretcher::cost(int stage, std::uint64_t units) const noexcept {
  if (units == 0)
    return 0;
  return std::max<std::uint64_t>(1,
                                 static_cast<std::uint64_t>(std::llround(static_cast<double>(units) * cost_[stage])));
}

void Stretcher::clearSpare() noexcept {
  for (auto* v : {&re_, &im_, &dre_, &dim_})
    std::fill(v->begin() + static_cast<std::ptrdiff_t>(fftSize_), v->end(), 0.0);
}

void Stretcher::keepGatherAhead(std::int64_t inputEnd) noexcept {
  if (s_.stage != gathering)
    return;
  // The ring then holds [inputEnd - historySize, inputEnd); the gather
  // reads the window in no particular order, so all of it must stay.
  if (s_.gatherFrom >= inputEnd - static_cast<std::int64_t>(historySize_))
    return;
  s_.workDone += runPiece(~std::uint64_t{0});
}

void Stretcher::takeTranspose() noexcept {
  s_.frameTranspose = transpose_;
  s_.transposeTaken = true;
}

void Stretcher::finishFrame() noexcept {
  if (s_.stage == idle)
    return;
  if (!s_.transposeTaken)
    takeTranspose();
  runWork(~std::uint64_t{0});
}

void Stretcher::runDueWork(std::int64_t elapsed) noexcept {
  // The whole frame falls due evenly over the interval. The analysis costs
  // more than the rest, so it runs on past halfway, where the rest may
  // start; before then only the analysis can be done.
  const auto step = static_cast<std::uint64_t>(interval_);
  const auto e = std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)), step);
  std::uint64_t due = s_.frameWork * e / step;
  if (!s_.transposeTaken)
    due = std::min(due, s_.analysisWork);
  if (due > s_.workDone)
    runWork(due - s_.workDone);
}

std::uint64_t Stretcher::runWork(std::uint64_t budget) noexcept {
  std::uint64_t used = 0;
  while (s_.stage != idle && used < budget && (s_.stage != movePeaks || s_.transposeTaken)) {
    const auto piece = runPiece(budget - used);
    used += piece;
    s_.workDone += piece;
  }
  return used;
}

std::uint64_t Stretcher::runPiece(std::uint64_t budget) noexcept {
  const int stage = s_.stage;
  const double factor = cost_[stage];
  const std::uint64_t units =
      budget >= unlimitedWork
          ? budget
          : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(budget) / factor));
  // Short pieces mostly time the clock, so those are not timed at all; a
  // piece preempted or starved of cache moves the estimate a little at most.
  const bool timed = units >= measuredUnits;
  const auto begin = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const std::uint64_t used = runPieceUnits(units);
  if (timed && used >= measuredUnits) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double taken = seconds / (static_cast<double>(used) * unitSeconds);
    cost_[stage] = std::clamp(factor + (std::clamp(taken, factor * 0.5, factor * 2.0) - factor) / 32.0, 1e-3, 1e3);
  }
  return used == 0
             ? 0
             : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(static_cast<double>(used) * factor)));
}

std::uint64_t Stretcher::runPieceUnits(std::uint64_t budget) noexcept {
  const std::uint64_t n = fftSize_, bins = bins_;
  // The end of a loop piece from the cursor with `weight` units per item.
  const auto until = [&](std::uint64_t total, std::uint64_t weight) {
    return std::min(total, s_.cursor + std::max<std::uint64_t>(1, budget / weight));
  };
  const auto next = [&](int stage) {
    s_.stage = stage;
    s_.cursor = 0;
  };
  switch (s_.stage) {
  case gathering: {
    if (s_.cursor == 0)
      clearSpare();
    const auto end = until(n, gatherWeight);
    gatherRange(RingSource{s_.gatherEnd, *this}, s_.gatherFrom, s_.cursor, end);
    const auto used = (end - s_.cursor) * gatherWeight;
    s_.cursor = end;
    if (end == n)
      next(gathered);
    return used;
  }
  case gathered:
    s_.fft = startTransform(n, false);
    next(transformFrame);
    return 0;
  case transformFrame: {
    const auto used = stepTransform(re_.data(), im_.data(), s_.fft, budget);
    if (s_.fft.done()) {
      next(transformSlope);
      s_.fft = startTransform(n, false);
    }
    return used;
  }
  case transformSlope: {
    const auto used = stepTransform(dre_.data(), dim_.data(), s_.fft, budget);
    if (s_.fft.done())
      next(measure);
    return used;
  }
  case measure: {
    // The channels' spectra and the slope's are unpacked bin by bin where
    // they are used, never stored.
    const auto end = until(bins, measureWeight);
    const double binWidth = 2.0 * std::numbers::pi / static_cast<double>(n);
    for (std::uint64_t k = s_.cursor; k < end; ++k) {
      if (avx_ && k > 0) {
        k = measureQuads(re_.data(), im_.data(), dre_.data(), dim_.data(), n, channels_ > 1, binWidth, power_.data(),
                         frequency_.data(), k, end);
        if (k == end)
          break;
      }
      Complex spectrum[2], d[2];
      unpackBin(re_.data(), im_.data(), n, k, spectrum[0], spectrum[1]);
      unpackBin(dre_.data(), dim_.data(), n, k, d[0], d[1]);
      double p = 0.0, cross = 0.0;
      for (unsigned c = 0; c < channels_; ++c) {
        const Complex x = spectrum[c];
        p += std::norm(x);
        cross += d[c].imag() * x.real() - d[c].real() * x.imag(); // Im(d conj(x))
      }
      power_[k] = p;
      // The window's derivative gives each bin's instantaneous frequency.
      frequency_[k] = binWidth * static_cast<double>(k) - (p > 0.0 ? cross / p : 0.0);
    }
    const auto used = (end - s_.cursor) * measureWeight;
    s_.cursor = end;
    if (end == bins) {
      next(searchPeaks);
      s_.maxPower = 0.0;
    }
    return used;
  }
  case searchPeaks: {
    const auto end = until(bins, clearWeight);
    for (unsigned c = 0; c < channels_; ++c)
      std::fill(shifted(c) + s_.cursor, shifted(c) + end, Complex{});
    std::fill(rotation_.begin() + static_cast<std::ptrdiff_t>(s_.cursor),
              rotation_.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
    double maxPower = s_.maxPower;
    for (std::uint64_t k = s_.cursor; k < end; ++k)
      maxPower = std::max(maxPower, power_[k]);
    s_.maxPower = maxPower;
    const auto used = (end - s_.cursor) * clearWeight;
    s_.cursor = end;
    if (end == bins) {
      s_.floor = std::max(s_.maxPower * 1e-12, 1e-24);
      s_.peakCount = 0;
      next(listPeaks);
      s_.cursor = 1;
    }
    return used;
  }
  case listPeaks: {
    const std::uint64_t last = bins > 1 ? bins - 1 : 1;
    const auto end = std::max(s_.cursor, until(last, listWeight));
    const double floor = s_.floor;
    std::uint64_t count = s_.peakCount;
    for (std::uint64_t k = s_.cursor; k < end; ++k)
      if (power_[k] > floor && power_[k] > power_[k - 1] && power_[k] >= power_[k + 1])
        peaks_[count++] = static_cast<std::uint32_t>(k);
    s_.peakCount = count;
    const auto used = std::max<std::uint64_t>(1, (end - s_.cursor) * listWeight);
    s_.cursor = end;
    if (end >= last) {
      // The analysis moved this far per synthesis interval; above 1.5 times
      // slower the noisy peaks get a little random phase so that stretched
      // noise does not turn into a buzz.
      const double hop = s_.havePrevious ? s_.lastAnalysisHop : static_cast<double>(interval_);
      const double slowdown = hop > 0.0 ? static_cast<double>(interval_) / hop : 16.0;
      s_.hop = hop;
      s_.jitter = slowdown > 1.5 ? std::numbers::pi * 0.5 * std::min(1.0, slowdown - 1.5) : 0.0;
      s_.regionLo = 0;
      next(movePeaks);
      s_.frameWork = s_.workDone + cost(listPeaks, used) + synthesisWork(s_.peakCount);
    }
    return used;
  }
  case movePeaks: {
    std::uint64_t used = 0;
    const double binWidth = 2.0 * std::numbers::pi / static_cast<double>(n);
    const double transpose = s_.frameTranspose;
    const double floor = s_.floor;
    const std::uint64_t peakCount = s_.peakCount;
    while (s_.cursor < peakCount && used < budget) {
      const std::uint64_t i = s_.cursor++;
      const std::uint64_t k = peaks_[i];
      std::uint64_t hi = bins - 1;
      if (i + 1 < peakCount) {
        hi = k;
        for (std::uint64_t m = k + 1; m < peaks_[i + 1]; ++m)
          if (power_[m] < power_[hi])
            hi = m;
        if (hi == k)
          hi = peaks_[i + 1] - 1;
      }
      const std::uint64_t regionLo = s_.regionLo;
      s_.regionLo = hi + 1;
      used += peakWeight + (hi + 1 - regionLo) * (channels_ * regionWeight + 1);
      const double omega = frequency_[k];
      const double target = omega * transpose;
      if (!(target > 0.0) || target >= std::numbers::pi)
        continue;
      const auto delta = static_cast<std::int64_t>(std::floor((target - omega) / binWidth + 0.5));
      const auto j = static_cast<std::int64_t>(k) + delta;
      if (j < 0 || j >= static_cast<std::int64_t>(bins))
        continue;

      // The spectra are still packed in the forward transform's arrays,
      // which the inverse takes over only once the peaks have moved.
      const auto spectrumAt = [&](std::uint64_t m, Complex(&y)[2]) {
        unpackBin(re_.data(), im_.data(), n, m, y[0], y[1]);
      };
      Complex at[2];
      spectrumAt(k, at);
      const unsigned ref = channels_ > 1 && std::norm(at[1]) > std::norm(at[0]) ? 1 : 0;
      const auto ju = static_cast<std::uint64_t>(j);
      const bool attack =
          !s_.havePrevious || power_[k] > attackRise * previousPower_[k] || previousOutput_[ju] < power_[k] * 1e-6;
      double rotation;
      if (attack) {
        // Keep the time position that the phase slope across the peak encodes.
        double slope = 0.0;
        if (k > 0 && k + 1 < bins) {
          Complex above[2], below[2];
          spectrumAt(k + 1, above);
          spectrumAt(k - 1, below);
          slope = 0.5 * std::arg(above[ref] * std::conj(below[ref]));
        }
        rotation = static_cast<double>(delta) * slope;
      } else {
        // The output advances at the target frequency over the interval while
        // the analysis advanced at the measured one over its own hop; at unity
        // both cancel and the input comes back unchanged.
        rotation = previousRotation_[ju] + omega * (transpose * static_cast<double>(interval_) - s_.hop);
        if (s_.jitter > 0.0) {
          const bool tonal = std::fabs(frequency_[k + 1] - frequency_[k - 1]) < 0.25 * binWidth;
          if (!tonal)
            rotation += s_.jitter * s_.random.next();
        }
        rotation = std::remainder(rotation, 2.0 * std::numbers::pi);
      }
      const Complex turn = std::polar(1.0, rotation);
      const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(regionLo), -delta);
      const auto last =
          std::min<std::int64_t>(static_cast<std::int64_t>(hi), static_cast<std::int64_t>(bins) - 1 - delta);
      Complex* to[2] = {shifted(0), shifted(channels_ > 1 ? 1 : 0)};
      for (std::int64_t m = first; m <= last; ++m)
        if (power_[m] > floor) {
          Complex y[2];
          spectrumAt(static_cast<std::uint64_t>(m), y);
          for (unsigned c = 0; c < channels_; ++c)
            to[c][m + delta] += y[c] * turn;
        }
      for (std::int64_t m = first; m <= last; ++m)
        rotation_[static_cast<std::uint64_t>(m + delta)] = rotation;
    }
    if (s_.cursor >= peakCount)
      next(keepPrevious);
    return std::max<std::uint64_t>(used, 1);
  }
  case keepPrevious: {
    const auto end = until(bins, keepWeight);
    std::uint64_t k = s_.cursor;
    if (tiled_)
      k = keepQuads(reinterpret_cast<const double*>(shifted(0)), reinterpret_cast<const double*>(shifted(1)),
                    previousOutput_.data(), k, end);
    for (; k < end; ++k) {
      double p = 0.0;
      for (unsigned c = 0; c < channels_; ++c)
        p += std::norm(shifted(c)[k]);
      previousOutput_[k] = p;
    }
    const auto used = (end - s_.cursor) * keepWeight;
    s_.cursor = end;
    if (end == bins) {
      // The next frame writes every bin of both before it reads them.
      std::swap(previousRotation_, rotation_);
      std::swap(previousPower_, power_);
      next(pack);
    }
    return used;
  }
  case pack: {
    const auto end = until(n, packWeight);
    packRange(s_.cursor, end);
    const auto used = (end - s_.cursor) * packWeight;
    s_.cursor = end;
    if (end == n) {
      next(transformBack);
      s_.fft = startTransform(n, true);
    }
    return used;
  }
  case transformBack: {
    const auto used = stepTransform(re_.data(), im_.data(), s_.fft, budget);
    if (s_.fft.done())
      next(overlap);
    return used;
  }
  case overlap: {
    const auto end = until(block_, overlapWeight);
    const auto h = static_cast<std::int64_t>(half_);
    const auto size = static_cast<std::int64_t>(n);
    // The inverse transform left its scaling to this reader (a power of
    // two, so the bits are those of a scaled result).
    const double scale = 1.0 / static_cast<double>(n);
    auto k = static_cast<std::int64_t>(s_.cursor);
    if (tiled_)
      k = overlapQuads(re_.data(), im_.data(), window_.data(), output_.data(), output_.data() + outputSize_, n,
                       outputMask_, s_.activeCentre - h, scale, k, static_cast<std::int64_t>(end), h);
    for (; k < static_cast<std::int64_t>(end); ++k) {
      const auto at = static_cast<std::uint64_t>(k - h + size) & (n - 1);
      const auto slot = static_cast<std::uint64_t>(s_.activeCentre - h + k) & outputMask_;
      output_[slot] += static_cast<float>(re_[at] * scale * window_[k]);
      if (channels_ > 1)
        output_[outputSize_ + slot] += static_cast<float>(im_[at] * scale * window_[k]);
    }
    const auto used = (end - s_.cursor) * overlapWeight;
    s_.cursor = end;
    if (end == block_) {
      next(idle);
      s_.havePrevious = true;
    }
    return used;
  }
  default:
    s_.stage = idle;
    return 1;
  }
}

} // namespace sorvane::stretch
