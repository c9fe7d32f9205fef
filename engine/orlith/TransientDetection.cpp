/*
 * Finds the sharp rises in a signal and describes what happens around them, for one playback
 * direction. The block flux from OnsetBlockMeter yields onset candidates, isRepetition removes
 * those that only repeat a cycle of a sustained low sound, and the survivors become onsets.
 * Transients are then chosen from these onsets and from the separate energy detector, keeping
 * positions where the content below 700 Hz rises clearly. analyseDirectionOf runs these steps in
 * that order and adds spectra and periodicity. The helpers ending in `Of` are templates, so the
 * low part can be a stored signal or be computed at each read. Event lists must stay sorted by
 * position, because they are searched by bisection.
 */
#include "engine/orlith/TransientDetection.h"

#include "engine/orlith/BandFilters.h"
#include "engine/orlith/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace sorvane::orlith {

namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;

// Halves go upwards, also below zero: 2.5 gives 3 and -2.5 gives -2.
double roundHalfUp(double x) {
  return std::floor(x + 0.5);
}

// The part below 700 Hz, x - high, made where it is read rather than kept.
template <class High> struct LowPart {
  // Both members are references, so the signal and the high part must outlive this object.
  const SignalView& x;
  const High& high;

  unsigned channelCount() const noexcept { return x.channelCount; }
  std::int64_t frameCount() const noexcept { return x.frames; }
  float operator()(unsigned c, std::int64_t n) const noexcept { return x(c, n) - high(c, n); }
};

struct Planar {
  const SignalView& signal;

  unsigned channelCount() const noexcept { return signal.channelCount; }
  std::int64_t frameCount() const noexcept { return signal.frames; }
  float operator()(unsigned c, std::int64_t n) const noexcept { return signal(c, n); }
};

// Frame n of channel c with frames outside the signal reading as 0.
template <class Signal> double at(const Signal& x, unsigned c, std::int64_t n) {
  return n >= 0 && n < x.frameCount() ? static_cast<double>(x(c, n)) : 0.0;
}

// Index 0 also polls, so even a short loop checks for cancellation once.
void poll(std::uint64_t index, const CancelCheck& isCancelled) {
  if (index % cancelPollInterval == 0)
    throwIfCancelled(isCancelled);
}

// Scratch of the transient spectra, sized once per direction.
struct SpectrumScratch {
  // `re` and `im` hold one transform and are overwritten for each channel and side; `before` and
  // `after` add up bin powers over the channels.
  std::vector<double> re, im, before, after;
};

// Bisects, so `events` must be sorted by position; only an exact match counts.
bool holdsPosition(const EventList& events, std::uint64_t position) {
  auto it = std::lower_bound(events.begin(), events.end(), position,
                             [](const auto& event, std::uint64_t p) { return event.first < p; });
  return it != events.end() && it->first == position;
}

// Transforms one window that ends just before the position and one that starts on it, then
// compares their powers bin by bin. Leaves `periodicity` and `detected` at their defaults for the
// caller to fill in.
template <class Low>
Transient describeTransientOf(const Low& low, std::uint64_t position, double strength, double fs,
                              const std::vector<double>& window, SpectrumScratch& scratch,
                              const CancelCheck& isCancelled) {
  throwIfCancelled(isCancelled);
  const std::int64_t n = static_cast<std::int64_t>(window.size());
  // The number of bins that start below 700 Hz, rounded up: a window of 4096 frames at 48 kHz
  // gives 59.7, so 60. The two extra bins below let the last described bin read its upper
  // neighbour; n / 2 + 1 is all that a real signal's spectrum offers.
  const std::int64_t k = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * 700.0 / fs));
  const std::int64_t bins = std::min(k + 2, n / 2 + 1);
  scratch.re.resize(static_cast<std::size_t>(n));
  scratch.im.resize(static_cast<std::size_t>(n));
  scratch.before.assign(static_cast<std::size_t>(bins), 0.0);
  scratch.after.assign(static_cast<std::size_t>(bins), 0.0);
  const FftPlan& plan = fftPlan();
  const std::int64_t p = static_cast<std::int64_t>(position);
  for (unsigned c = 0; c < low.channelCount(); ++c)
    for (int side = 0; side < 2; ++side) {
      // The sides meet at the position without overlap: frames p - n to p - 1, then p to p + n -
      // 1. Either may reach outside the signal, which is why frames are read through at().
      const std::int64_t first = side == 0 ? p - n : p;
      for (std::int64_t i = 0; i < n; ++i) {
        scratch.re[static_cast<std::size_t>(i)] = at(low, c, first + i) * window[static_cast<std::size_t>(i)];
        scratch.im[static_cast<std::size_t>(i)] = 0.0;
      }
      plan.transform(scratch.re.data(), scratch.im.data(), static_cast<std::uint64_t>(n), false);
      std::vector<double>& sum = side == 0 ? scratch.before : scratch.after;
      for (std::int64_t b = 0; b < bins; ++b) {
        const double re = scratch.re[static_cast<std::size_t>(b)];
        const double im = scratch.im[static_cast<std::size_t>(b)];
        // Powers rather than complex values are added, so channels of opposite phase don't cancel.
        sum[static_cast<std::size_t>(b)] += re * re + im * im;
      }
    }

  Transient t;
  t.position = position;
  t.strength = strength;
  // Keeps u + 1 inside the summed bins in the loop below. Bin 0 has no lower neighbour and keeps 0
  // in both results.
  const std::int64_t size = std::min(bins - 1, k);
  t.resetStrength.assign(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), 0.0);
  t.peakFrequency.assign(t.resetStrength.size(), 0.0);
  const auto& before = scratch.before;
  const auto& after = scratch.after;
  for (std::int64_t i = 1; i < size; ++i) {
    const auto u = static_cast<std::size_t>(i);
    // Summing three bins evens out a partial that lies between bins. The floor keeps the division
    // and the logarithm finite in silence; silence on both sides gives a ratio of 1 and so a
    // strength of 0.
    const double a = std::max(before[u - 1] + before[u] + before[u + 1], 1e-300);
    const double b = std::max(after[u - 1] + after[u] + after[u + 1], 1e-300);
    // Power must grow more than 4 times to count and reaches full strength at 16 times; 8 times
    // gives (3 - 2) / 2 = 0.5.
    t.resetStrength[u] = std::clamp((std::log2(b / a) - 2.0) / 2.0, 0.0, 1.0);

    // The strongest of the three bins after the event; on a tie with a neighbour, bin u wins.
    std::size_t peak = after[u - 1] > after[u] ? u - 1 : u;
    if (after[u + 1] > after[peak])
      peak = u + 1;
    double offset = 0.0;
    if (peak > 0 && static_cast<std::int64_t>(peak) + 1 < bins) {
      const double la = std::log(std::max(after[peak - 1], 1e-300));
      const double lb = std::log(std::max(after[peak], 1e-300));
      const double lc = std::log(std::max(after[peak + 1], 1e-300));
      // Fits a parabola through the log powers around the peak to place it between bins. Log
      // powers 0, 2, 1 give a curve of -3 and an offset of 0.5 * (0 - 1) / -3 = 0.17, towards the
      // stronger neighbour. A curve that is not negative has no maximum, so the offset stays 0.
      const double curve = la - 2.0 * lb + lc;
      if (curve < 0.0)
        offset = std::clamp(0.5 * (la - lc) / curve, -0.5, 0.5);
    }
    t.peakFrequency[u] = (static_cast<double>(peak) + offset) * twoPi / static_cast<double>(n);
  }
  return t;
}

// Compares the mean power from 12 to 2 ms before the position with that of the 5 ms from it on.
// The 2 ms gap keeps a rise that starts slightly early out of the reference.
template <class Low> double lowRiseStrengthOf(const Low& low, std::int64_t frames, std::uint64_t position, double fs) {
  const double p = static_cast<double>(position);
  const auto beforeStart = static_cast<std::int64_t>(std::max(p - 0.012 * fs, 0.0));
  const auto beforeEnd = static_cast<std::int64_t>(std::max(p - 0.002 * fs, 0.0));
  const auto afterStart = static_cast<std::int64_t>(position);
  const std::int64_t afterEnd = std::min(afterStart + static_cast<std::int64_t>(0.005 * fs), frames);
  // Sums over channels without dividing by their count, which cancels in the ratio below. Reads
  // are not bounds-checked here, so the limits are clamped beforehand; an empty stretch gives 0.
  auto meanPower = [&low](std::int64_t first, std::int64_t end) {
    double s = 0.0;
    for (unsigned c = 0; c < low.channelCount(); ++c)
      for (std::int64_t n = first; n < end; ++n) {
        const float v = low(c, n);
        s += static_cast<double>(v) * v;
      }
    return s / static_cast<double>(std::max<std::int64_t>(end - first, 1));
  };
  const double before = meanPower(beforeStart, beforeEnd);
  const double after = meanPower(afterStart, std::max(afterEnd, afterStart));
  // Power must grow more than 12 times to give anything above 0: 24 times gives 0.5 and 48 times
  // gives 0.75. An empty or silent stretch before the position gives 1.
  return std::clamp(1.0 - 12.0 * before / std::max(after, 1e-30), 0.0, 1.0);
}

// Keeps the onsets with a low rise, then adds energy onsets that have one and are not within 4 ms
// of a kept onset. An onset dropped for lack of a low rise does not block an energy onset near it.
template <class Low>
EventList collectTransientsOf(const SignalView& x, const Low& low, double fs, const EventList& onsets,
                              double relativePeak, const CancelCheck& isCancelled) {
  EventList kept;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    poll(i, isCancelled);
    const double s = lowRiseStrengthOf(low, x.frames, onsets[i].first, fs);
    if (s > 0.0)
      kept.emplace_back(onsets[i].first, s);
  }
  // Only this first part of `kept` is sorted while energy onsets are being appended, so the search
  // below must stop here.
  const std::size_t fromOnsets = kept.size();
  const auto near = static_cast<std::uint64_t>(0.004 * fs);
  const auto energyOnsets = detectEnergyOnsets(x, fs, relativePeak, isCancelled);
  for (std::size_t i = 0; i < energyOnsets.size(); ++i) {
    poll(i, isCancelled);
    const std::uint64_t p = energyOnsets[i];
    // Positions are unsigned, so subtracting near the start of the signal would wrap round to a
    // huge value.
    const std::uint64_t low0 = p >= near ? p - near : 0;
    auto it = std::lower_bound(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(fromOnsets), low0,
                               [](const auto& event, std::uint64_t v) { return event.first < v; });
    // The search gives the first kept onset at or after p - near, so one comparison with p + near
    // settles the whole window. At 48 kHz `near` is 192 frames.
    if (it != kept.begin() + static_cast<std::ptrdiff_t>(fromOnsets) && it->first <= p + near)
      continue;
    const double s = lowRiseStrengthOf(low, x.frames, p, fs);
    if (s > 0.0)
      kept.emplace_back(p, s);
  }
  // Appended energy onsets may lie before kept onsets; callers rely on the order by position.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return kept;
}

// Looks for the best repeating lag in the stretch from 5 to 60 ms after the position, by
// normalised autocorrelation over all channels. The first 5 ms are left out, so the attack itself
// does not weigh in.
template <class Low> double lowPeriodicityOf(const Low& low, std::int64_t frames, std::uint64_t position, double fs) {
  const std::int64_t p = static_cast<std::int64_t>(position);
  const std::int64_t l60 = static_cast<std::int64_t>(0.06 * fs);
  // All 60 ms must exist, which also keeps the unchecked reads below inside the signal.
  if (!(p < frames && frames - p >= l60))
    return 0.0;
  const std::int64_t early = p + static_cast<std::int64_t>(0.005 * fs);
  const std::int64_t twenty = static_cast<std::int64_t>(0.02 * fs);
  const std::int64_t lateStart = p + twenty;
  const std::int64_t lateEnd = p + l60;
  // The low band needs few samples, so only about 4000 per second are read: every 12th frame at 48
  // kHz, and every frame at low rates.
  const std::int64_t u = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(fs / 4000.0)), 1);
  auto meanPower = [&](std::int64_t first, std::int64_t end) {
    double s = 0.0;
    for (unsigned c = 0; c < low.channelCount(); ++c)
      for (std::int64_t n = first; n < end; n += u) {
        const float v = low(c, n);
        s += static_cast<double>(v) * v;
      }
    // The divisor is the number of frames actually read, rounded up: 100 frames in steps of 12 are
    // 9 reads.
    return s / static_cast<double>(std::max<std::int64_t>((end - first + u - 1) / u, 1));
  };
  const double earlyMean = meanPower(early, lateStart);
  const double lateMean = meanPower(lateStart, lateEnd);
  // Silence has no period, and a sound whose power more than doubles from the early to the late
  // stretch is still growing rather than ringing on.
  if (lateMean <= 1e-30 || earlyMean < 0.5 * lateMean)
    return 0.0;
  // Lags cover periods from 350 Hz down to 27 Hz, in steps of u frames, and leave at least 20 ms
  // of overlap. At 48 kHz, kmin is ceil(11.4) = 12, and kmax is min(1680 / 12, 148) = 140.
  const auto kmin = static_cast<std::int64_t>(std::ceil(fs / (350.0 * static_cast<double>(u))));
  const std::int64_t kmax = std::min((lateEnd - twenty - early) / u,
                                     static_cast<std::int64_t>(std::floor(fs / (27.0 * static_cast<double>(u)))));
  if (kmax < kmin)
    return 0.0;
  auto correlation = [&](std::int64_t k) {
    const std::int64_t lag = k * u;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (unsigned c = 0; c < low.channelCount(); ++c)
      for (std::int64_t n = early + lag; n < lateEnd; n += u) {
        const double a = low(c, n);
        const double b = low(c, n - lag);
        ab += a * b;
        aa += a * a;
        bb += b * b;
      }
    return ab / std::sqrt(std::max(aa * bb, 1e-60));
  };
  // One lag more is computed on each side, since the peak test compares both neighbours; lag 0,
  // which correlates perfectly, is never included.
  const std::int64_t first = std::max<std::int64_t>(kmin - 1, 1);
  std::vector<double> r(static_cast<std::size_t>(kmax + 2 - first));
  for (std::int64_t k = first; k <= kmax + 1; ++k)
    r[static_cast<std::size_t>(k - first)] = correlation(k);
  double best = 0.0;
  bool found = false;
  for (std::int64_t k = std::max(kmin, first + 1); k <= kmax; ++k) {
    const double here = r[static_cast<std::size_t>(k - first)];
    // Only a true local maximum counts. A correlation that merely falls away from lag 0 would
    // otherwise look periodic at the shortest lag.
    if (here > 0.0 && here > r[static_cast<std::size_t>(k - first - 1)] &&
        here >= r[static_cast<std::size_t>(k - first + 1)] && (!found || here > best)) {
      best = here;
      found = true;
    }
  }
  // A correlation of 0.95 or less gives 0, 0.965 gives 0.5, and 0.98 or more gives 1.
  return found ? std::clamp((best - 0.95) / 0.03, 0.0, 1.0) : 0.0;
}

} // namespace

void OnsetBlocks::throwOutside() {
  throw std::logic_error("Orlith onset block outside the measured stretch");
}

// The coefficients are those of one-pole low-passes at 3 kHz and 350 Hz. Blocks last about 1 ms
// but at least 8 frames: 44.1 kHz gives 44. A partial last block counts as a block. `total_` uses
// `size_`, which is declared earlier in the class and so is initialised first.
OnsetBlockMeter::OnsetBlockMeter(const SignalView& x, double fs)
    : x_(x), a3_(1.0 - std::exp(-twoPi * 3000.0 / fs)), a0_(1.0 - std::exp(-twoPi * 350.0 / fs)),
      size_(static_cast<std::uint64_t>(std::max(roundHalfUp(0.001 * fs), 8.0))),
      total_(static_cast<std::int64_t>((static_cast<std::uint64_t>(x.frames) + size_ - 1) / size_)) {}

// Pass the same `blocks` on every call: the meter remembers only how far it has measured and
// counts on the earlier blocks being held there.
void OnsetBlockMeter::advance(OnsetBlocks& blocks, std::int64_t keepFrom, std::int64_t end,
                              const CancelCheck& isCancelled) {
  blocks.blockSize = size_;
  blocks.total = total_;
  // `end` can neither go back before measured blocks nor pass the source, and `keepFrom` can't
  // drop blocks that are not held. A first call with keepFrom = -128 therefore starts at 0.
  end = std::clamp(end, next_, total_);
  keepFrom = std::clamp(keepFrom, blocks.first, next_);
  const auto dropped = static_cast<std::ptrdiff_t>(keepFrom - blocks.first);
  const auto held = static_cast<std::size_t>(end - keepFrom);
  // The new entries must be 0, because each channel adds its sums to what is already there.
  auto shift = [&](std::vector<double>& v) {
    v.erase(v.begin(), v.begin() + dropped);
    v.resize(held, 0.0);
  };
  shift(blocks.energy);
  shift(blocks.diffEnergy);
  for (int band = 0; band < 2; ++band) {
    shift(blocks.flux[band]);
    shift(blocks.peak[band]);
  }
  blocks.first = keepFrom;

  // Each block's sums go on from the earlier channels' in frame order, as
  // when every block of the source is measured at once.
  const auto b = static_cast<std::int64_t>(size_);
  for (unsigned c = 0; c < x_.channelCount; ++c) {
    Filters f = filters_[c];
    for (std::int64_t block = next_; block < end; ++block) {
      const auto i = static_cast<std::size_t>(block - keepFrom);
      double energy = blocks.energy[i], diffEnergy = blocks.diffEnergy[i];
      double bandFlux = blocks.flux[0][i], bandPeak = blocks.peak[0][i];
      double highFlux = blocks.flux[1][i], highPeak = blocks.peak[1][i];
      const std::int64_t last = std::min((block + 1) * b, x_.frames);
      for (std::int64_t n = block * b; n < last; ++n) {
        poll(static_cast<std::uint64_t>(n), isCancelled);
        const double v = x_(c, n);
        // The difference of the two low-passes is the band from 350 Hz to 3 kHz, and what the 3
        // kHz filter leaves over is the high band.
        f.y3 += (v - f.y3) * a3_;
        f.y0 += (v - f.y0) * a0_;
        const double band = f.y3 - f.y0;
        const double high = v - f.y3;
        energy += v * v;
        diffEnergy += (v - f.previous) * (v - f.previous);
        // Flux is the squared change of a band from one frame to the next. Its sum shows a rise
        // spread over a block, its maximum a single sharp step.
        const double bandTerm = (band - f.previousBand) * (band - f.previousBand);
        bandFlux += bandTerm;
        bandPeak = std::max(bandPeak, bandTerm);
        const double highTerm = (high - f.previousHigh) * (high - f.previousHigh);
        highFlux += highTerm;
        highPeak = std::max(highPeak, highTerm);
        f.previous = v;
        f.previousBand = band;
        f.previousHigh = high;
      }
      blocks.energy[i] = energy;
      blocks.diffEnergy[i] = diffEnergy;
      blocks.flux[0][i] = bandFlux;
      blocks.peak[0][i] = bandPeak;
      blocks.flux[1][i] = highFlux;
      blocks.peak[1][i] = highPeak;
    }
    // Filters and previous values carry on into the next stretch; starting them afresh would
    // create a false rise at every stretch border.
    filters_[c] = f;
  }
  // Moves only after the last channel, since every channel has to start at the same block.
  next_ = end;
}

// Compares absolute second differences, which bring out sharp detail and nearly ignore slow waves.
// A positive lag compares with earlier frames, a negative one with later frames. The caller must
// keep `end` within the signal.
bool matchesShifted(const SignalView& x, std::int64_t start, std::int64_t end, std::int64_t firstLag,
                    std::int64_t lastLag) {
  const std::int64_t frames = x.frames;
  for (std::int64_t lag = firstLag; lag <= lastLag; ++lag) {
    // Second differences read two frames back, and the shifted stretch must also lie in the
    // signal; a lag that doesn't fit is skipped, not counted as a mismatch.
    if (start < 2 || start - lag < 2 || end - lag > frames)
      continue;
    double sv = 0.0, sw = 0.0, svw = 0.0, mv = 0.0, mw = 0.0;
    for (unsigned c = 0; c < x.channelCount; ++c) {
      for (std::int64_t n = start; n < end; ++n) {
        const double v = std::fabs(static_cast<double>(x(c, n)) - 2.0 * x(c, n - 1) + x(c, n - 2));
        const std::int64_t m = n - lag;
        const double w = std::fabs(static_cast<double>(x(c, m)) - 2.0 * x(c, m - 1) + x(c, m - 2));
        sv += v * v;
        sw += w * w;
        svw += v * w;
        mv = std::max(mv, v * v);
        mw = std::max(mw, w * w);
      }
    }
    // The stretch may have at most 8 times the energy and peak of its shifted copy, and must
    // correlate above 0.85. Squaring avoids a root and loses no sign, as `svw` is never negative.
    // Silence fails, since 0 > 0 is false.
    if (sv <= 8.0 * sw && mv <= 8.0 * mw && svw * svw > 0.85 * 0.85 * sv * sw)
      return true;
  }
  return false;
}

// Cheap tests on block sums come first; only candidate blocks that pass them are compared frame by
// frame. It reads blocks from a - 98 to a + 97, so `blocks` must hold those that exist in the
// source. Widening the search means raising `reach` in detectOnsets too.
bool isRepetition(const SignalView& x, const OnsetBlocks& blocks, std::uint64_t blockIndex, int band, double fs) {
  const std::int64_t m = blocks.total;
  const std::int64_t b = static_cast<std::int64_t>(blocks.blockSize);
  const std::int64_t frames = x.frames;
  const std::int64_t a = static_cast<std::int64_t>(blockIndex);
  if (a < 20 || a >= m)
    return false;
  const auto& energy = blocks.energy;
  // Both ends are inclusive and are clipped to the source.
  auto sum = [m, &blocks](const std::vector<double>& v, std::int64_t first, std::int64_t last) {
    double s = 0.0;
    for (std::int64_t j = std::max<std::int64_t>(first, 0); j <= std::min(last, m - 1); ++j)
      s += blocks.at(v, j);
    return s;
  };
  const double omega = twoPi * 350.0;
  // For a sine at f Hz, fs² times the difference energy is about (2πf)² times the energy, so this
  // holds when the content lies mostly below 350 Hz. A 100 Hz tone passes by a factor of about 12.
  if (!(omega * omega * sum(energy, a - 8, a + 8) > fs * fs * sum(blocks.diffEnergy, a - 8, a + 8)))
    return false;
  // Five blocks are weighed against twice ten earlier ones, so a mean energy more than 4 times the
  // earlier one is a new event, not another cycle.
  if (sum(energy, a, a + 4) > 2.0 * sum(energy, a - 12, a - 3))
    return false;

  const std::int64_t centre = a * b;
  const std::int64_t half = static_cast<std::int64_t>(0.008 * fs);
  const std::int64_t ws = std::max<std::int64_t>(centre - half, 0);
  const std::int64_t we = std::min(centre + half, frames);
  // Energy of the 8 ms on each side of the block's start. It doesn't depend on the lag, so it is
  // summed once.
  double ownEnergy = 0.0;
  for (unsigned c = 0; c < x.channelCount; ++c)
    for (std::int64_t n = ws; n < we; ++n) {
      const float v = x(c, n);
      ownEnergy += static_cast<double>(v) * v;
    }

  const auto& flux = blocks.flux[band];
  const auto& peak = blocks.peak[band];
  const double aroundA = sum(energy, a - 8, a + 8);
  // Lags are tried in steps of an eighth of a block: 6 frames for a block of 48.
  const std::int64_t step = b <= 15 ? 1 : std::max<std::int64_t>(b / 8, 1);
  // Leaves i + 1 within the source for the local maximum test.
  const std::int64_t lastCandidate = std::min(a + 91, m) - 2;
  for (std::int64_t i = std::max<std::int64_t>(a - 90, 1); i <= lastCandidate; ++i) {
    if (std::abs(i - a) <= 8)
      continue;
    const double fluxI = blocks.at(flux, i);
    // A rise more than 8 times stronger than the other one is not its repetition.
    if (!(blocks.at(flux, a) <= 8.0 * fluxI && blocks.at(peak, a) <= 8.0 * blocks.at(peak, i)))
      continue;
    if (!(blocks.at(flux, i - 1) <= fluxI && fluxI > blocks.at(flux, i + 1)))
      continue;
    const std::int64_t earlier = std::min(i, a), later = std::max(i, a);
    // The lowest mean energy of any 8-block window between the two rises. It must reach 2% of the
    // mean around the louder one, or the sound has died away in between and the rises are separate
    // events. Rises less than 16 blocks apart leave no room for a window, so the valley stays
    // infinite and the candidate is skipped.
    double valley = std::numeric_limits<double>::infinity();
    for (std::int64_t s = earlier + 4; s + 8 <= later - 4; s += 4)
      valley = std::min(valley, sum(energy, s, s + 7) / 8.0);
    if (!(std::isfinite(valley) && valley >= 0.02 * std::max(sum(energy, i - 8, i + 8), aroundA) / 17.0))
      continue;
    // Covers the distance between the blocks, give or take two blocks. With a = 100, i = 80 and b
    // = 48, lags run from 864 to 1056.
    for (std::int64_t lag = (a - i - 2) * b; lag <= (a - i + 2) * b; lag += step) {
      if (ws - lag < 0 || we - lag > frames)
        continue;
      double cross = 0.0, shiftedEnergy = 0.0;
      for (unsigned c = 0; c < x.channelCount; ++c) {
        for (std::int64_t n = ws; n < we; ++n) {
          const double v = x(c, n);
          const double w = x(c, n - lag);
          cross += v * w;
          shiftedEnergy += w * w;
        }
      }
      // The waveform must correlate above 0.985; the sign is tested apart because squaring would
      // hide it. A low wave alone can pass that, so the sharp detail around the block must match
      // as well.
      if (cross > 0.0 && cross * cross > 0.985 * 0.985 * ownEnergy * shiftedEnergy &&
          matchesShifted(x, centre - b, std::min(centre + 2 * b, frames), lag - step, lag + step))
        return true;
    }
  }
  return false;
}

EventList detectOnsets(const SignalView& x, double fs, const CancelCheck& isCancelled) {
  // The blocks a decision reads lie within `reach` of its own; they are
  // measured `stretch` at a time. Only the largest flux needs the whole
  // source, and a larger one only skips more blocks, so each block is tested
  // against the largest so far and its survivors again once all are known.
  constexpr std::int64_t reach = 128, stretch = 4096;
  // Holds the values that the threshold and strength need once the largest flux is final, as the
  // blocks themselves may have been dropped by then.
  struct Candidate {
    std::int64_t block;
    int band;
    bool sharp; // else a peak onset
    double rise, mean20, peak, peak30;
  };
  OnsetBlockMeter meter(x, fs);
  OnsetBlocks blocks;
  const std::int64_t frames = x.frames;
  const Planar planar{x};
  const std::int64_t b = static_cast<std::int64_t>(meter.blockSize());
  const std::int64_t m = meter.blockCount();
  double maxFlux[2] = {0.0, 0.0};
  std::vector<Candidate> candidates;
  for (std::int64_t block = 0; block < m; ++block) {
    // Blocks up to block + reach must be measured before the block is judged, except at the end of
    // the source.
    if (block + reach >= meter.measured() && meter.measured() < m) {
      const std::int64_t from = meter.measured();
      meter.advance(blocks, block - reach, block + reach + stretch, isCancelled);
      // Earlier blocks are already in the maximum, so only the new ones are looked at.
      for (int band = 0; band < 2; ++band)
        for (std::int64_t j = from; j < meter.measured(); ++j)
          maxFlux[band] = std::max(maxFlux[band], blocks.at(blocks.flux[band], j));
    }
    poll(static_cast<std::uint64_t>(block), isCancelled);
    for (int band = 0; band < 2; ++band) {
      const auto flux = [&](std::int64_t j) { return blocks.at(blocks.flux[band], j); };
      const auto peak = [&](std::int64_t j) { return blocks.at(blocks.peak[band], j); };
      const double mf = maxFlux[band];
      const double rise = flux(block);
      // Also skips silence, where both sides are 0, so that later divisions have a divisor above
      // 0.
      if (mf * 1e-12 >= rise)
        continue;
      const std::int64_t first20 = std::max<std::int64_t>(block - 20, 0);
      double mean20 = 0.0;
      for (std::int64_t j = first20; j < block; ++j)
        mean20 += flux(j);
      mean20 /= static_cast<double>(std::max<std::int64_t>(block - first20, 1));
      // A rise below 0.3% of the largest flux counts only if it exceeds 100 times the mean of the
      // 20 blocks before, which lets a quiet onset after near silence through.
      if (mf * 0.003 > rise && (block < 20 || 100.0 * mean20 >= rise))
        continue;
      double peak30 = 0.0, closest8 = 0.0;
      for (std::int64_t j = std::max<std::int64_t>(block - 30, 0); j < block; ++j)
        peak30 = std::max(peak30, peak(j));
      for (std::int64_t j = std::max<std::int64_t>(block - 8, 0); j < block; ++j)
        closest8 = std::max(closest8, flux(j));
      // Counts earlier flux peaks at least a quarter as high as this one. Two or more suggest a
      // train of pulses, which rules out a sharp onset but not a peak onset.
      int maxima = 0;
      for (std::int64_t j = std::max<std::int64_t>(block - 52, 0); j < block; ++j) {
        const double f = flux(j);
        const double before = j > 0 ? flux(j - 1) : 0.0;
        if (f >= before && f > flux(j + 1) && f >= rise / 4.0)
          ++maxima;
      }
      const double peakHere = peak(block);
      const bool sharp = 6.0 * mean20 < rise && 4.0 * closest8 < rise && maxima < 2;
      if (!sharp && !(4.0 * peak30 < peakHere))
        continue;
      // The costliest test, so it runs last.
      if (isRepetition(x, blocks, static_cast<std::uint64_t>(block), band, fs))
        continue;
      candidates.push_back({block, band, sharp, rise, mean20, peakHere, peak30});
    }
  }

  EventList onsets;
  // Both bands of a block lie next to each other in the list, so the inner loop merges them into
  // one onset with the greater strength.
  for (std::size_t i = 0; i < candidates.size();) {
    poll(i, isCancelled);
    const std::int64_t block = candidates[i].block;
    double strongest = 0.0;
    for (; i < candidates.size() && candidates[i].block == block; ++i) {
      const Candidate& c = candidates[i];
      const double mf = maxFlux[c.band];
      // The same thresholds as in the first pass, now against the final maximum.
      if (mf * 1e-12 >= c.rise || (mf * 0.003 > c.rise && (block < 20 || 100.0 * c.mean20 >= c.rise)))
        continue;
      const double floor = mf * 1e-12;
      // Measures how far the ratio exceeds its threshold. A sharp rise of 10 times the mean gives
      // (10 - 6) / 8 = 0.5, and 14 times gives 1. Each survivor gets at least 0.25, so 0 below
      // means that none survived.
      const double g = c.sharp ? c.rise / std::max(c.mean20, floor) - 6.0 : c.peak / std::max(c.peak30, floor) - 4.0;
      strongest = std::max(strongest, std::clamp(g / 8.0, 0.25, 1.0));
    }
    if (strongest == 0.0)
      continue;
    if (!onsets.empty() && static_cast<double>(block * b) - static_cast<double>(onsets.back().first) < 0.006 * fs)
      continue;
    // Starts one block early, as the change may begin before the block where its flux stands out.
    // With the 6 ms spacing, at 48 kHz this is still at least 240 frames past the last onset, so
    // positions keep rising.
    const std::int64_t first = block == 0 ? 0 : (block - 1) * b;
    const std::int64_t end = std::min((block + 1) * b, frames);
    double largest = 0.0;
    for (unsigned c = 0; c < x.channelCount; ++c)
      for (std::int64_t n = first; n < end; ++n)
        largest = std::max(largest, std::fabs(at(planar, c, n) - at(planar, c, n - 1)));
    std::int64_t position = first;
    // Takes the first frame where any channel steps by at least half the largest step. Steps of
    // 0.1, 0.3 and 0.5 give the second. Frame -1 reads as 0, so a signal that starts loud has its
    // step at frame 0.
    for (std::int64_t n = first; n < end; ++n) {
      bool reached = false;
      for (unsigned c = 0; c < x.channelCount; ++c)
        reached = reached || std::fabs(at(planar, c, n) - at(planar, c, n - 1)) >= 0.5 * largest;
      if (reached) {
        position = n;
        break;
      }
    }
    onsets.emplace_back(static_cast<std::uint64_t>(position), strongest);
  }
  return onsets;
}

std::vector<std::uint64_t> detectEnergyOnsets(const SignalView& x, double fs, double relativePeak,
                                              const CancelCheck& isCancelled) {
  // Blocks are measured in order with the ten before each kept. Only the
  // loudest block needs the whole source, and a louder one only skips more,
  // so a block that passes against the loudest so far is kept as a candidate;
  // the loudness and the spacing of onsets are decided once all are known.
  struct Candidate {
    std::int64_t block;
    double power;
    std::uint64_t position;
  };
  constexpr std::int64_t priorBlocks = 10;
  const std::int64_t frames = x.frames;
  const std::int64_t b = static_cast<std::int64_t>(std::max(roundHalfUp(0.002 * fs), 8.0));
  const std::int64_t m = (frames + b - 1) / b;
  // A full block's size is used even for a short last block, whose power is thus lowered.
  const double scale = static_cast<double>(b) * static_cast<double>(x.channelCount);
  std::array<double, priorBlocks> recent{}; // block j's power at j % priorBlocks
  double largest = 0.0;
  std::vector<Candidate> candidates;
  for (std::int64_t j = 0; j < m; ++j) {
    const std::int64_t first = j * b, end = std::min(first + b, frames);
    double here = 0.0;
    for (unsigned c = 0; c < x.channelCount; ++c)
      for (std::int64_t n = first; n < end; ++n) {
        poll(static_cast<std::uint64_t>(n), isCancelled);
        const double v = x(c, n);
        here += v * v;
      }
    here /= scale;
    largest = std::max(largest, here);
    // Must be summed before the next store: slot j % 10 still holds block j - 10, the oldest of
    // the ten.
    double prior = 0.0;
    for (std::int64_t i = std::max<std::int64_t>(j - priorBlocks, 0); i < j; ++i)
      prior += recent[static_cast<std::size_t>(i % priorBlocks)];
    recent[static_cast<std::size_t>(j % priorBlocks)] = here;
    // `prior` is a sum of ten, so half of it is 5 times their mean. In the first blocks, missing
    // ones count as silence.
    if (!(here >= 0.015 * largest && here >= prior / 2.0))
      continue;
    double w = 0.0;
    for (unsigned c = 0; c < x.channelCount; ++c)
      for (std::int64_t n = first; n < end; ++n)
        w = std::max(w, std::fabs(static_cast<double>(x(c, n))));
    // Ignores blocks whose peak is below 2.5% of the source's peak.
    if (!(w >= 0.025 * relativePeak))
      continue;
    for (std::int64_t n = first; n < end; ++n) {
      bool reached = false;
      // The onset is placed at the first frame that reaches 18% of the block's peak, ahead of the
      // peak itself.
      for (unsigned c = 0; c < x.channelCount; ++c)
        reached = reached || std::fabs(static_cast<double>(x(c, n))) >= 0.18 * w;
      if (reached) {
        candidates.push_back({j, here, static_cast<std::uint64_t>(n)});
        break;
      }
    }
  }
  std::vector<std::uint64_t> positions;
  // One second before the start, so the spacing test never rejects the first candidate.
  double last = -fs;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    poll(i, isCancelled);
    const Candidate& c = candidates[i];
    // Onsets are at least 65 ms apart, 3120 frames at 48 kHz, counted from the last accepted
    // position to the start of this block. Rejected candidates don't move `last`.
    if (c.power >= 0.015 * largest && static_cast<double>(c.block * b) - last >= 0.065 * fs) {
      positions.push_back(c.position);
      last = static_cast<double>(c.position);
    }
  }
  return positions;
}

double lowRiseStrength(const SignalView& x, const SignalView& low, std::uint64_t position, double fs) {
  return lowRiseStrengthOf(Planar{low}, x.frames, position, fs);
}

EventList collectTransients(const SignalView& x, const SignalView& low, double fs, const EventList& onsets,
                            double relativePeak, const CancelCheck& isCancelled) {
  return collectTransientsOf(x, Planar{low}, fs, onsets, relativePeak, isCancelled);
}

double lowPeriodicity(const SignalView& x, const SignalView& low, std::uint64_t position, double fs) {
  return lowPeriodicityOf(Planar{low}, x.frames, position, fs);
}

// Leaves `detected` false, since no onset list is at hand here.
Transient describeTransient(const SignalView& x, const SignalView& low, std::uint64_t position, double strength,
                            double fs, const std::vector<double>& window, const CancelCheck& isCancelled) {
  SpectrumScratch scratch;
  Transient t = describeTransientOf(Planar{low}, position, strength, fs, window, scratch, isCancelled);
  t.periodicity = lowPeriodicityOf(Planar{low}, x.frames, position, fs);
  return t;
}

namespace {

// A split read last frame first.
struct ReversedSplit {
  // Has no channel or frame count of its own, because LowPart takes both from the signal. With
  // 1000 frames, frame 0 reads frame 999 of the split.
  const SplitBlocks& split;

  float operator()(unsigned c, std::int64_t n) const { return split(c, split.frameCount() - 1 - n); }
};

// Transients are collected before the onsets are described, since each onset looks up its low rise
// among them.
template <class High>
DirectionAnalysis analyseDirectionOf(const SignalView& x, const High& high, double fs, double relativePeak,
                                     const std::vector<double>& window, const CancelCheck& isCancelled) {
  const std::int64_t frames = x.frames;
  const LowPart<High> low{x, high};
  const Planar planar{x};
  const EventList onsets = detectOnsets(x, fs, isCancelled);
  const EventList transients = collectTransientsOf(x, low, fs, onsets, relativePeak, isCancelled);

  DirectionAnalysis analysis;
  analysis.onsets.reserve(onsets.size());
  const std::int64_t reach = static_cast<std::int64_t>(0.008 * fs);
  const double omega = twoPi * 350.0;
  for (const auto& [position, strength] : onsets) {
    throwIfCancelled(isCancelled);
    Onset onset;
    onset.position = position;
    onset.strength = strength;
    auto it = std::lower_bound(transients.begin(), transients.end(), position,
                               [](const auto& event, std::uint64_t p) { return event.first < p; });
    if (it != transients.end() && it->first == position)
      onset.lowRise = it->second;
    const std::int64_t p = static_cast<std::int64_t>(position);
    const std::int64_t first = std::max<std::int64_t>(p - reach, 0);
    const std::int64_t end = std::min(p + reach, frames);
    double energy = 0.0, diffEnergy = 0.0;
    for (unsigned c = 0; c < x.channelCount; ++c)
      for (std::int64_t n = first; n < end; ++n) {
        const double v = at(planar, c, n);
        const double d = v - at(planar, c, n - 1);
        energy += v * v;
        diffEnergy += d * d;
      }
    // The same 350 Hz comparison as in isRepetition, but over the frames within 8 ms of the onset.
    onset.lowDominated = omega * omega * energy > fs * fs * diffEnergy;
    analysis.onsets.push_back(onset);
  }

  analysis.transients.reserve(transients.size());
  // Shared by all transients, so its vectors are not allocated anew for each.
  SpectrumScratch scratch;
  for (const auto& [position, strength] : transients) {
    Transient t = describeTransientOf(low, position, strength, fs, window, scratch, isCancelled);
    t.periodicity = lowPeriodicityOf(low, frames, position, fs);
    t.detected = holdsPosition(onsets, position);
    analysis.transients.push_back(std::move(t));
  }
  return analysis;
}

} // namespace

DirectionAnalysis analyseDirection(const SignalView& x, const SignalView& high, double fs, double relativePeak,
                                   const std::vector<double>& window, const CancelCheck& isCancelled) {
  return analyseDirectionOf(x, high, fs, relativePeak, window, isCancelled);
}

DirectionAnalysis analyseDirection(const SignalView& x, const SplitBlocks& high, bool reversed, double fs,
                                   double relativePeak, const std::vector<double>& window,
                                   const CancelCheck& isCancelled) {
  // The temporary lives until the call returns, which is long enough: the result keeps no
  // reference to it.
  if (reversed)
    return analyseDirectionOf(x, ReversedSplit{high}, fs, relativePeak, window, isCancelled);
  return analyseDirectionOf(x, high, fs, relativePeak, window, isCancelled);
}

} // namespace sorvane::orlith
