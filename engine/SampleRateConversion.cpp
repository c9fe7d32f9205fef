/*
 * Converts audio between sample rates with a windowed-sinc filter. The streaming function pulls
 * input through a read callback and hands blocks of up to 4096 output frames to a write callback
 * in order; the whole-sound function wraps it, checking memory and work limits before it allocates
 * the output. For each conversion a kernel tabulates its filter weights once and is then only
 * read, so two threads can share it. A long conversion may split every block with one helper
 * thread, which process-wide state limits to a single holder at a time.
 */
#include "engine/SampleRateConversion.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sorvane::engine {
namespace {

constexpr std::uint64_t blockFrames = 4096;
// 1024 steps between two input frames plus a closing row, so that interpolation can always read
// the row after the one it picked.
constexpr std::uint64_t phaseRows = 1025;
constexpr std::uint64_t helperThreshold = 65536;
// Keeps byte counts in 64 bits: 2 channels of 4-byte samples for this many frames stay below 2^63.
constexpr std::uint64_t frameBound = (std::uint64_t{1} << 60) - 1;
constexpr std::uint64_t twoMiB = std::uint64_t{2} << 20;
constexpr std::uint64_t fourGiB = std::uint64_t{4} << 30;
constexpr std::uint64_t workBound = 160'000'000'000ULL;
// The largest float, written as a double.
constexpr double floatMax = 3.4028234663852886e38;
constexpr const char* label = "Converting this sample";
constexpr std::uint64_t phaseCacheBytes = std::uint64_t{1} << 20;

// True while some conversion in the process holds the helper; another one then runs on its own
// thread alone.
std::atomic<bool> helperClaimed{false};
std::atomic<std::uint64_t> helperStartCount{0};

constexpr const char* cancelledMessage = "Sample preparation cancelled.";

bool validRate(std::uint32_t rate) {
  return rate >= 8000 && rate <= 192000;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, since the sum itself would wrap. A result stuck at the maximum makes
  // the reservation request as large as it can be, where a wrapped one would look small.
  return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}

struct FilterShape {
  double cutoff;    // h, relative to the input Nyquist
  double halfWidth; // W, in input frames
  std::uint64_t radius;
  std::uint64_t taps;
};

// Sizes the filter for a rate pair. Going up from 44100 to 48000 Hz the ratio is capped at 1:
// cutoff 0.94, half width 34.04, radius 35, 71 taps. Going down, the cutoff follows the output
// rate to keep aliases out and the filter widens to match: 96000 to 48000 Hz gives cutoff 0.47,
// radius 69 and 139 taps.
FilterShape filterShape(std::uint32_t inputRate, std::uint32_t outputRate) {
  double ratio = std::min(static_cast<double>(outputRate) / static_cast<double>(inputRate), 1.0);
  FilterShape shape{};
  shape.cutoff = 0.94 * ratio;
  shape.halfWidth = 32.0 / shape.cutoff;
  shape.radius = static_cast<std::uint64_t>(std::ceil(shape.halfWidth));
  shape.taps = 2 * shape.radius + 1;
  return shape;
}

// floor(k × in ÷ out) without overflow.
std::uint64_t inputPosition(std::uint64_t k, std::uint64_t in, std::uint64_t out) {
  // Whole seconds of output map to whole seconds of input, and only the remainder needs a
  // division. From 44100 to 48000 Hz, k = 48100 gives 44100 + 4410000 / 48000 = 44191.
  return in * (k / out) + (in * (k % out)) / out;
}

// One block of output: the input frames it reads sit in `window`, converted
// to double once per block (exact) so the taps need no conversion.
struct BlockJob {
  std::uint64_t first = 0;  // absolute output frame of the block's start
  std::uint64_t origin = 0; // input frame of window[0]
  const double* window = nullptr;
  float* out = nullptr;
};

// Holds the filter weights of one rate pair and applies them. After construction nothing in it
// changes, so compute() may run on two threads at once as long as each brings its own scratch and
// its own output range.
class SincKernel {
public:
  // Needs at least one input frame, because last_ is inputFrames - 1. Building can take a while
  // for wide filters, so cancellation is polled every 64 rows.
  SincKernel(const FilterShape& shape, std::uint64_t inputRate, std::uint64_t outputRate, std::uint64_t inputFrames,
             unsigned channels, const std::function<bool()>& cancelled)
      : radius_(shape.radius), taps_(shape.taps), in_(inputRate), out_(outputRate), last_(inputFrames - 1),
        channels_(channels) {
    table_.resize(phaseRows * taps_);
    const double pi = std::numbers::pi;
    const double h = shape.cutoff;
    const double w = shape.halfWidth;
    for (std::uint64_t i = 0; i < phaseRows; ++i) {
      if (i % 64 == 0)
        platform::throwIfCancelled(cancelled, cancelledMessage);
      double p = static_cast<double>(i) / 1024.0;
      double* row = table_.data() + i * taps_;
      double sum = 0.0;
      for (std::uint64_t j = 0; j < taps_; ++j) {
        // Distance in input frames from the output position to tap j. Row i stands for a position
        // i/1024 of the way from one input frame to the next, and tap `radius_` is the frame at or
        // just before it.
        double x = (static_cast<double>(j) - static_cast<double>(radius_)) - p;
        double c = 0.0;
        if (std::fabs(x) < w) {
          double angle = x * pi / w;
          // A Blackman window, which falls to 0 at the half width; taps beyond that keep weight 0.
          double window = 0.42 + 0.5 * std::cos(angle) + 0.08 * std::cos(2.0 * angle);
          double arg = h * pi * x;
          // The limit of sin(x)/x at 0, where the division would give NaN.
          double s = arg == 0.0 ? 1.0 : std::sin(arg) / arg;
          c = s * h * window;
        }
        row[j] = c;
        sum += c;
      }
      // Makes each row sum to 1, so a constant input keeps its level at every phase. Blends of two
      // such rows sum to 1 as well.
      for (std::uint64_t j = 0; j < taps_; ++j)
        row[j] /= sum;
    }
    // Common rate pairs visit few distinct phases (160 for 44.1 to 48 kHz):
    // their interpolated weights are worked out once, within the slack of
    // the reservation, instead of once per output frame.
    const std::uint64_t step = std::gcd(in_, out_);
    // The remainder of a position is always a multiple of the greatest common divisor, 300 for
    // 44100 and 48000, which leaves 160 phases. With 71 taps in stereo that takes 160 × 142 × 8 =
    // 181760 bytes and fits the limit. Rates with a small common divisor go over it and leave the
    // cache empty.
    const std::uint64_t phases = out_ / step;
    const std::uint64_t stride = taps_ * channels_;
    if (phases * stride * sizeof(double) <= phaseCacheBytes) {
      phaseStep_ = step;
      cache_.resize(phases * stride);
      for (std::uint64_t p = 0; p < phases; ++p)
        prepareWeights(Step{0, p * step}, cache_.data() + p * stride);
    }
  }

  // Doubles of scratch that compute() needs for its weights.
  std::uint64_t weightSpace() const { return group * taps_ * channels_; }

  // Output frames [from, to) of the block.
  void compute(const BlockJob& job, std::uint64_t from, std::uint64_t to, double* weights) const {
    if (from >= to)
      return;
    std::uint64_t k = job.first + from;
    Step step{inputPosition(k, in_, out_), (in_ * (k % out_)) % out_};
    const std::uint64_t stride = taps_ * channels_;
    std::uint64_t index = from;
    while (index < to) {
      // Interior frames go in groups whose accumulators run side by side;
      // each frame still sums its own taps in order.
      if (to - index >= group) {
        Step steps[group];
        // The walk runs ahead on a copy. If any of the four frames touches an edge, `step` is
        // still at the first one, which is then done alone before the next group is tried.
        Step probe = step;
        bool inside = true;
        for (unsigned g = 0; g < group; ++g) {
          steps[g] = probe;
          inside = inside && isInterior(probe.pos);
          advance(probe);
        }
        if (inside) {
          const double* x[group];
          const double* w[group];
          for (unsigned g = 0; g < group; ++g) {
            w[g] = weightsFor(steps[g], weights + g * stride);
            // The block's window starts no later than the first tap of its first frame, so this
            // offset can't go below 0.
            x[g] = job.window + (steps[g].pos - radius_ - job.origin) * channels_;
          }
          interiorGroup(x, w, job.out + index * channels_);
          step = probe;
          index += group;
          continue;
        }
      }
      const double* w = weightsFor(step, weights);
      float* out = job.out + index * channels_;
      if (isInterior(step.pos))
        interiorOne(job.window + (step.pos - radius_ - job.origin) * channels_, w, out);
      else
        edge(job, step.pos, w, out);
      advance(step);
      ++index;
    }
  }

private:
  static constexpr unsigned group = 4;

  // floor(k × in ÷ out) and (k × in) mod out of one output frame k; the
  // latter equals (in × (k mod out)) mod out.
  struct Step {
    std::uint64_t pos;
    std::uint64_t rem;
  };

  // Moves one output frame on without multiplying k again. From 44100 to 48000 Hz, position 0 with
  // remainder 44100 becomes position 1 with remainder 40200.
  void advance(Step& step) const {
    step.rem += in_;
    step.pos += step.rem / out_;
    step.rem %= out_;
  }

  // True when all taps lie within the input. The first test must hold before callers subtract the
  // radius from the unsigned position.
  bool isInterior(std::uint64_t pos) const { return pos >= radius_ && pos + radius_ <= last_; }

  const double* weightsFor(const Step& step, double* scratch) const {
    if (!cache_.empty())
      return cache_.data() + (step.rem / phaseStep_) * taps_ * channels_;
    prepareWeights(step, scratch);
    return scratch;
  }

  // Interpolates between the two nearest phase rows. Stereo stores each
  // weight twice so one packed multiply serves both channels.
  void prepareWeights(const Step& step, double* weights) const {
    // Remainder 44100 of 48000 gives 940.8: row 940 blended with 0.8 of the way to row 941. The
    // remainder is below out_, so r stays at 1023 or less and `next` is a valid row.
    double phase = static_cast<double>(step.rem * 1024) / static_cast<double>(out_);
    std::uint64_t r = static_cast<std::uint64_t>(phase);
    double f = phase - static_cast<double>(r);
    const double* row = table_.data() + r * taps_;
    const double* next = row + taps_;
    const __m128d fraction = _mm_set1_pd(f);
    std::uint64_t j = 0;
    if (channels_ == 2) {
      // The tap count is odd, so the pair loop always leaves one tap for the loop after it.
      for (; j + 2 <= taps_; j += 2) {
        __m128d a = _mm_loadu_pd(row + j);
        __m128d w = _mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(next + j), a), fraction));
        // Aligned stores need weights on a 16-byte boundary. A stereo stride is twice the tap
        // count in doubles, a multiple of 16 bytes, so each later set in the scratch or cache is
        // aligned if the first is. A mono stride is odd and uses unaligned stores.
        _mm_store_pd(weights + 2 * j, _mm_unpacklo_pd(w, w));
        _mm_store_pd(weights + 2 * j + 2, _mm_unpackhi_pd(w, w));
      }
      for (; j < taps_; ++j)
        _mm_store_pd(weights + 2 * j, _mm_set1_pd(row[j] + (next[j] - row[j]) * f));
    } else {
      for (; j + 2 <= taps_; j += 2) {
        __m128d a = _mm_loadu_pd(row + j);
        _mm_storeu_pd(weights + j, _mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(next + j), a), fraction)));
      }
      for (; j < taps_; ++j)
        weights[j] = row[j] + (next[j] - row[j]) * f;
    }
  }

  // Filter overshoot above 1 is kept; only the float range limits it, because converting a larger
  // double to float is undefined.
  static float store(double value) { return static_cast<float>(std::clamp(value, -floatMax, floatMax)); }

  static void storeStereo(__m128d acc, float* out) {
    alignas(16) double lr[2];
    _mm_store_pd(lr, acc);
    out[0] = store(lr[0]);
    out[1] = store(lr[1]);
  }

  // Every accumulator adds its taps in the same order as interiorOne. Floating-point sums depend
  // on order, so a frame mustn't come out differently just because a block or thread boundary
  // moved it out of a group.
  void interiorGroup(const double* const* x, const double* const* w, float* out) const {
    const std::uint64_t stride = taps_ * channels_;
    const double* w0 = w[0];
    const double* w1 = w[1];
    const double* w2 = w[2];
    const double* w3 = w[3];
    if (channels_ == 2) {
      __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
      for (std::uint64_t i = 0; i < stride; i += 2) {
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_load_pd(w0 + i), _mm_loadu_pd(x[0] + i)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_load_pd(w1 + i), _mm_loadu_pd(x[1] + i)));
        a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_load_pd(w2 + i), _mm_loadu_pd(x[2] + i)));
        a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_load_pd(w3 + i), _mm_loadu_pd(x[3] + i)));
      }
      storeStereo(a0, out);
      storeStereo(a1, out + 2);
      storeStereo(a2, out + 4);
      storeStereo(a3, out + 6);
    } else {
      double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
      for (std::uint64_t j = 0; j < taps_; ++j) {
        a0 += w0[j] * x[0][j];
        a1 += w1[j] * x[1][j];
        a2 += w2[j] * x[2][j];
        a3 += w3[j] * x[3][j];
      }
      out[0] = store(a0);
      out[1] = store(a1);
      out[2] = store(a2);
      out[3] = store(a3);
    }
  }

  void interiorOne(const double* x, const double* weights, float* out) const {
    if (channels_ == 2) {
      __m128d acc = _mm_setzero_pd();
      for (std::uint64_t i = 0; i < 2 * taps_; i += 2)
        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_load_pd(weights + i), _mm_loadu_pd(x + i)));
      storeStereo(acc, out);
    } else {
      double acc = 0.0;
      for (std::uint64_t j = 0; j < taps_; ++j)
        acc += weights[j] * x[j];
      out[0] = store(acc);
    }
  }

  // Taps that reach past either end repeat the first or last input frame.
  void edge(const BlockJob& job, std::uint64_t pos, const double* weights, float* out) const {
    double acc[2] = {0.0, 0.0};
    // Signed, because near the start of the sound the first tap lies before frame 0.
    const std::int64_t start = static_cast<std::int64_t>(pos) - static_cast<std::int64_t>(radius_);
    const std::int64_t last = static_cast<std::int64_t>(last_);
    for (std::uint64_t j = 0; j < taps_; ++j) {
      // Clamped indices are still inside the window: a block with a frame this close to the start
      // has origin 0, and one this close to the end reads up to the last input frame.
      std::int64_t q = std::clamp<std::int64_t>(start + static_cast<std::int64_t>(j), 0, last);
      const double* x = job.window + (static_cast<std::uint64_t>(q) - job.origin) * channels_;
      // Stereo weights are stored in pairs, so the stride picks one of each.
      const double weight = weights[j * channels_];
      for (unsigned c = 0; c < channels_; ++c)
        acc[c] += weight * x[c];
    }
    for (unsigned c = 0; c < channels_; ++c)
      out[c] = store(acc[c]);
  }

  std::uint64_t radius_;
  std::uint64_t taps_;
  std::uint64_t in_;
  std::uint64_t out_;
  std::uint64_t last_;
  unsigned channels_;
  std::vector<double> table_;
  std::uint64_t phaseStep_ = 1;
  // Empty when the phases don't fit; weights are then interpolated for each output frame.
  std::vector<double> cache_;
};

// The one helper thread of the process, computing the second half of each block.
class ConversionHelper {
public:
  // Returns null on a single-core machine, when another conversion holds the helper, or when the
  // thread can't be created. The caller then computes whole blocks itself, so null is not an
  // error.
  static std::unique_ptr<ConversionHelper> claim(const SincKernel& kernel) {
    if (std::thread::hardware_concurrency() < 2)
      return nullptr;
    if (helperClaimed.exchange(true))
      return nullptr;
    try {
      auto helper = std::unique_ptr<ConversionHelper>(new ConversionHelper(kernel));
      // The thread keeps a plain pointer, which stays valid when the unique_ptr is returned
      // because the object itself doesn't move.
      helper->thread_ = std::thread([raw = helper.get()] { raw->loop(); });
      helperStartCount.fetch_add(1);
      return helper;
    } catch (...) {
      helperClaimed.store(false);
      return nullptr;
    }
  }

  // Joins before giving up the claim, so the next claimant can't start its thread while this one
  // is still running.
  ~ConversionHelper() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
      thread_.join();
    helperClaimed.store(false);
  }

  // Overwrites the stored job, so wait() must have returned for the previous one.
  void start(const BlockJob& job, std::uint64_t from, std::uint64_t to) {
    {
      std::lock_guard lock(mutex_);
      job_ = job;
      from_ = from;
      to_ = to;
      pending_ = true;
    }
    wake_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !pending_; });
  }

private:
  explicit ConversionHelper(const SincKernel& kernel) : kernel_(kernel), weights_(kernel.weightSpace()) {}

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return pending_ || stop_; });
      // Pending work goes before stopping: a job handed over just before destruction is finished,
      // and its buffers must live until then.
      if (!pending_)
        return;
      BlockJob job = job_;
      std::uint64_t from = from_, to = to_;
      // The lock is released while computing, so the owner is free to reach wait(). Taking it
      // again to clear pending_ is also what makes the finished samples visible to the owner.
      lock.unlock();
      kernel_.compute(job, from, to, weights_.data());
      lock.lock();
      pending_ = false;
      wake_.notify_all();
    }
  }

  const SincKernel& kernel_;
  // Scratch of its own, since the owner fills a separate one at the same time.
  std::vector<double> weights_;
  std::mutex mutex_;
  std::condition_variable wake_;
  BlockJob job_;
  std::uint64_t from_ = 0;
  std::uint64_t to_ = 0;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

template <typename T> void resizeOrFail(std::vector<T>& buffer, std::size_t size) {
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
}

} // namespace

namespace conversion_detail {

std::uint64_t filterRadius(std::uint32_t inputRate, std::uint32_t outputRate) {
  return filterShape(inputRate, outputRate).radius;
}

std::uint64_t helperStarts() {
  return helperStartCount.load();
}

} // namespace conversion_detail

// Input is requested by absolute frame, and the ranges of successive blocks overlap by the
// filter's reach, so `read` must be able to go back. Output arrives at `write` in order without
// gaps. Starting at firstOutputFrame gives the same positions as a full run, and a start equal to
// the total writes nothing.
void convertSampleSpan(std::uint64_t inputFrames, unsigned channels, std::uint32_t inputRate, std::uint32_t outputRate,
                       const ConversionRead& read, const ConversionWrite& write, const std::function<bool()>& cancelled,
                       std::uint64_t firstOutputFrame, std::uint32_t threads) {
  if ((channels != 1 && channels != 2) || !validRate(inputRate) || !validRate(outputRate) || !read || !write)
    throw std::invalid_argument("Streaming conversion requires mono/stereo audio at 8 to 192 kHz");
  if (inputFrames == 0 || inputFrames > frameBound)
    throw std::invalid_argument("Sample conversion requires positive frames and rates");
  const std::uint64_t total = std::max<std::uint64_t>(1, scaleFrameCount(inputFrames, inputRate, outputRate));
  if (total > frameBound)
    throw std::length_error("Converted sample duration exceeds the byte-addressable frame range");
  if (firstOutputFrame > total)
    throw std::out_of_range("Preview start is outside the converted audio.");

  std::vector<float> block;
  resizeOrFail(block, channels * blockFrames);

  // Equal rates need no filter: blocks go straight from read to write, and no kernel is built.
  if (inputRate == outputRate) {
    for (std::uint64_t e = firstOutputFrame; e < total; e += blockFrames) {
      platform::throwIfCancelled(cancelled, cancelledMessage);
      std::uint64_t n = std::min(total - e, blockFrames);
      std::span<float> samples(block.data(), n * channels);
      read(e, samples);
      write(samples);
    }
    return;
  }

  const FilterShape shape = filterShape(inputRate, outputRate);
  platform::throwIfCancelled(cancelled, cancelledMessage);
  // A block never reads more than the whole input.
  const std::uint64_t windowSamples =
      std::min(2 * shape.radius + 3 + std::uint64_t{inputRate} * blockFrames / outputRate, inputFrames) * channels;
  // The filter table and 2 MiB for the small buffers, plus the window's
  // double copy, which outgrows that slack when the input rate is far higher.
  AudioProcessingMemory::Scoped reservation(shape.taps * 8200 + twoMiB + windowSamples * sizeof(double), label);
  std::unique_ptr<SincKernel> kernel;
  try {
    kernel = std::make_unique<SincKernel>(shape, inputRate, outputRate, inputFrames, channels, cancelled);
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }

  std::vector<float> window;
  std::vector<double> windowWide;
  std::vector<double> weights;
  try {
    // Reserving the largest window up front means the resizes in the block loop don't allocate.
    window.reserve(windowSamples);
    windowWide.reserve(windowSamples);
    weights.resize(kernel->weightSpace());
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }

  // Declared after the kernel and buffers, so it is destroyed first. If a callback or a
  // cancellation throws, the thread is joined before anything it reads goes away.
  std::unique_ptr<ConversionHelper> helper;
  if (threads >= 2 && total - firstOutputFrame >= helperThreshold)
    helper = ConversionHelper::claim(*kernel);

  for (std::uint64_t e = firstOutputFrame; e < total; e += blockFrames) {
    platform::throwIfCancelled(cancelled, cancelledMessage);
    const std::uint64_t n = std::min(total - e, blockFrames);
    std::uint64_t startPos = inputPosition(e, inputRate, outputRate);
    // The guard keeps the unsigned subtraction from wrapping. From 44100 to 48000 Hz the block at
    // output frame 4096 starts at input 3763 and ends at 7525, so with radius 35 it reads frames
    // 3728 up to, but not including, 7561.
    std::uint64_t a = startPos > shape.radius ? startPos - shape.radius : 0;
    std::uint64_t b = std::min(inputPosition(e + n - 1, inputRate, outputRate) + shape.radius + 1, inputFrames);
    resizeOrFail(window, (b - a) * channels);
    read(a, std::span<float>(window.data(), window.size()));
    resizeOrFail(windowWide, window.size());
    std::copy(window.begin(), window.end(), windowWide.begin());

    BlockJob job{e, a, windowWide.data(), block.data()};
    if (helper) {
      // The two threads write separate halves of the same block, and wait() must come before
      // write() so that the second half is complete.
      helper->start(job, n / 2, n);
      kernel->compute(job, 0, n / 2, weights.data());
      helper->wait();
    } else {
      kernel->compute(job, 0, n, weights.data());
    }
    write(std::span<const float>(block.data(), n * channels));
  }
  platform::throwIfCancelled(cancelled, cancelledMessage);
}

// Converts a whole sound in memory. When the rate already matches, the same object is returned
// without a copy. Audio with no frames counts as one output frame here and is then refused by
// convertSampleSpan.
std::shared_ptr<const DecodedAudio> resample(std::shared_ptr<const DecodedAudio> audio, std::uint32_t targetRate,
                                             const SampleConversionLimits& limits) {
  platform::throwIfCancelled(limits.cancelled, cancelledMessage);
  if (!audio || targetRate == 0)
    throw std::invalid_argument("Sample conversion requires decoded audio and a positive rate");
  if (audio->sampleRate() == targetRate)
    return audio;
  if (!validRate(audio->sampleRate()) || !validRate(targetRate))
    throw std::invalid_argument("Sample conversion rates must be in [8000, 192000] Hz");

  const std::uint64_t channels = audio->channelCount();
  const std::uint64_t frames = audio->frameCount();
  const std::uint64_t total = std::max<std::uint64_t>(1, scaleFrameCount(frames, audio->sampleRate(), targetRate));
  // The limits are divided down rather than the sizes multiplied up, so neither check relies on a
  // full product that might overflow.
  if (total > std::min(limits.outputBytes, fourGiB) / 4 / channels)
    throw std::length_error("Converted PCM exceeds the available per-sample memory budget");
  const FilterShape shape = filterShape(audio->sampleRate(), targetRate);
  // Work is counted in taps per output sample: a stereo minute at 48000 Hz from 44100 is 2 ×
  // 2880000 × 71, about 409 million.
  if (channels * total > std::min(limits.filterWork, workBound) / shape.taps)
    throw std::length_error("Sample conversion exceeds the bounded filter-work budget");

  std::uint64_t needed = saturatingAdd(
      saturatingAdd(shape.taps * 8200, AudioProcessingMemory::reservationBytes(channels * total * 4)), twoMiB);
  AudioProcessingMemory::Scoped reservation(needed, label);

  std::vector<float> output;
  resizeOrFail(output, channels * total);
  const float* source = audio->samples().data();
  std::size_t written = 0;
  convertSampleSpan(
      frames, static_cast<unsigned>(channels), audio->sampleRate(), targetRate,
      [&](std::uint64_t first, std::span<float> samples) {
        // `first` counts frames while the source is interleaved samples, hence the factor.
        std::memcpy(samples.data(), source + first * channels, samples.size() * sizeof(float));
      },
      [&](std::span<const float> samples) {
        std::memcpy(output.data() + written, samples.data(), samples.size() * sizeof(float));
        // Blocks come in order from output frame 0, so a running offset is enough to place them.
        written += samples.size();
      },
      limits.cancelled, 0, limits.threads);
  platform::throwIfCancelled(limits.cancelled, cancelledMessage);
  try {
    return std::make_shared<const DecodedAudio>(targetRate, static_cast<std::uint16_t>(channels), std::move(output));
  } catch (const std::bad_alloc&) {
    throwAudioAllocationFailure();
  }
}

} // namespace sorvane::engine
