#pragma once

#include "engine/orlith/Cancelled.h"
#include "engine/orlith/SignalView.h"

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

// The per-block sums of the flux detector, kept for the repetition test.
struct OnsetBlocks {
  std::uint64_t blockSize = 0;
  std::vector<double> energy, diffEnergy;
  std::vector<double> flux[2], peak[2]; // [0] 350 Hz to 3 kHz, [1] above 3 kHz
};

OnsetBlocks measureOnsetBlocks(const SignalView& x, double sampleRate, const CancelCheck& isCancelled);
// True when the rise at block `a` of `band` repeats an earlier or later cycle
// of a sustained low sound.
bool isRepetition(const SignalView& x, const OnsetBlocks& blocks, std::uint64_t a, int band, double sampleRate);
// True at the first lag in [firstLag, lastLag] where the second difference of
// frames [start, end) matches the same frames shifted by the lag.
bool matchesShifted(const SignalView& x, std::int64_t start, std::int64_t end, std::int64_t firstLag,
                    std::int64_t lastLag);

} // namespace sorvane::orlith
