#pragma once

#include "engine/orlith/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace sorvane::stretch {

// A small deterministic generator whose whole state is one word, so copying
// a stretcher copies where its noise stands.
class StretchRandom {
public:
  void seed(std::uint64_t value) noexcept { state_ = value; }
  // Uniform in [-1, 1).
  double next() noexcept {
    state_ += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
  }

private:
  std::uint64_t state_ = 0;
};

// A phase-vocoder time stretcher and pitch shifter for one or two channels.
//
// Input and output run at independent speeds: every process call turns any
// number of input frames into exactly the output frames asked for, so the
// ratio of the two counts is the time stretch. Pitch moves with the transpose
// factor, in the spectrum: each spectral peak is moved with the bins around it
// as a whole, so partials keep their shape and level, and its phase either
// continues from the previous frame (steady tones) or is taken afresh from the
// analysis where the energy jumps (attacks stay where they were). Both
// channels share every peak decision and phase rotation, so a mid/side pair
// keeps its image.
//
// Inputs are indexed as in[channel][frame] and may be lazy adaptors; they are
// read only where a frame's window needs them and copied only as far as the
// history needs. An input may also offer in.frame(i, first, second), frame i
// of both channels at once, which the history then reads instead. Outputs are written as out[channel][frame].
//
// Everything is allocated by configure; nothing else allocates, locks or
// throws. Used by one thread at a time.
class Stretcher {
public:
  Stretcher() = default;
  Stretcher(const Stretcher&) = delete;
  Stretcher& operator=(const Stretcher&) = delete;

  // Window length and frame interval in frames. Split computation spreads
  // each frame's work evenly over the interval before it is due, which adds
  // one interval of output latency: a block of output then costs about the
  // same wherever frames start, so voices whose frames start together do
  // not pile their transforms into one block. Throws std::invalid_argument
  // for one or two channels outside the sizes the transform supports.
  void configure(unsigned channels, unsigned blockSamples, unsigned intervalSamples, bool splitComputation);

  unsigned channels() const noexcept { return channels_; }
  unsigned blockSamples() const noexcept { return block_; }
  unsigned intervalSamples() const noexcept { return interval_; }
  bool splitComputation() const noexcept { return split_; }

  // Input frames beyond a frame's centre that its analysis needs.
  int inputLatency() const noexcept { return static_cast<int>(half_); }
  // Output frames between a frame's centre and its emission.
  int outputLatency() const noexcept { return static_cast<int>(lead_); }

  // Clears history and output; the transpose factor and generator stay.
  void reset() noexcept;
  void setTransposeFactor(double factor) noexcept {
    if (std::isfinite(factor) && factor > 0.0)
      transpose_ = factor;
  }
  double transposeFactor() const noexcept { return transpose_; }
  StretchRandom& random() noexcept { return s_.random; }

  // Resets and pre-rolls with `count` input frames, so that the next output
  // frame shows input frame 0 and the next input read continues at `count`.
  // The frames read count as a steady speed of (count - inputLatency) /
  // outputLatency input frames per output frame.
  template <class In> void outputSeek(const In& in, int count) noexcept;

  // The same pre-roll spread out: seek takes the first frames (inputLatency
  // of them, for a playback rate of input frames per output frame), then each
  // seekStep takes one more input frame, in[c][frames taken so far], and does
  // the frame work that has become possible. It answers true once the
  // stretcher stands where outputSeek of all those frames would leave it.
  template <class In> void seek(const In& in, int count, double playbackRate) noexcept;
  template <class In> bool seekStep(const In& in) noexcept;
  bool seeking() const noexcept { return s_.seekPending; }

  // Reads `inputCount` frames (any number, 0 included) and writes exactly
  // `outputCount` frames.
  template <class In, class Out> void process(const In& in, int inputCount, Out& out, int outputCount) noexcept;

  // Takes over the whole state of a stretcher configured the same way;
  // false (and nothing changed) otherwise.
  bool copyStateFrom(const Stretcher& other) noexcept;

  // Whether configure chose the four-lane passes (see platform/Simd.h).
  bool usesFourLanes() const noexcept { return avx_; }

  // Bytes configure allocates for a configuration.
  static std::uint64_t memoryBytes(unsigned channels, unsigned blockSamples, unsigned intervalSamples,
                                   bool splitComputation);

private:
  using Complex = std::complex<double>;
  // The pieces of a frame's work, in order. The first ones analyse and need
  // nothing that changes between calls; from `movePeaks` on the frame uses
  // the transpose factor that was in force halfway through its interval.
  enum Stage : int {
    gathering = 0, // from the history ring, while it still holds the window
    gathered,
    transformFrame,
    transformSlope,
    measure,
    searchPeaks,
    listPeaks,
    movePeaks,
    keepPrevious,
    pack,
    transformBack,
    overlap,
    idle
  };

  struct State {
    std::int64_t inputEnd = 0;     // input frames taken since the reset
    std::int64_t outputPos = 0;    // output frames emitted since the reset
    std::uint64_t outputPhase = 0; // outputPos modulo the interval
    std::int64_t nextCentre = 0;   // output centre of the next frame to start
    std::int64_t activeCentre = 0; // the frame in flight
    std::int64_t activeStart = 0;  // the output frame at which it started
    int stage = idle;
    double lastAnalysis = 0.0;    // input centre of the previous frame (a whole frame)
    double lastAnalysisHop = 0.0; // input frames between the last two centres
    bool havePrevious = false;    // a previous frame exists for phase continuation
    double seekRate = 1.0;
    std::int64_t seekTarget = 0; // input frames the pending seek needs in all
    std::int64_t seekNextFrame = 0;
    bool seekPending = false;
    StretchRandom random;
    // Where the frame in flight stands: the piece's next index, its
    // transform, the work done and due in all (in work units).
    std::uint64_t cursor = 0;
    orlith::FftProgress fft;
    std::uint64_t workDone = 0, analysisWork = 0, frameWork = 0;
    bool transposeTaken = false; // the frame's transpose factor is set
    double frameTranspose = 1.0;
    // The window being gathered: its first input frame, and the end of the
    // input when it started (frames from there on read as silence).
    std::int64_t gatherFrom = 0, gatherEnd = 0;
    // The peak search and move.
    double maxPower = 0.0, floor = 0.0, jitter = 0.0, hop = 0.0;
    std::uint64_t peakCount = 0, regionLo = 0;
  };

  // A frame's input comes from the history ring before `blockStart` and from
  // the caller's input from there on.
  template <class In> struct Source {
    const In& in;
    std::int64_t blockStart;
    std::int64_t blockEnd;
    const Stretcher& self;
    float operator()(unsigned channel, std::int64_t i) const noexcept {
      if (i < 0 || i >= blockEnd)
        return 0.0f;
      if (i >= blockStart)
        return static_cast<float>(in[channel][static_cast<int>(i - blockStart)]);
      if (blockStart - i > static_cast<std::int64_t>(self.historySize_))
        return 0.0f;
      return self.history_[channel * self.historySize_ + (static_cast<std::uint64_t>(i) & self.historyMask_)];
    }
  };
  // The same frames once the block's input is in the ring already: the
  // caller's input is read once per frame, not once per window covering it.
  struct RingSource {
    std::int64_t blockEnd;
    const Stretcher& self;
    float operator()(unsigned channel, std::int64_t i) const noexcept {
      if (i < 0 || i >= blockEnd)
        return 0.0f;
      return self.history_[channel * self.historySize_ + (static_cast<std::uint64_t>(i) & self.historyMask_)];
    }
  };

  template <class S> double gather(const S& source, double centre) noexcept;
  // Transform positions [from, to) of the frame whose window starts at input
  // frame `first`, the zeros past the window included, counted in tile
  // order (see walkTiles). The transforms take their inputs in bit-reversed
  // order, so position order writes the arrays front to back but reads the
  // window and the input scattered over them, and the reverse the other way
  // round; tiles keep both sides within a few cache lines at a time.
  template <class S>
  void gatherRange(const S& source, std::int64_t first, std::uint64_t from, std::uint64_t to) noexcept;
  template <class S>
  void gatherPositions(const S& source, std::int64_t first, std::uint64_t from, std::uint64_t to) noexcept;
  // Whole tiles [from, to) of a gather from the ring, four lanes at a time.
  void gatherTiles(std::int64_t first, std::int64_t blockEnd, std::uint64_t from, std::uint64_t to) noexcept;
  // Calls f(at, r) for the transform positions [from, to) in tile order,
  // r being at's bit reversal: tiles of 2^tileBits_ x 2^tileBits_ positions
  // whose reversals form a tile too, so that a tile writes whole runs of
  // positions and reads whole runs of their reversals. Within a tile the
  // positions run in order, a run at a time: stores that follow each other
  // cost less than scattered ones.
  template <class F> void walkTiles(std::uint64_t from, std::uint64_t to, F&& f) const noexcept {
    const std::uint64_t side = (std::uint64_t{1} << tileBits_) - 1;
    for (std::uint64_t t = from; t < to;) {
      const std::uint64_t run = t >> tileBits_;
      const std::uint64_t start = ((run & side) << tileHighShift_) | ((run >> tileBits_) << tileBits_);
      const std::uint64_t reversed = reversal_[start] >> reverseShift_;
      const std::uint64_t end = std::min(to, (run + 1) << tileBits_);
      for (; t < end; ++t) {
        const std::uint64_t lo = t & side;
        f(start | lo, reversed | tileReversal_[lo]);
      }
    }
  }
  // Both channels' moved spectra into one inverse transform, whose input is
  // walked in tile order (see gatherRange): position `at` holds bin k of the
  // first half of the spectrum or the mirror of bin n - k.
  void packRange(std::uint64_t from, std::uint64_t to) noexcept;
  void packPositions(std::uint64_t from, std::uint64_t to) noexcept;
  // A channel's moved spectrum, bins_ long. It lives in the slope
  // transform's arrays, which the frame has read by the time the peaks move
  // and the next frame writes again only once the inverse has taken it.
  Complex* shifted(unsigned channel) noexcept {
    return reinterpret_cast<Complex*>((channel == 0 ? dre_ : dim_).data());
  }
  // The spare tail past the transform's size, which the wide passes may read.
  void clearSpare() noexcept;
  // Finishes a gather from the ring before input up to `inputEnd` replaces
  // frames it still needs.
  void keepGatherAhead(std::int64_t inputEnd) noexcept;
  template <class In> void keepHistory(const In& in, std::int64_t blockStart, int count) noexcept;
  template <class S> void preRollFrame(const S& source, std::int64_t centre, double rate) noexcept;
  template <class S, class Out>
  void processFrames(const S& source, std::int64_t blockStart, double perOutput, Out& out, int outputCount) noexcept;
  void finishPreRoll() noexcept;
  void startFrame() noexcept;
  void takeTranspose() noexcept;
  // Runs up to `budget` work units of the frame in flight (at least one
  // piece while work remains) and returns the units used.
  std::uint64_t runWork(std::uint64_t budget) noexcept;
  // Budgets and work are in measured units: a piece's weighted units times
  // what they have been taking (`cost_`). The weights only guess how the
  // pieces' costs compare, which depends on the processor and the caches, so
  // each piece's cost is kept from what it really takes; the output does not
  // depend on how the work is cut.
  std::uint64_t runPiece(std::uint64_t budget) noexcept;
  std::uint64_t runPieceUnits(std::uint64_t budget) noexcept;
  std::uint64_t cost(int stage, std::uint64_t units) const noexcept;
  // The measured work of a frame from `movePeaks` on.
  std::uint64_t synthesisWork(std::uint64_t peaks) const noexcept;
  void finishFrame() noexcept;
  void runDueWork(std::int64_t elapsed) noexcept;
  // In the header: it runs per frame and channel.
  float emit(unsigned channel) noexcept {
    const auto slot = static_cast<std::uint64_t>(s_.outputPos) & outputMask_;
    float& cell = output_[channel * outputSize_ + slot];
    const float value = static_cast<float>(cell * normal_[s_.outputPhase]);
    cell = 0.0f;
    return value;
  }

  unsigned channels_ = 0, block_ = 0, interval_ = 0;
  bool split_ = false;
  std::uint64_t fftSize_ = 0, bins_ = 0, half_ = 0, lead_ = 0;
  // The transforms' inputs are written in bit-reversed order, so that they
  // skip their permutation pass: index i goes to reversal[i] >> reverseShift_.
  const std::uint64_t* reversal_ = nullptr;
  unsigned reverseShift_ = 0;
  unsigned tileBits_ = 0, tileHighShift_ = 0;
  bool avx_ = false;                    // the measure's four-lane pass
  bool tiled_ = false;                  // the four-lane passes over two channels' arrays
  std::uint64_t tileReversal_[16] = {}; // bit reversals of a tile's low positions
  std::uint64_t historySize_ = 0, historyMask_ = 0, outputSize_ = 0, outputMask_ = 0;
  double transpose_ = 1.0;
  State s_;
  // Per stage; kept across resets and copies, which do not change what
  // this stretcher's pieces take.
  double cost_[idle + 1] = {};

  // The arrays below live in one store, each array starting a few cache
  // lines further into the 4 KiB page than the one before: the passes read
  // and write several of them at one index (and the transforms at strides
  // of 4 KiB), which on arrays that start alike would all fall into one
  // cache set and evict each other. Separate allocations would start
  // wherever the heap has room, making the same work cost one of two levels
  // from one configure to the next; for the same reason the store starts on
  // a page of its own.
  std::vector<double> store_;
  // Shared by the stretchers configured alike.
  std::span<const double> window_, slope_; // Hann and its derivative, block_ long
  std::span<const double> normal_;         // 1 / overlap sum, per output phase
  std::span<double> re_, im_, dre_, dim_;  // packed transforms, fftSize_ (+ spare)
  std::span<double> power_, previousPower_, frequency_;
  // Per output bin of the previous frame: its power, and the phase rotation
  // its peak's neighbourhood was given against the analysis.
  std::span<double> previousOutput_, previousRotation_, rotation_;
  std::vector<float> history_, output_; // channels x ring
  std::vector<std::uint32_t> peaks_;
};

template <class In> void Stretcher::keepHistory(const In& in, std::int64_t blockStart, int count) noexcept {
  const auto keep = std::min<std::int64_t>(count, static_cast<std::int64_t>(historySize_));
  // An input whose channels come from one computation gives both at once.
  if constexpr (requires(float a, float b) { in.frame(0, a, b); }) {
    if (channels_ == 2) {
      float* first = history_.data();
      float* second = first + historySize_;
      for (std::int64_t i = count - keep; i < count; ++i) {
        const auto slot = static_cast<std::uint64_t>(blockStart + i) & historyMask_;
        in.frame(static_cast<int>(i), first[slot], second[slot]);
      }
      return;
    }
  }
  for (unsigned c = 0; c < channels_; ++c) {
    float* ring = history_.data() + c * historySize_;
    for (std::int64_t i = count - keep; i < count; ++i)
      ring[static_cast<std::uint64_t>(blockStart + i) & historyMask_] = static_cast<float>(in[c][static_cast<int>(i)]);
  }
}

template <class S>
void Stretcher::gatherRange(const S& source, std::int64_t first, std::uint64_t from, std::uint64_t to) noexcept {
  if constexpr (std::is_same_v<S, RingSource>) {
    if (tiled_) {
      const std::uint64_t a = std::min(to, (from + 255) / 256 * 256), b = std::max(a, to / 256 * 256);
      gatherPositions(source, first, from, a);
      gatherTiles(first, source.blockEnd, a, b);
      gatherPositions(source, first, b, to);
      return;
    }
  }
  gatherPositions(source, first, from, to);
}

template <class S>
void Stretcher::gatherPositions(const S& source, std::int64_t first, std::uint64_t from, std::uint64_t to) noexcept {
  const std::uint64_t mask = fftSize_ - 1;
  const std::uint64_t h = half_;
  // Zero-phase: the window's centre lands on index 0, so phases are measured
  // at the frame's centre; window positions from the block on are zeros.
  walkTiles(from, to, [&](std::uint64_t at, std::uint64_t r) {
    const std::uint64_t k = (r + h) & mask;
    double x0 = 0.0, x1 = 0.0, w = 0.0, d = 0.0;
    if (k < block_) {
      const auto i = first + static_cast<std::int64_t>(k);
      x0 = source(0, i);
      x1 = channels_ > 1 ? source(1, i) : 0.0;
      w = window_[k];
      d = slope_[k];
    }
    re_[at] = x0 * w;
    im_[at] = x1 * w;
    dre_[at] = x0 * d;
    dim_[at] = x1 * d;
  });
}

template <class S> double Stretcher::gather(const S& source, double centre) noexcept {
  const auto a = static_cast<std::int64_t>(std::floor(centre + 0.5));
  clearSpare();
  gatherRange(source, a - static_cast<std::int64_t>(half_), 0, fftSize_);
  s_.stage = gathered;
  return static_cast<double>(a);
}

template <class S> void Stretcher::preRollFrame(const S& source, std::int64_t centre, double rate) noexcept {
  const double analysis = rate * static_cast<double>(centre);
  const double at = gather(source, analysis);
  s_.lastAnalysisHop = at - s_.lastAnalysis;
  s_.activeCentre = centre;
  startFrame();
  finishFrame();
  s_.lastAnalysis = at;
}

template <class In> void Stretcher::outputSeek(const In& in, int count) noexcept {
  reset();
  count = std::max(count, 0);
  const double rate = std::max(0.0, static_cast<double>(count - inputLatency()) / static_cast<double>(lead_));
  const Source<In> source{in, 0, count, *this};
  const auto h = static_cast<std::int64_t>(half_);
  const auto step = static_cast<std::int64_t>(interval_);
  // Every frame that would have started before output 0 and still reaches it.
  for (std::int64_t c = -((h - 1) / step) * step; c < static_cast<std::int64_t>(lead_); c += step)
    preRollFrame(source, c, rate);
  keepHistory(in, 0, count);
  s_.inputEnd = count;
  finishPreRoll();
}

template <class In> void Stretcher::seek(const In& in, int count, double playbackRate) noexcept {
  reset();
  count = std::max(count, 0);
  keepHistory(in, 0, count);
  s_.inputEnd = count;
  s_.seekRate = std::isfinite(playbackRate) && playbackRate >= 0.0 ? playbackRate : 1.0;
  s_.seekTarget =
      static_cast<std::int64_t>(static_cast<float>(lead_) * static_cast<float>(s_.seekRate)) + inputLatency();
  const auto h = static_cast<std::int64_t>(half_);
  const auto step = static_cast<std::int64_t>(interval_);
  s_.seekNextFrame = -((h - 1) / step) * step;
  s_.seekPending = true;
}

template <class In> bool Stretcher::seekStep(const In& in) noexcept {
  if (!s_.seekPending)
    return true;
  if (s_.inputEnd < s_.seekTarget) {
    for (unsigned c = 0; c < channels_; ++c)
      history_[c * historySize_ + (static_cast<std::uint64_t>(s_.inputEnd) & historyMask_)] =
          static_cast<float>(in[c][static_cast<int>(s_.inputEnd)]);
    ++s_.inputEnd;
  }
  // The frames whose windows the input now covers, one at a time.
  const auto h = static_cast<std::int64_t>(half_);
  const std::int64_t end = s_.inputEnd;
  const Source<In> source{in, end, end, *this};
  if (s_.seekNextFrame < static_cast<std::int64_t>(lead_)) {
    const double analysis = s_.seekRate * static_cast<double>(s_.seekNextFrame);
    if (static_cast<std::int64_t>(std::floor(analysis + 0.5)) + h <= end || end >= s_.seekTarget) {
      preRollFrame(source, s_.seekNextFrame, s_.seekRate);
      s_.seekNextFrame += interval_;
    }
  }
  if (s_.inputEnd < s_.seekTarget || s_.seekNextFrame < static_cast<std::int64_t>(lead_))
    return false;
  s_.seekPending = false;
  finishPreRoll();
  return true;
}

template <class In, class Out>
void Stretcher::process(const In& in, int inputCount, Out& out, int outputCount) noexcept {
  inputCount = std::max(inputCount, 0);
  if (outputCount <= 0) {
    keepGatherAhead(s_.inputEnd + inputCount);
    keepHistory(in, s_.inputEnd, inputCount);
    s_.inputEnd += inputCount;
    return;
  }
  const std::int64_t blockStart = s_.inputEnd;
  const double perOutput = static_cast<double>(inputCount) / static_cast<double>(outputCount);
  // Every window of this block reaches back at most a block before its
  // start; while the ring holds that and the block's own input, frames read
  // the ring alone.
  if (static_cast<std::uint64_t>(inputCount) + block_ + 2 <= historySize_) {
    keepGatherAhead(blockStart + inputCount);
    keepHistory(in, blockStart, inputCount);
    processFrames(RingSource{blockStart + inputCount, *this}, blockStart, perOutput, out, outputCount);
  } else {
    keepGatherAhead(blockStart + inputCount);
    processFrames(Source<In>{in, blockStart, blockStart + inputCount, *this}, blockStart, perOutput, out, outputCount);
    keepHistory(in, blockStart, inputCount);
  }
  s_.inputEnd += inputCount;
}

template <class S, class Out>
void Stretcher::processFrames(const S& source, std::int64_t blockStart, double perOutput, Out& out,
                              int outputCount) noexcept {
  const std::int64_t firstOut = s_.outputPos;
  const auto step = static_cast<std::int64_t>(interval_);
  for (int i = 0; i < outputCount; ++i) {
    const std::int64_t o = firstOut + i;
    if (o + static_cast<std::int64_t>(lead_) >= s_.nextCentre) {
      // A new frame starts: the one in flight must be complete by now.
      finishFrame();
      const double inputAt = static_cast<double>(blockStart) + perOutput * static_cast<double>(i);
      const double analysis = inputAt - static_cast<double>(half_);
      double at;
      if constexpr (std::is_same_v<S, RingSource>) {
        // The window is gathered with the rest of the frame's work.
        const auto a = static_cast<std::int64_t>(std::floor(analysis + 0.5));
        s_.gatherFrom = a - static_cast<std::int64_t>(half_);
        s_.gatherEnd = source.blockEnd;
        s_.stage = gathering;
        at = static_cast<double>(a);
      } else {
        at = gather(source, analysis);
      }
      s_.lastAnalysisHop = at - s_.lastAnalysis;
      s_.activeCentre = s_.nextCentre;
      s_.activeStart = o;
      s_.nextCentre += step;
      startFrame();
      if (!split_)
        finishFrame();
      s_.lastAnalysis = at;
    }
    if (split_ && s_.stage != idle) {
      const auto elapsed = o - s_.activeStart + 1;
      // The frame takes the transpose factor in force halfway through.
      if (!s_.transposeTaken && 2 * elapsed >= step)
        takeTranspose();
      // The work falling due is done once per call, at its last frame.
      if (i + 1 == outputCount)
        runDueWork(elapsed);
    }
    for (unsigned c = 0; c < channels_; ++c)
      out[c][i] = emit(c);
    ++s_.outputPos;
    if (++s_.outputPhase == interval_)
      s_.outputPhase = 0;
  }
}

} // namespace sorvane::stretch
