#pragma once

#include "engine/orlith/Cancelled.h"
#include "engine/orlith/SignalView.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sorvane::orlith {

class SplitBlocks;

// A sharp rise of flux between 350 Hz and 3 kHz or above 3 kHz.
struct Onset {
  std::uint64_t position = 0; // frame, in the direction's own time
  double strength = 0.0;      // 0.25 to 1
  double lowRise = 0.0;       // the low-rise strength when the position is also a transient, else 0
  bool lowDominated = false;  // content mostly below about 350 Hz
};

// A sharp rise of the content below 700 Hz.
struct Transient {
  std::uint64_t position = 0;
  double strength = 0.0;             // low-rise strength, above 0 and at most 1
  double periodicity = 0.0;          // how steadily the low band rings on afterwards, 0 to 1
  bool detected = false;             // an onset has exactly this position
  std::vector<double> resetStrength; // per bin below 700 Hz: how strongly its phase is reset
  std::vector<double> peakFrequency; // per bin: radians per sample of the nearby partial after the event
};

// The events of one playback direction, each list sorted by position.
struct DirectionAnalysis {
  std::vector<Onset> onsets;
  std::vector<Transient> transients;
};

using EventList = std::vector<std::pair<std::uint64_t, double>>; // (position, strength)

// `x` is the (normalised) source, `high` its part above 700 Hz, `low` the
// rest (x - high); analyseDirection makes `low` where it reads it.
// `relativePeak` is the source's peak after normalisation. Every detector
// polls `isCancelled` every 4096 samples or blocks.
DirectionAnalysis analyseDirection(const SignalView& x, const SignalView& high, double sampleRate, double relativePeak,
                                   const std::vector<double>& window, const CancelCheck& isCancelled);
// The same with `high` made where it is read, last frame first when
// `reversed` (and `x` then the source reversed).
DirectionAnalysis analyseDirection(const SignalView& x, const SplitBlocks& high, bool reversed, double sampleRate,
                                   double relativePeak, const std::vector<double>& window,
                                   const CancelCheck& isCancelled);

EventList detectOnsets(const SignalView& x, double sampleRate, const CancelCheck& isCancelled);
std::vector<std::uint64_t> detectEnergyOnsets(const SignalView& x, double sampleRate, double relativePeak,
                                              const CancelCheck& isCancelled);
double lowRiseStrength(const SignalView& x, const SignalView& low, std::uint64_t position, double sampleRate);
EventList collectTransients(const SignalView& x, const SignalView& low, double sampleRate, const EventList& onsets,
                            double relativePeak, const CancelCheck& isCancelled);
Transient describeTransient(const SignalView& x, const SignalView& low, std::uint64_t position, double strength,
                            double sampleRate, const std::vector<double>& window, const CancelCheck& isCancelled);
double lowPeriodicity(const SignalView& x, const SignalView& low, std::uint64_t position, double sampleRate);

// The per-block sums of the flux detector over a stretch of a source's
// blocks, kept for the repetition test; index 0 of each vector is block
// `first` of the source's `total`.
struct OnsetBlocks {
  std::uint64_t blockSize = 0;
  std::int64_t total = 0;
  std::int64_t first = 0;
  std::vector<double> energy, diffEnergy;
  std::vector<double> flux[2], peak[2]; // [0] 350 Hz to 3 kHz, [1] above 3 kHz

  // The value of source block `block` in `values`, one of the vectors above.
  // Throws std::logic_error for a block the stretch does not hold, so that a
  // decision reading past it fails rather than reads stale values.
  double at(const std::vector<double>& values, std::int64_t block) const {
    if (block < first || block - first >= static_cast<std::int64_t>(values.size()))
      throwOutside();
    return values[static_cast<std::size_t>(block - first)];
  }

private:
  [[noreturn]] static void throwOutside();
};

// Measures a source's onset blocks in order, a stretch at a time, each
// channel's filters carried from one stretch to the next, so a long source
// is never measured into whole-source vectors.
class OnsetBlockMeter {
public:
  OnsetBlockMeter(const SignalView& x, double sampleRate);

  std::uint64_t blockSize() const noexcept { return size_; }
  std::int64_t blockCount() const noexcept { return total_; }
  std::int64_t measured() const noexcept { return next_; }
  // Drops the blocks before `keepFrom` from `blocks`, then measures the
  // blocks from measured() up to `end` into it.
  void advance(OnsetBlocks& blocks, std::int64_t keepFrom, std::int64_t end, const CancelCheck& isCancelled);

private:
  struct Filters {
    double y3 = 0.0, y0 = 0.0, previous = 0.0, previousBand = 0.0, previousHigh = 0.0;
  };

  SignalView x_;
  double a3_ = 0.0, a0_ = 0.0;
  std::uint64_t size_ = 0;
  std::int64_t total_ = 0;
  std::int64_t next_ = 0;
  std::array<Filters, SignalView::maxChannels> filters_{};
};

// True when the rise at block `a` of `band` repeats an earlier or later cycle
// of a sustained low sound.
bool isRepetition(const SignalView& x, const OnsetBlocks& blocks, std::uint64_t a, int band, double sampleRate);
// True at the first lag in [firstLag, lastLag] where the second difference of
// frames [start, end) matches the same frames shifted by the lag.
bool matchesShifted(const SignalView& x, std::int64_t start, std::int64_t end, std::int64_t firstLag,
                    std::int64_t lastLag);

} // namespace sorvane::orlith
