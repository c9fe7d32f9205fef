// The vocoder frame machine: one analysis and synthesis frame cut into the
// budgeted steps of Stream::FrameState, the phase lock and the overlap-add
// into the output ring.

#include "engine/orlith/Kernels.h"
#include "engine/orlith/StreamBuffers.h"
#include "engine/orlith/VocoderBins.h"
#include "platform/Simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>
#include <numbers>
#include <type_traits>

namespace sorvane::orlith {

namespace {

// Turns windows of the source into overlapping output frames in a ring, and moves each window
// apart or together to stretch the sound. resetSynthesis opens a run. After that synthesizeUntil
// starts a frame with beginFrame whenever none is under way and pushes it on through advanceFrame,
// which calls runState step by step. Cursors and timing live in s_ and arrays in b_, so a frame
// can stop after any slice and resume. All channels are transformed before any is rotated, because
// the phase offsets are worked out per bin from every channel together. The last overlap-add moves
// synthesizedUntil, which tells readers how far the ring is final.
constexpr std::uint64_t ringMask = Stream::ringSize - 1;

// Two bins k - h - 1 and k - h loaded in reverse order.
inline __m128d mirrored(const double* p) noexcept {
  // With k = 2048 and h = 10 the pointer stands at bin 2037. The swap puts bin 2038 in the first
  // lane and 2037 in the second, opposite bins 10 and 11.
  const __m128d v = _mm_loadu_pd(p);
  return _mm_shuffle_pd(v, v, 1);
}

// The overlap-add of one signal eight positions at a time from an even h:
// position h adds y(h) x scale x window[h] to at[h - from], y(h) taken
// alternately from the real and the imaginary half of the transform.
// Returns where it stopped.
SORVANE_TARGET_AVX std::uint64_t addEightsAvx(double* at, std::uint64_t from, const double* re, const double* im,
                                              const double* window, double scale, std::uint64_t h,
                                              std::uint64_t end) noexcept {
  const __m256d factor = _mm256_set1_pd(scale);
  // h must be even: h / 2 then names a real and an imaginary value that are the neighbouring
  // positions h and h + 1. From an odd h the two halves would be interleaved one position out.
  for (; h + 8 <= end; h += 8) {
    const __m256d a = _mm256_loadu_pd(re + h / 2), z = _mm256_loadu_pd(im + h / 2);
    // Unpacking works within 128-bit halves, giving a0 z0 a2 z2 and a1 z1 a3 z3. The permutes
    // regroup them as a0 z0 a1 z1 and a2 z2 a3 z3, which is the order of positions h to h + 7.
    const __m256d low = _mm256_unpacklo_pd(a, z), high = _mm256_unpackhi_pd(a, z);
    const __m256d first = _mm256_permute2f128_pd(low, high, 0x20), second = _mm256_permute2f128_pd(low, high, 0x31);
    // Scale first, then window, in the order of the scalar expression. Another grouping could
    // round differently and make the result depend on the processor.
    const __m256d t0 = _mm256_mul_pd(_mm256_mul_pd(first, factor), _mm256_loadu_pd(window + h));
    const __m256d t1 = _mm256_mul_pd(_mm256_mul_pd(second, factor), _mm256_loadu_pd(window + h + 4));
    // `at` points to the slot of position `from`, not of position 0, so the offset stays relative
    // to `from` even when h starts later.
    double* p = at + (h - from);
    _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), t0));
    _mm256_storeu_pd(p + 4, _mm256_add_pd(_mm256_loadu_pd(p + 4), t1));
  }
  return h;
}

// The same for the three components of a channel side by side, their
// transforms k apart: each window value is loaded once for all three.
SORVANE_TARGET_AVX std::uint64_t addThreeEightsAvx(double* const* at, std::uint64_t from, const double* re,
                                                   const double* im, std::uint64_t k, const double* window,
                                                   double scale, std::uint64_t h, std::uint64_t end) noexcept {
  const __m256d factor = _mm256_set1_pd(scale);
  for (; h + 8 <= end; h += 8) {
    const __m256d w0 = _mm256_loadu_pd(window + h), w1 = _mm256_loadu_pd(window + h + 4);
    // Component q reads its transform at q x k and writes to its own plane at[q]. The arithmetic
    // per component is that of addEightsAvx, so both routes give the same sums.
    for (unsigned q = 0; q < 3; ++q) {
      const __m256d a = _mm256_loadu_pd(re + q * k + h / 2), z = _mm256_loadu_pd(im + q * k + h / 2);
      const __m256d low = _mm256_unpacklo_pd(a, z), high = _mm256_unpackhi_pd(a, z);
      const __m256d first = _mm256_permute2f128_pd(low, high, 0x20), second = _mm256_permute2f128_pd(low, high, 0x31);
      const __m256d t0 = _mm256_mul_pd(_mm256_mul_pd(first, factor), w0);
      const __m256d t1 = _mm256_mul_pd(_mm256_mul_pd(second, factor), w1);
      double* p = at[q] + (h - from);
      _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), t0));
      _mm256_storeu_pd(p + 4, _mm256_add_pd(_mm256_loadu_pd(p + 4), t1));
    }
  }
  return h;
}

// power[h] += |x(h)|^2 for h in [h, to), eight bins at a time, folding each
// sum into the running extremes low and high. Returns where it stopped.
SORVANE_TARGET_AVX512 std::uint64_t addPowerEights(double* power, const double* xr, const double* xi, std::uint64_t h,
                                                   std::uint64_t to, double& low, double& high) noexcept {
  // With fewer than eight bins left nothing is touched, and the caller's narrower loops take the
  // whole slice.
  if (h + 8 > to)
    return h;
  __m512d lows = _mm512_set1_pd(low), highs = _mm512_set1_pd(high);
  for (; h + 8 <= to; h += 8) {
    const __m512d r = _mm512_loadu_pd(xr + h), i = _mm512_loadu_pd(xi + h);
    const __m512d p =
        _mm512_add_pd(_mm512_loadu_pd(power + h), _mm512_add_pd(_mm512_mul_pd(r, r), _mm512_mul_pd(i, i)));
    _mm512_storeu_pd(power + h, p);
    // (The merging forms: GCC 12 warns about the plain ones' undefined source.)
    lows = _mm512_mask_min_pd(lows, 0xff, p, lows);
    // The order of the operands matters: these instructions return the second one when either is
    // NaN, so a NaN power leaves the running extreme as it was.
    highs = _mm512_mask_max_pd(highs, 0xff, p, highs);
  }
  // The lanes hold eight separate extremes, each begun from the caller's value, so folding them
  // into low and high can only lower the one and raise the other.
  alignas(64) double l[8], g[8];
  _mm512_store_pd(l, lows);
  _mm512_store_pd(g, highs);
  for (int j = 0; j < 8; ++j) {
    low = std::min(low, l[j]);
    high = std::max(high, g[j]);
  }
  return h;
}

// The peaks among bins [h, end), eight tested at a time, appended to `peaks`
// in order. Returns where it stopped.
SORVANE_TARGET_AVX512 std::uint64_t findPeakEights(const double* power, double floor, std::uint64_t h,
                                                   std::uint64_t end, std::uint32_t* peaks,
                                                   std::uint64_t& count) noexcept {
  const __m512d low = _mm512_set1_pd(floor);
  for (; h + 8 <= end; h += 8) {
    // The neighbour loads reach from bin h - 1 to bin h + 8, so the caller must pass h of at least
    // 1 and an end no higher than the last bin, k.
    const __m512d p = _mm512_loadu_pd(power + h);
    unsigned bits = _mm512_cmp_pd_mask(p, low, _CMP_GT_OQ) &
                    _mm512_cmp_pd_mask(p, _mm512_loadu_pd(power + h - 1), _CMP_GE_OQ) &
                    _mm512_cmp_pd_mask(p, _mm512_loadu_pd(power + h + 1), _CMP_GT_OQ);
    // Clearing the lowest set bit each time lists the peaks by rising bin. lockToPeaks needs that
    // order, since its cursor only moves forward.
    for (; bits != 0; bits &= bits - 1)
      peaks[count++] = static_cast<std::uint32_t>(h + static_cast<unsigned>(std::countr_zero(bits)));
  }
  return h;
}

} // namespace

// Empties the ring without touching its values: a slot counts only while its tag equals the
// current generation, so raising the number makes every slot stale at once.
void Stream::newGeneration() noexcept {
  // At the top of the range the number would wrap and old tags could match again. The tags are
  // therefore wiped to 0, and counting resumes at 1 so that a wiped slot is never current.
  if (s_.generation == std::numeric_limits<std::uint32_t>::max()) {
    std::fill_n(b_->ringTags.get(), ringSize, 0u);
    s_.generation = 1;
  } else {
    ++s_.generation;
  }
}

// Starts a new run whose first frame is centred on analysisStart in the source and on position 0
// in the ring. A frame under way is dropped, and beginFrame sets the cursors afresh, so they need
// no clearing here.
void Stream::resetSynthesis(double analysisStart) noexcept {
  newGeneration();
  const std::uint64_t k = s_.windowLength / 2;
  // When there are peaks, lockToPeaks writes bins 1 to k - 1 only. The offsets of the first and
  // last bin would otherwise carry over from the previous run.
  b_->phaseOffset[0] = 0.0;
  b_->phaseOffset[k] = 0.0;
  s_.synthesisPosition = 0.0;
  s_.analysisPosition = analysisStart;
  s_.previousAnalysisPosition = analysisStart;
  // A negative value marks no ring position as final yet, so readers do not take a sum that is
  // still growing for a normalised one.
  s_.synthesizedUntil = -static_cast<std::int64_t>(s_.windowLength);
  s_.lastSynthesisStart = 0;
  s_.ringReadPosition = 0.0;
  s_.retiredUntil = -1;
  s_.firstFrame = true;
  s_.frameState = FrameState::idle;
}

// Fixes the ratios, hop and centres for the whole frame. The later steps use these copies, so a
// glide of the semitones or time ratio takes effect at the next frame and cannot split one between
// two settings.
void Stream::beginFrame() noexcept {
  const std::uint64_t n = s_.windowLength;
  s_.pitchRatio = std::exp2(s_.semitones / 12.0);
  s_.synthesisRatio = s_.pitchRatio * s_.timeRatio;
  // The hop aims at a synthesis step of a quarter window but is capped at an eighth of a window in
  // the source. With n = 4096, ratio 2 gives 512 source frames and a step of 1024. Ratio 1 would
  // give 1024, is capped to 512, and steps by 512. The floor of 1 keeps the analysis moving at
  // large ratios.
  const double hop = std::floor(static_cast<double>(n) / (4.0 * s_.synthesisRatio));
  s_.analysisHop = static_cast<std::uint64_t>(std::max(1.0, std::min(hop, static_cast<double>(n / 8))));
  // Windows sit on whole frames, while the exact positions keep their fractions. Rounding here
  // rather than in the positions stops the error from adding up over many frames.
  s_.analysisCentre = static_cast<std::int64_t>(std::floor(s_.analysisPosition + 0.5));
  s_.synthesisCentre = static_cast<std::int64_t>(std::floor(s_.synthesisPosition + 0.5));
  // The distance is taken from the positions themselves because this frame's hop may differ from
  // the one that led here. A first frame has no predecessor, and its candidates are set to zero
  // without using the value.
  s_.analysisAdvance =
      s_.firstFrame ? static_cast<double>(s_.analysisHop) : s_.analysisPosition - s_.previousAnalysisPosition;
  // lastSynthesisStart holds the previous frame's rounded centre, so this is a whole number of
  // output positions, the distance the two frames really lie apart in the ring.
  s_.synthesisAdvance = s_.synthesisCentre - s_.lastSynthesisStart;
  s_.binIndex = 0;
  s_.channelIndex = 0;
  s_.componentIndex = 0;
  s_.peakCount = 0;
  s_.peakCursor = 0;
  // Zero and infinity are the neutral starts: the first summed power replaces the minimum, and any
  // power above zero replaces the maximum.
  s_.maxPower = 0.0;
  s_.minPower = std::numeric_limits<double>::infinity();
  // An estimate of the frame's cost in the units that spend counts. For n = 4096 and two channels,
  // log2Half is 11 and the total is 2 x (45056 + 65536) + 65536 = 286720.
  const std::uint64_t log2Half = static_cast<std::uint64_t>(std::countr_zero(n / 2));
  s_.workTotal = s_.channelCount * (log2Half * n + 16 * n) + 16 * n;
  s_.workRemaining = s_.workTotal;
  s_.frameState = FrameState::clearPower;
}

// Both counters stop at zero instead of wrapping. A step handles at least one bin even when that
// costs more than is left: with a budget of 5 and a cost of 16, the budget becomes 0.
// workRemaining needs the same guard because workTotal is only an estimate.
void Stream::spend(std::uint64_t units, std::uint64_t& budget) noexcept {
  budget -= std::min(budget, units);
  s_.workRemaining -= std::min(s_.workRemaining, units);
}

// Runs steps until the budget is gone or the frame ends. One step is taken even with a budget of
// zero, so repeated calls finish the frame in the end.
void Stream::advanceFrame(std::uint64_t budget) noexcept {
  bool progressed = false;
  while (s_.frameState != FrameState::idle && (budget > 0 || !progressed)) {
    runState(budget);
    progressed = true;
  }
}

void Stream::synthesizeUntil(double readPosition, double readRate) noexcept {
  // The kernel's reach is below 25.54 max(rate, 1) + 1: far enough ahead,
  // nothing to do.
  if (static_cast<double>(s_.synthesizedUntil) >= readPosition + 25.54 * std::max(readRate, 1.0) + 1.0)
    return;
  // The last tap of a ring read at this position is floor(readPosition) + halfWidth, so reaching
  // the target means that every tap is final.
  const std::int64_t target = static_cast<std::int64_t>(std::floor(readPosition)) + kernelShape(readRate).halfWidth;
  // A run needs several frames before its first output. With n = 4096 and ratio 1,
  // synthesizedUntil goes -1537, -1025, -513, -1, 511, so a target of 16 takes five frames.
  while (s_.synthesizedUntil < target) {
    // A frame left half done by earlier calls is continued, not restarted. synthesizedUntil moves
    // only when a frame ends, so the loop stops between frames.
    if (s_.frameState == FrameState::idle)
      beginFrame();
    advanceFrame(16384);
  }
}

// One step of the frame machine: a slice of the current state's pass (or a
// stepped transform), within the budget.
bool Stream::runState(std::uint64_t& budget) noexcept {
  Buffers& b = *b_;
  const std::uint64_t n = s_.windowLength;
  const std::uint64_t k = n / 2;
  const unsigned channels = s_.channelCount;
  const double* window = s_.source->window.data();
  const FftPlan& plan = fftPlan();
  // The widest set is tested first because avx512_ implies avx_.
  const BinLanes lanes = avx512_ ? BinLanes::avx512 : avx_ ? BinLanes::avx : BinLanes::plain;

  // When the transform arrays hold three half-size transforms, each
  // component keeps its own and one overlap-add pass per channel adds all
  // three (the ring slots are visited once instead of three times).
  const bool together = 3 * k <= maxBins - 1;
  // For n = 4096 the components start at 0, 2048 and 4096 in the transform arrays. For longer
  // windows each component reuses the start and has to be added to the ring before the next one is
  // packed.
  const std::uint64_t componentOffset = together ? s_.componentIndex * k : 0;

  // Applies body to as many bins as the budget buys, at least one, and returns true when the pass
  // is complete. binIndex remembers the place between calls and returns to 0 at the end, so the
  // next state starts from its first bin.
  auto pass = [&](std::uint64_t length, std::uint64_t cost, auto&& body) {
    std::uint64_t count = std::max<std::uint64_t>(budget / cost, 1);
    count = std::min(count, length - s_.binIndex);
    const std::uint64_t end = s_.binIndex + count;
    for (std::uint64_t h = s_.binIndex; h < end; ++h)
      body(h);
    s_.binIndex = end;
    spend(count * cost, budget);
    const bool done = s_.binIndex == length;
    if (done)
      s_.binIndex = 0;
    return done;
  };

  // The same pass with the body given a whole run [from, to) at once.
  auto passRun = [&](std::uint64_t length, auto&& body, std::uint64_t cost = 1) {
    // A budget of 100 at a cost of 16 gives a run of 6 bins. The body must give the same result
    // however the pass is cut, since the cuts depend on the caller's budget.
    const std::uint64_t count = std::min(std::max<std::uint64_t>(budget / cost, 1), length - s_.binIndex);
    const std::uint64_t end = s_.binIndex + count;
    body(s_.binIndex, end);
    s_.binIndex = end;
    spend(count * cost, budget);
    const bool done = s_.binIndex == length;
    if (done)
      s_.binIndex = 0;
    return done;
  };

  switch (s_.frameState) {
  case FrameState::clearPower:
    // A real signal of n samples has k + 1 distinct bins, 0 to k inclusive. They must be zero
    // before the first channel because addPower only adds.
    if (pass(k + 1, 1, [&](std::uint64_t h) { b.power[h] = 0.0; })) {
      s_.channelIndex = 0;
      s_.frameState = FrameState::packChannel;
    }
    break;
  case FrameState::packChannel: {
    const unsigned c = s_.channelIndex;
    // The window covers source positions centre - k to centre + k - 1, counted from the range's
    // start in playing direction. This is negative near the start of the range.
    const std::int64_t first = s_.analysisCentre - static_cast<std::int64_t>(k);
    const SourceView& view = s_.source->view;
    const auto length = static_cast<std::int64_t>(s_.rangeLength);
    const auto lastFrame = static_cast<std::int64_t>(s_.rangeStart + s_.rangeLength - 1);
    const auto firstFrame = static_cast<std::int64_t>(s_.rangeStart);
    const bool reverse = s_.reverse;
    // Positions outside the range read as silence, so material next to the range never leaks into
    // a window that overhangs its ends. Reversed playback counts back from the last frame.
    auto full = [&](std::int64_t q) {
      if (q < 0 || q >= length)
        return 0.0;
      return static_cast<double>(view.sample(c, static_cast<std::uint64_t>(reverse ? lastFrame - q : firstFrame + q)));
    };
    // Each pair lands at its bit-reversed index, so the transform need not
    // permute it.
    const std::uint64_t* reversal = plan.bitReversal().data();
    // The table reverses maxBits bits, and the shift keeps the log2(k) that this size needs. For k
    // = 8, index 1 becomes 4.
    const unsigned shift = FftPlan::maxBits - static_cast<unsigned>(std::countr_zero(k));
    // A negative step for reversed playback lets the unchecked loop below serve both directions
    // with the same arithmetic.
    const auto step = static_cast<std::ptrdiff_t>(view.stride) * (reverse ? -1 : 1);
    const float* origin =
        view.channels[c] + static_cast<std::ptrdiff_t>(view.stride) * (reverse ? lastFrame : firstFrame);
    double* fr = b.fftRe.get();
    double* fi = b.fftIm.get();
    // Even samples become real parts and odd samples imaginary parts, so n real samples need only
    // a complex transform of size k. unpackBins separates the two again.
    auto put = [&](std::uint64_t h, double even, double odd) {
      const std::uint64_t j = reversal[h] >> shift;
      fr[j] = even * window[2 * h];
      fi[j] = odd * window[2 * h + 1];
    };
    // Pairs h with both frames inside the range, 0 <= first + 2h and
    // first + 2h + 1 < length, form one run [inFrom, inTo) read without checks.
    const std::int64_t inFrom = first >= 0 ? 0 : (1 - first) / 2;
    // With first = -3 and length = 10 the run is [2, 6): pair 2 reads frames 1 and 2, pair 5 reads
    // 7 and 8. Pair 1 covers -1 and 0, pair 6 covers 9 and 10, so both take the checked path. The
    // maximum leaves an empty run when the window lies wholly past the end.
    const std::int64_t inTo = std::max<std::int64_t>(inFrom, (length - first) / 2);
    if (passRun(k, [&](std::uint64_t from, std::uint64_t to) {
          // The run is worked out for the whole window, so it is cut to this slice. That yields
          // three adjoining parts, any of which may be empty.
          const auto a = std::clamp(static_cast<std::uint64_t>(inFrom), from, to);
          const auto z = std::clamp(static_cast<std::uint64_t>(inTo), a, to);
          for (std::uint64_t h = from; h < a; ++h) {
            const std::int64_t at = first + static_cast<std::int64_t>(2 * h);
            put(h, full(at), full(at + 1));
          }
          for (std::uint64_t h = a; h < z; ++h) {
            const float* q = origin + (first + static_cast<std::int64_t>(2 * h)) * step;
            put(h, static_cast<double>(q[0]), static_cast<double>(q[step]));
          }
          for (std::uint64_t h = z; h < to; ++h) {
            const std::int64_t at = first + static_cast<std::int64_t>(2 * h);
            put(h, full(at), full(at + 1));
          }
        })) {
      s_.fftProgress = FftProgress::start(k, false, true);
      s_.frameState = FrameState::forwardTransform;
    }
    break;
  }
  case FrameState::forwardTransform:
  case FrameState::inverseTransform: {
    // Forward transforms always use the start of the arrays. They are finished for all channels
    // before the first component is packed, so the two uses never overlap.
    const std::uint64_t offset = s_.frameState == FrameState::inverseTransform ? componentOffset : 0;
    // The transform is offered at least one unit so that it advances even when the budget has run
    // out.
    const std::uint64_t used =
        plan.step(b.fftRe.get() + offset, b.fftIm.get() + offset, s_.fftProgress, std::max<std::uint64_t>(budget, 1));
    spend(used, budget);
    if (s_.fftProgress.done()) {
      s_.binIndex = 0;
      // Where the three components fit side by side, all are packed and transformed before a
      // single overlap-add. Otherwise each one goes through packing, transform and overlap-add on
      // its own.
      if (s_.frameState == FrameState::forwardTransform) {
        s_.frameState = FrameState::unpackBins;
      } else if (together && s_.componentIndex < 2) {
        ++s_.componentIndex;
        s_.frameState = FrameState::packComponent;
      } else {
        s_.frameState = FrameState::overlapAdd;
      }
    }
    break;
  }
  // Each channel's spectrum is stored separately because the transform arrays are about to be
  // refilled by the next channel, while phaseCandidates needs all the spectra at once.
  case FrameState::unpackBins: {
    const unsigned c = s_.channelIndex;
    double* xr = b.re(c);
    double* xi = b.im(c);
    const double* zr = b.fftRe.get();
    const double* zi = b.fftIm.get();
    const double* tc = plan.stageCos(n);
    const double* ts = plan.stageSin(n);
    const UnpackBins unpack{zr, zi, tc, ts, k, xr, xi};
    if (passRun(k + 1, [&](std::uint64_t from, std::uint64_t to) { unpackBins(unpack, from, to, lanes); }))
      s_.frameState = FrameState::addPower;
    break;
  }
  case FrameState::addPower: {
    const unsigned c = s_.channelIndex;
    const double* xr = b.re(c);
    const double* xi = b.im(c);
    // Only the last channel completes the sums, so only its pass may record the extremes. Those of
    // a partial sum could be lower than any final power.
    const bool last = c + 1 == channels;
    if (passRun(k + 1, [&](std::uint64_t from, std::uint64_t to) {
          double* power = b.power.get();
          // Powers are never -0, and min and max keep the running value
          // against NaN as the scalar comparisons do, so lanes may find the
          // extremes in any order.
          std::uint64_t h = from;
          // The extremes continue from earlier slices of the same pass. For the other channels
          // they are computed too but dropped, which keeps one loop for all.
          double minimum = s_.minPower, maximum = s_.maxPower;
          if (avx512_)
            h = addPowerEights(power, xr, xi, h, to, minimum, maximum);
          __m128d low = _mm_set1_pd(minimum), high = _mm_set1_pd(maximum);
          for (; h + 2 <= to; h += 2) {
            const __m128d r = _mm_loadu_pd(xr + h), i = _mm_loadu_pd(xi + h);
            const __m128d p = _mm_add_pd(_mm_loadu_pd(power + h), _mm_add_pd(_mm_mul_pd(r, r), _mm_mul_pd(i, i)));
            _mm_storeu_pd(power + h, p);
            low = _mm_min_pd(p, low);
            high = _mm_max_pd(p, high);
          }
          for (; h < to; ++h)
            power[h] += xr[h] * xr[h] + xi[h] * xi[h];
          if (last) {
            alignas(16) double lows[2], highs[2];
            _mm_store_pd(lows, low);
            _mm_store_pd(highs, high);
            s_.minPower = std::min({minimum, lows[0], lows[1]});
            s_.maxPower = std::max({maximum, highs[0], highs[1]});
            // An odd slice leaves one bin that the paired loop did not fold in. For a slice from 0
            // to 2049 that is bin 2048. The eight-wide loop takes even counts, so it does not
            // change which bin is left.
            for (h = to - (to - from) % 2; h < to; ++h) {
              s_.minPower = std::min(s_.minPower, power[h]);
              s_.maxPower = std::max(s_.maxPower, power[h]);
            }
          }
        })) {
      if (last) {
        s_.channelIndex = 0;
        s_.frameState = FrameState::phaseCandidates;
      } else {
        ++s_.channelIndex;
        s_.frameState = FrameState::packChannel;
      }
    }
    break;
  }
  case FrameState::phaseCandidates: {
    // One candidate per bin is worked out for all channels together. Separate phases per channel
    // would let the channels drift against each other and blur the stereo image.
    const double synthesis = static_cast<double>(s_.synthesisAdvance);
    const double* re[SourceView::maxChannels];
    const double* im[SourceView::maxChannels];
    const double* prevRe[SourceView::maxChannels];
    const double* prevIm[SourceView::maxChannels];
    for (unsigned c = 0; c < channels; ++c) {
      re[c] = b.re(c);
      im[c] = b.im(c);
      prevRe[c] = b.prevRe(c);
      prevIm[c] = b.prevIm(c);
    }
    const PhaseAdvanceBins bins{re,
                                im,
                                prevRe,
                                prevIm,
                                channels,
                                n,
                                s_.analysisAdvance,
                                synthesis,
                                b.phaseOffset.get(),
                                b.candidateOffset.get()};
    if (passRun(
            k + 1,
            [&](std::uint64_t from, std::uint64_t to) {
              // After a reset the stored previous spectra belong to no frame of this run, so there
              // is nothing to compare with. Zero offsets leave the source's own phases as they
              // are.
              if (s_.firstFrame)
                std::fill(b.candidateOffset.get() + from, b.candidateOffset.get() + to, 0.0);
              else
                phaseAdvanceBins(bins, from, to, lanes);
            },
            16)) {
      if (s_.maxPower > 0.0 && s_.minPower >= 0.9999999999999716 * s_.maxPower) {
        b.peaks[0] = 1;
        s_.peakCount = 1;
        s_.frameState = FrameState::resetPhase;
      } else {
        s_.frameState = FrameState::findPeaks;
      }
    }
    break;
  }
  case FrameState::findPeaks: {
    // Powers below 1e-8 of the loudest, 80 dB down, do not count as peaks, so faint noise cannot
    // take the lead over its neighbours.
    const double floor = 1e-8 * s_.maxPower;
    const double* power = b.power.get();
    // The comparison is strict on one side only, so two equal bins give one peak. For powers 1, 5,
    // 5, 2 the first 5 fails against its upper neighbour and the second passes.
    auto peak = [&](std::uint64_t h) {
      return power[h] > floor && power[h] >= power[h - 1] && power[h] > power[h + 1];
    };
    if (passRun(k + 1, [&](std::uint64_t from, std::uint64_t to) {
          // Bins 1 to k - 1 can be peaks; two tested at a time, the same
          // comparisons in each lane (false on NaN, as the plain ones).
          std::uint64_t h = std::max<std::uint64_t>(from, 1);
          // Bins 0 and k lack a neighbour on one side and are never tested. Stopping at k also
          // keeps the load of h + 1 within the summed powers.
          const std::uint64_t end = std::min(to, k);
          if (avx512_)
            h = findPeakEights(power, floor, h, end, b.peaks.get(), s_.peakCount);
          const __m128d low = _mm_set1_pd(floor);
          for (; h + 2 <= end; h += 2) {
            const __m128d p = _mm_loadu_pd(power + h);
            const __m128d is =
                _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(p, low), _mm_cmpge_pd(p, _mm_loadu_pd(power + h - 1))),
                           _mm_cmpgt_pd(p, _mm_loadu_pd(power + h + 1)));
            const int bits = _mm_movemask_pd(is);
            if ((bits & 1) != 0)
              b.peaks[s_.peakCount++] = static_cast<std::uint32_t>(h);
            if ((bits & 2) != 0)
              b.peaks[s_.peakCount++] = static_cast<std::uint32_t>(h + 1);
          }
          for (; h < end; ++h)
            if (peak(h))
              b.peaks[s_.peakCount++] = static_cast<std::uint32_t>(h);
        }))
      s_.frameState = FrameState::resetPhase;
    break;
  }
  case FrameState::resetPhase:
    // Has to come after the peaks are known and before the lock: it changes the candidates at
    // peaks only, and lockToPeaks then spreads those values to the bins around them.
    resetPhase();
    spend(1024, budget);
    s_.binIndex = 0;
    // The cursor starts at the lowest peak and is kept between slices, so the pass walks the peak
    // list once however it is cut.
    s_.peakCursor = 0;
    s_.frameState = FrameState::lockToPeaks;
    break;
  case FrameState::lockToPeaks:
    if (passRun(k + 1, [&](std::uint64_t from, std::uint64_t to) {
          double* offset = b.phaseOffset.get();
          const double* candidate = b.candidateOffset.get();
          // Without peaks there is nothing to lock to, and every bin, the first and last included,
          // keeps its own candidate.
          if (s_.peakCount == 0) {
            std::copy(candidate + from, candidate + to, offset + from);
            return;
          }
          // Bins 1 to k - 1 take the offset of the nearest peak (the lower
          // one of two as near): a run of bins at a time shares one peak.
          const std::uint32_t* peaks = b.peaks.get();
          std::uint64_t h = std::max<std::uint64_t>(from, 1);
          const std::uint64_t end = std::min(to, k);
          while (h < end) {
            // Moves on once h lies past the midpoint of two peaks. For peaks 10 and 15 the sum is
            // 25, so bin 12 (24) stays with 10 and bin 13 (26) goes to 15. Comparing doubled
            // values avoids fractions.
            while (s_.peakCursor + 1 < s_.peakCount &&
                   static_cast<std::uint64_t>(peaks[s_.peakCursor]) + peaks[s_.peakCursor + 1] < 2 * h)
              ++s_.peakCursor;
            // The run ends just after the midpoint, at 25 / 2 + 1 = 13 in that case. The cursor
            // loop leaves a sum of at least 2h, so the run holds at least one bin and the outer
            // loop always advances.
            std::uint64_t last = end;
            if (s_.peakCursor + 1 < s_.peakCount)
              last =
                  std::min(end, (static_cast<std::uint64_t>(peaks[s_.peakCursor]) + peaks[s_.peakCursor + 1]) / 2 + 1);
            std::fill(offset + h, offset + last, candidate[peaks[s_.peakCursor]]);
            h = last;
          }
        }))
      s_.frameState = FrameState::rotationTable;
    break;
  case FrameState::rotationTable:
    // The costly sines and cosines are computed once per bin here and then shared by every
    // channel's rotation.
    if (passRun(
            k + 1,
            [&](std::uint64_t from, std::uint64_t to) {
              rotationBins(b.phaseOffset.get(), b.rotationCos.get(), b.rotationSin.get(), from, to, lanes);
            },
            8)) {
      s_.channelIndex = 0;
      s_.frameState = FrameState::rotateChannel;
    }
    break;
  case FrameState::rotateChannel: {
    const unsigned c = s_.channelIndex;
    double* xr = b.re(c);
    double* xi = b.im(c);
    double* pr = b.prevRe(c);
    double* pi = b.prevIm(c);
    const double* rc = b.rotationCos.get();
    const double* rs = b.rotationSin.get();
    // All channels are turned by the same angle in a bin, so their phase differences, and with
    // them the stereo position of a partial, stay as in the source.
    const RotateBins rotate{xr, xi, pr, pi, rc, rs, k};
    if (passRun(k + 1, [&](std::uint64_t from, std::uint64_t to) { rotateBins(rotate, from, to, lanes); })) {
      s_.componentIndex = 0;
      s_.frameState = FrameState::packComponent;
    }
    break;
  }
  case FrameState::packComponent: {
    const unsigned c = s_.channelIndex;
    const double* xr = b.re(c);
    const double* xi = b.im(c);
    // The full component has no weights. The three packings only read the rotated spectrum, so
    // each starts from the same values.
    const double* g = s_.componentIndex == 1   ? s_.source->highWeights.data()
                      : s_.componentIndex == 2 ? s_.source->midWeights.data()
                                               : nullptr;
    const double* tc = plan.stageCos(n);
    const double* ts = plan.stageSin(n);
    // Packed values land at their bit-reversed indexes, as in packChannel.
    const std::uint64_t* reversal = plan.bitReversal().data();
    const unsigned shift = FftPlan::maxBits - static_cast<unsigned>(std::countr_zero(k));
    double* fr = b.fftRe.get() + componentOffset;
    double* fi = b.fftIm.get() + componentOffset;
    // The tag type settles the weighting at compile time, so the unweighted component pays for no
    // multiplication and no test per bin.
    auto run = [&](auto weighted, std::uint64_t from, std::uint64_t to) {
      constexpr bool useWeights = decltype(weighted)::value;
      // Two bins at a time; the mirrored bins k - h are loaded in reverse.
      const __m128d half = _mm_set1_pd(0.5);
      std::uint64_t h = from;
      for (; h + 2 <= to; h += 2) {
        __m128d ar = _mm_loadu_pd(xr + h), ai = _mm_loadu_pd(xi + h);
        // At h = 0 the mirror is bin k, which is why the spectra keep k + 1 bins although only k
        // packed values are written.
        __m128d br = mirrored(xr + k - h - 1), bi = mirrored(xi + k - h - 1);
        if constexpr (useWeights) {
          // Bin k - h takes the weight at k - h, not the one at h. Each bin must be weighed at its
          // own frequency before the two are combined.
          const __m128d ga = _mm_loadu_pd(g + h), gb = mirrored(g + k - h - 1);
          ar = _mm_mul_pd(ga, ar);
          ai = _mm_mul_pd(ga, ai);
          br = _mm_mul_pd(gb, br);
          bi = _mm_mul_pd(gb, bi);
        }
        // E is half the sum of bin h and the conjugate of bin k - h, D half their difference. The
        // conjugate is why the imaginary parts are subtracted in the first and added in the
        // second.
        const __m128d er = _mm_mul_pd(_mm_add_pd(ar, br), half), ei = _mm_mul_pd(_mm_sub_pd(ai, bi), half);
        const __m128d dr = _mm_mul_pd(_mm_sub_pd(ar, br), half), di = _mm_mul_pd(_mm_add_pd(ai, bi), half);
        const __m128d c = _mm_loadu_pd(tc + h), sn = _mm_loadu_pd(ts + h);
        const __m128d wr = _mm_sub_pd(_mm_mul_pd(c, dr), _mm_mul_pd(sn, di));
        const __m128d wi = _mm_add_pd(_mm_mul_pd(c, di), _mm_mul_pd(sn, dr));
        // The real part of the inverse transform then holds the even samples and the imaginary
        // part the odd ones, the layout that overlapAdd reads back.
        const __m128d zr = _mm_sub_pd(er, wi), zi = _mm_add_pd(ei, wr);
        const std::uint64_t j0 = reversal[h] >> shift, j1 = reversal[h + 1] >> shift;
        _mm_storel_pd(fr + j0, zr);
        _mm_storeh_pd(fr + j1, zr);
        _mm_storel_pd(fi + j0, zi);
        _mm_storeh_pd(fi + j1, zi);
      }
      for (; h < to; ++h) {
        double ar = xr[h], ai = xi[h], br = xr[k - h], bi = xi[k - h];
        if constexpr (useWeights) {
          ar *= g[h];
          ai *= g[h];
          br *= g[k - h];
          bi *= g[k - h];
        }
        const double er = (ar + br) / 2.0, ei = (ai - bi) / 2.0;
        const double dr = (ar - br) / 2.0, di = (ai + bi) / 2.0;
        // Z = E + i w D with w = e^(2 pi i h / N).
        const double wr = tc[h] * dr - ts[h] * di;
        const double wi = tc[h] * di + ts[h] * dr;
        const std::uint64_t j = reversal[h] >> shift;
        fr[j] = er - wi;
        fi[j] = ei + wr;
      }
    };
    if (passRun(k, [&](std::uint64_t from, std::uint64_t to) {
          if (g)
            run(std::true_type{}, from, to);
          else
            run(std::false_type{}, from, to);
        })) {
      s_.fftProgress = FftProgress::start(k, true, true, true);
      s_.frameState = FrameState::inverseTransform;
    }
    break;
  }
  case FrameState::overlapAdd: {
    const unsigned c = s_.channelIndex;
    const unsigned component = s_.componentIndex;
    const unsigned signals = channels * 3;
    // The window weight belongs to the slot and is shared by all signals, so it must be added once
    // per frame. Adding it per component would make the later division too large.
    const bool weigh = c == 0 && component == 0;
    // Negative for the early frames of a run, whose windows begin before the ring's position 0.
    const std::int64_t first = s_.synthesisCentre - static_cast<std::int64_t>(k);
    const double* yr = b.fftRe.get();
    const double* yi = b.fftIm.get();
    const double scale = 1.0 / static_cast<double>(k); // the inverse transforms' deferred scaling
    double* planes[3 * SourceView::maxChannels];
    for (unsigned q = 0; q < signals; ++q)
      planes[q] = b.ringPlane(q);
    const RingSlots ring{planes, signals, b.ringWeights.get(), b.ringTags.get(), s_.generation};
    // The frame's first pass claims every slot it covers; the later passes
    // add to the same slots.
    auto claim = [&](std::uint64_t slot, std::uint64_t from, std::uint64_t end) {
      claimSlots(ring, window, from, slot, end - from, lanes);
    };
    // at[h - from] += y(h) x scale x window[h] for h in [from, end): even
    // positions come from the real half of the transform, odd ones from the
    // imaginary half. Four positions at a time, each as the plain sum.
    // Positions before h are added already.
    auto addSignal = [&](double* at, const double* re, const double* im, std::uint64_t from, std::uint64_t h,
                         std::uint64_t end) {
      // An odd start comes from a slice cut or a wrap. Adding one imaginary value brings h to an
      // even position, which the vector loops require.
      if ((h & 1) != 0 && h < end) {
        at[h - from] += im[h / 2] * scale * window[h];
        ++h;
      }
      if (avx_)
        h = addEightsAvx(at, from, re, im, window, scale, h, end);
      const __m128d factor = _mm_set1_pd(scale);
      for (; h + 4 <= end; h += 4) {
        const __m128d a = _mm_loadu_pd(re + h / 2), z = _mm_loadu_pd(im + h / 2);
        const __m128d t0 = _mm_mul_pd(_mm_mul_pd(_mm_unpacklo_pd(a, z), factor), _mm_loadu_pd(window + h));
        const __m128d t1 = _mm_mul_pd(_mm_mul_pd(_mm_unpackhi_pd(a, z), factor), _mm_loadu_pd(window + h + 2));
        double* p = at + (h - from);
        _mm_storeu_pd(p, _mm_add_pd(_mm_loadu_pd(p), t0));
        _mm_storeu_pd(p + 2, _mm_add_pd(_mm_loadu_pd(p + 2), t1));
      }
      for (; h < end; ++h)
        at[h - from] += ((h & 1) != 0 ? im[h / 2] : re[h / 2]) * scale * window[h];
    };
    // Runs of positions that do not wrap around the ring; positions before
    // the ring's start are skipped.
    auto runs = [&](std::uint64_t from, std::uint64_t to, auto&& body) {
      // The first frame of a run with n = 4096 starts at -2048, so its positions 0 to 2047 are
      // dropped. The inner minimum gives an empty run when the whole slice lies before position 0.
      if (first < 0)
        from = std::max(from, std::min(to, static_cast<std::uint64_t>(-first)));
      while (from < to) {
        const std::uint64_t slot = static_cast<std::uint64_t>(first + static_cast<std::int64_t>(from)) & ringMask;
        // The run stops at the end of the ring, and the next one starts at slot 0. From slot
        // 32760, at most 8 positions are taken.
        const std::uint64_t end = std::min(to, from + (ringSize - slot));
        body(slot, from, end);
        from = end;
      }
    };
    // All three components of the channel in one pass when they fit side by side.
    const bool finished = together ? passRun(
                                         n,
                                         [&](std::uint64_t from, std::uint64_t to) {
                                           runs(from, to, [&](std::uint64_t slot, std::uint64_t f, std::uint64_t e) {
                                             if (c == 0)
                                               claim(slot, f, e);
                                             double* at[3];
                                             for (unsigned q = 0; q < 3; ++q)
                                               at[q] = b.ringPlane(c * 3 + q) + slot;
                                             // h marks how far the positions have been added.
                                             // Without AVX it stays at f, and addSignal below does
                                             // all the work; with AVX, addSignal only finishes the
                                             // tail.
                                             std::uint64_t h = f;
                                             if (avx_) {
                                               // From an even position, as the single-signal loop.
                                               if ((h & 1) != 0 && h < e) {
                                                 for (unsigned q = 0; q < 3; ++q)
                                                   at[q][0] += yi[q * k + h / 2] * scale * window[h];
                                                 ++h;
                                               }
                                               h = addThreeEightsAvx(at, f, yr, yi, k, window, scale, h, e);
                                             }
                                             for (unsigned q = 0; q < 3; ++q)
                                               addSignal(at[q], yr + q * k, yi + q * k, f, h, e);
                                           });
                                         },
                                         3)
                                   : passRun(n, [&](std::uint64_t from, std::uint64_t to) {
                                       runs(from, to, [&](std::uint64_t slot, std::uint64_t f, std::uint64_t e) {
                                         if (weigh)
                                           claim(slot, f, e);
                                         addSignal(b.ringPlane(c * 3 + component) + slot, yr, yi, f, f, e);
                                       });
                                     });
    // Next comes another component of this channel, then the next channel, then the end of the
    // frame. A new channel re-enters at rotateChannel because its spectrum and the rotation table
    // are already there.
    if (finished) {
      if (!together && s_.componentIndex < 2) {
        ++s_.componentIndex;
        s_.frameState = FrameState::packComponent;
      } else if (s_.channelIndex + 1 < channels) {
        ++s_.channelIndex;
        s_.frameState = FrameState::rotateChannel;
      } else {
        // Saved before the positions advance, so that beginFrame can measure both distances from
        // the frame just finished.
        s_.previousAnalysisPosition = s_.analysisPosition;
        s_.lastSynthesisStart = s_.synthesisCentre;
        s_.analysisPosition += static_cast<double>(s_.analysisHop);
        // The exact product is added without rounding, so the long-term stretch keeps to the
        // ratio.
        s_.synthesisPosition += static_cast<double>(s_.analysisHop) * s_.synthesisRatio;
        // Has to be read before synthesizedUntil is overwritten. Starting one past the old limit
        // divides every slot exactly once; positions below 0 were never stored.
        const std::int64_t finalFrom = std::max<std::int64_t>(s_.synthesizedUntil + 1, 0);
        // The next frame begins k before its rounded centre, so everything below that start is
        // complete. The rounding must match beginFrame's: a limit one too high would normalise a
        // slot that is still to be added to.
        s_.synthesizedUntil =
            static_cast<std::int64_t>(std::floor(s_.synthesisPosition + 0.5)) - static_cast<std::int64_t>(k) - 1;
        normaliseFinal(finalFrom, s_.synthesizedUntil);
        s_.firstFrame = false;
        s_.frameState = FrameState::idle;
      }
    }
    break;
  }
  case FrameState::idle:
    break;
  }
  // Callers may ignore the result, as advanceFrame does, and look at frameState instead.
  return s_.frameState == FrameState::idle;
}

// Turns the phases of the peaks below 700 Hz towards alignment with the
// transient ahead, so its low partials start together as they did in the
// source.
void Stream::resetPhase() noexcept {
  if (s_.transientCount == 0)
    return;
  Buffers& b = *b_;
  // Reversed playback has its own list, so positions rise in playing direction either way. The
  // binary search below relies on that order.
  const auto& all = s_.source->analyses[s_.reverse ? 1 : 0].transients;
  const auto first = all.begin() + static_cast<std::ptrdiff_t>(s_.transientFirst);
  const auto last = first + static_cast<std::ptrdiff_t>(s_.transientCount);
  const double base = static_cast<double>(s_.analysisOffset);
  // Transient positions count from a different origin than analysisPosition, and base converts
  // between them. Looking back half a hop still catches a transient that this frame's centre has
  // just passed.
  const double from = s_.analysisPosition - static_cast<double>(s_.analysisHop) / 2.0 + base;
  auto it = std::upper_bound(first, last, from,
                             [](double v, const Transient& t) { return v < static_cast<double>(t.position); });
  // When the pitch is not lowered, transients not marked as detected are passed over in favour of
  // the next one that is.
  if (s_.pitchRatio >= 1.0)
    while (it != last && !it->detected)
      ++it;
  if (it == last)
    return;
  const double position = static_cast<double>(it->position);
  const double k = static_cast<double>(s_.windowLength / 2);
  // The transient must lie inside the range and before the end of this window. Otherwise the frame
  // holds none of it and its phases are left alone.
  if (!(base <= position && position < base + static_cast<double>(s_.rangeLength) &&
        s_.analysisPosition > position - base - k))
    return;
  // The time shift that brings the transient to its stretched place. At ratio 2, a transient 100
  // frames after the centre should come out 200 after it, which gives m = -100. The first term
  // makes up for the rounding of the centre.
  const double m = (static_cast<double>(s_.synthesisCentre) - s_.synthesisPosition) +
                   (1.0 - s_.synthesisRatio) * (position - base - s_.analysisPosition);
  for (std::uint64_t i = 0; i < s_.peakCount; ++i) {
    const std::uint32_t p = b.peaks[i];
    // Peaks rise by bin, so once one lies past the table, the rest do too.
    if (p >= it->resetStrength.size())
      break;
    const double r = it->resetStrength[p];
    if (r == 0.0)
      continue;
    // A time shift turns a partial by the shift times its frequency. Wrapping the product keeps
    // the angle small before its sine and cosine are taken.
    const double target = princarg(m * it->peakFrequency[p]);
    double targetSin, targetCos, currentSin, currentCos;
    phaseSinCos(target, targetSin, targetCos);
    phaseSinCos(b.candidateOffset[p], currentSin, currentCos);
    // The angles are blended as vectors, with r = 1 giving the target and small r staying close to
    // the candidate. Averaging the numbers would fail at the wrap: 3.1 and -3.1 nearly agree, yet
    // their mean is 0.
    b.candidateOffset[p] = phaseAtan2(r * targetSin + (1.0 - r) * currentSin, r * targetCos + (1.0 - r) * currentCos);
  }
}

// No later frame adds to positions up to synthesizedUntil, so their sums are
// divided by their window weight once here instead of at every read.
void Stream::normaliseFinal(std::int64_t first, std::int64_t last) noexcept {
  // Readers divide only positions beyond synthesizedUntil, so this must cover exactly the
  // positions that limit has newly passed. A last below first does nothing, as in the early frames
  // of a run.
  Buffers& b = *b_;
  const unsigned signals = s_.channelCount * 3;
  double* planes[3 * SourceView::maxChannels];
  for (unsigned q = 0; q < signals; ++q)
    planes[q] = b.ringPlane(q);
  const RingSlots ring{planes, signals, b.ringWeights.get(), b.ringTags.get(), s_.generation};
  const BinLanes lanes = avx512_ ? BinLanes::avx512 : avx_ ? BinLanes::avx : BinLanes::plain;
  // In runs that do not wrap around the ring.
  for (std::int64_t u = first; u <= last;) {
    const std::uint64_t slot = static_cast<std::uint64_t>(u) & ringMask;
    // From position 32760 to 32779 the first run takes 8 slots up to the end of the ring, and the
    // second takes the other 12 from slot 0.
    const std::uint64_t count = std::min(static_cast<std::uint64_t>(last - u) + 1, ringSize - slot);
    normaliseSlots(ring, slot, count, lanes);
    u += static_cast<std::int64_t>(count);
  }
}

} // namespace sorvane::orlith
