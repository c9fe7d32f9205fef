/*
 * Prepares a source for rendering by finding the onsets and transients in both playing directions
 * and storing the filtered bands that splices read around them. Both public analyse functions run
 * one routine, which validates the view, builds the window and bin weights, scans for the peak,
 * rescales very loud input and then detects events. The mid band is made only after detection,
 * because the onsets decide whether it is needed. The memory estimate works from the view's
 * dimensions alone and reads no samples.
 */
#include "engine/orlith/SourceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace sorvane::orlith {

namespace {

// Swapping with an empty temporary gives the memory back at once; clear() would keep the outer
// capacity, which memoryBytes counts.
void releaseChannels(Channels& channels) {
  Channels().swap(channels);
}

// The view's samples where they lie.
SignalView inPlace(const SourceView& view) {
  SignalView x;
  x.channelCount = view.channelCount;
  // For a view with frames, validateSourceView has bounded frameCount x stride by the int64 range,
  // so neither cast changes a value.
  x.frames = static_cast<std::int64_t>(view.frameCount);
  x.step = static_cast<std::ptrdiff_t>(view.stride);
  for (unsigned c = 0; c < view.channelCount; ++c)
    x.channels[c] = view.channels[c];
  return x;
}

// One onset in either direction is enough to make the mid band for the whole source.
bool needsMidBand(const std::array<DirectionAnalysis, 2>& analyses) {
  for (const auto& direction : analyses)
    for (const auto& onset : direction.onsets)
      if (onset.lowRise == 0.0 && onset.lowDominated)
        return true;
  return false;
}

// Reaches 8000 Hz at a 40 kHz rate and stays there; at 8 kHz it is 1600 Hz, still above the 700 Hz
// split.
double midCutoff(double sampleRate) {
  return std::min(0.2 * sampleRate, 8000.0);
}

[[noreturn]] void throwTooLarge() {
  throw std::length_error("Orlith source analysis is too large");
}

// Size arithmetic goes through add and mul so that a wrapped sum throws instead of passing as a
// small estimate.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r))
    throwTooLarge();
  return r;
}

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    throwTooLarge();
  return r;
}

// Testing the remainder avoids a + b - 1, which could wrap: 10 / 4 gives 2 + 1 = 3. b must not be
// zero.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

// The farthest from its event, in source frames, that a stream's splice
// reads a band, whatever it plays: its back and forward limits at the
// highest transposition (25 semitones), widened by the read's kernel at the
// fastest read (that transposition of a 192 kHz source at an 8 kHz output).
std::uint64_t spliceReach(double strength, double sampleRate, double windowLength) {
  constexpr double pitch = 4.25;
  constexpr double speed = 24.0;
  // At 48 kHz with a 4096 window and strength 0 the window term wins: 0.65 x 4096 = 2662.4, times
  // 4.25 is 11315.2. The kernel adds 2605 and the half step 51, so the reach is 13972 + 64 = 14036
  // frames. Strength matters only once its term passes the other two, here above about 4.3.
  const double limit = pitch * std::max({0.65 * windowLength, 0.035 * sampleRate,
                                         (0.012 + 0.01 * std::max(strength, 0.0)) * sampleRate});
  const double kernel = std::ceil(24.0 * pitch * speed / 0.94);
  return static_cast<std::uint64_t>(std::ceil(limit + 0.5 * pitch * speed + kernel)) + 64;
}

// The frames around every onset and transient of both directions, joined
// where they meet.
std::vector<BandSpan> splicedSpans(const PreparedSource& p) {
  const std::uint64_t frames = p.view.frameCount;
  const double fs = p.view.sampleRate;
  const auto n = static_cast<double>(p.window.size());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> around; // [from, to)
  for (std::size_t d = 0; d < p.analyses.size(); ++d) {
    // Hides the checked add of this file inside the loop.
    const auto add = [&](std::uint64_t position, double strength) {
      // Must come before the mirroring below, where a position past the end would wrap around.
      if (position >= frames)
        return;
      // Reverse positions count from the last frame: in 1000 frames, reverse position 10 is source
      // frame 989.
      const std::uint64_t frame = d == 0 ? position : frames - 1 - position;
      const std::uint64_t reach = spliceReach(strength, fs, n);
      // Both ends are compared before any subtraction, so unsigned values cannot wrap. With 100000
      // frames and a reach of 14036, frame 5000 gives [0, 19037).
      around.emplace_back(frame > reach ? frame - reach : 0, frames - frame > reach ? frame + reach + 1 : frames);
    };
    for (const auto& onset : p.analyses[d].onsets)
      add(onset.position, onset.strength);
    // A transient's splice reaches no farther than an onset's of no strength.
    for (const auto& transient : p.analyses[d].transients)
      add(transient.position, 0.0);
  }
  // Ordered by start, a range can only meet the last span made, so one pass joins them all.
  std::sort(around.begin(), around.end());
  std::vector<BandSpan> spans;
  std::uint64_t held = 0;
  for (const auto& [from, to] : around) {
    // Ranges [0, 100), [50, 120) and [300, 350) become spans of 120 frames at offset 0 and 50
    // frames at offset 120. Each offset is the sum of the lengths before it.
    if (!spans.empty() && from <= spans.back().first + spans.back().length) {
      BandSpan& last = spans.back();
      // A later range may end inside the span, since reach varies with strength; the maximum keeps
      // the span from shrinking.
      const std::uint64_t end = std::max(last.first + last.length, to);
      held += end - (last.first + last.length);
      last.length = end - last.first;
      continue;
    }
    spans.push_back({from, to - from, held});
    held += to - from;
  }
  return spans;
}

// Steps past normalisation with the bands made where they are read, so
// that beside the source only scratch and the kept frames are held.
void analyseKept(PreparedSource& p, const SignalView& x, double relativePeak, const CancelCheck& isCancelled) {
  const double fs = p.view.sampleRate;
  const SplitBlocks high(x, fs, 700.0, isCancelled);
  p.analyses[0] = analyseDirection(x, high, false, fs, relativePeak, p.window, isCancelled);
  // The high band is passed in source order with a flag, where the whole-band path passes a
  // reversed view.
  p.analyses[1] = analyseDirection(x.reversed(), high, true, fs, relativePeak, p.window, isCancelled);
  const auto& a = p.analyses;
  // Without events the bands and the span list stay empty, so spanHolding returns null for every
  // frame.
  if (a[0].onsets.empty() && a[0].transients.empty() && a[1].onsets.empty() && a[1].transients.empty())
    return;
  std::vector<BandSpan> spans = splicedSpans(p);
  // The last span's offset plus its length is the number of frames kept per channel. Source frame
  // f of a span lies at offset + f - first in both bands.
  const std::uint64_t held = spans.back().offset + spans.back().length;
  const unsigned channels = x.channelCount;
  p.highPart.resize(channels);
  for (unsigned c = 0; c < channels; ++c) {
    p.highPart[c].resize(held);
    for (const BandSpan& span : spans) {
      throwIfCancelled(isCancelled);
      high.copy(c, static_cast<std::int64_t>(span.first), static_cast<std::int64_t>(span.length),
                p.highPart[c].data() + span.offset);
    }
  }
  if (needsMidBand(p.analyses)) {
    const SplitBlocks mid(x, fs, midCutoff(fs), isCancelled);
    // Every value of the band is checked, not only those kept.
    const auto midAt = [&](unsigned c, std::int64_t f) {
      // All above 700 Hz minus all above the mid cut-off leaves the band between. The difference
      // of two finite floats can still overflow, hence the check.
      const float v = high(c, f) - mid(c, f);
      if (!std::isfinite(v))
        throw std::overflow_error("Orlith output exceeds finite float PCM range");
      return v;
    };
    // The results are dropped here; the pass makes an overflow far from any event throw, as it
    // does when the bands are kept whole.
    for (unsigned c = 0; c < channels; ++c)
      for (std::int64_t f = 0; f < x.frames; ++f) {
        if (f % static_cast<std::int64_t>(cancelPollInterval) == 0)
          throwIfCancelled(isCancelled);
        midAt(c, f);
      }
    p.midBand.resize(channels);
    for (unsigned c = 0; c < channels; ++c) {
      p.midBand[c].resize(held);
      for (const BandSpan& span : spans) {
        throwIfCancelled(isCancelled);
        for (std::uint64_t i = 0; i < span.length; ++i)
          p.midBand[c][span.offset + i] = midAt(c, static_cast<std::int64_t>(span.first + i));
      }
    }
  }
  p.bandSpans = std::move(spans);
}

} // namespace

void validateSourceView(const SourceView& view) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The stride is tested for zero before it divides. Dividing the limit, instead of multiplying
  // the frame count, keeps the test itself from overflowing.
  if (view.channelCount < 1 || view.channelCount > SourceView::maxChannels || view.stride == 0 ||
      !std::isfinite(view.sampleRate) || view.sampleRate < 8000.0 || view.sampleRate > 192000.0 ||
      view.frameCount > largest / view.stride)
    throw std::invalid_argument("Invalid Orlith source dimensions or sample rate");
  // An empty view may have null channels because none of its samples is read.
  if (view.frameCount != 0)
    for (unsigned c = 0; c < view.channelCount; ++c)
      if (view.channels[c] == nullptr)
        throw std::invalid_argument("Orlith source channel is null");
}

std::uint64_t windowLength(double sampleRate) {
  // Rounds to the nearest power of two on a log scale: 44100 gives 3763.2 and so 4096, 8000 gives
  // 682.7 and so 512, and 192000 gives 16384, the largest size FftPlan takes.
  const double exponent = std::floor(std::log2(sampleRate * 4096.0 / 48000.0) + 0.5);
  return std::uint64_t{1} << static_cast<unsigned>(exponent);
}

// A vector added to PreparedSource, or to an onset or transient, has to be added here too or its
// memory goes uncounted.
std::uint64_t PreparedSource::memoryBytes() const noexcept {
  std::uint64_t bytes = 320;
  bytes += 8 * (window.capacity() + highWeights.capacity() + midWeights.capacity());
  for (const Channels* band : {&highPart, &midBand}) {
    bytes += 24 * band->capacity();
    for (const auto& channel : *band)
      bytes += sizeof(float) * channel.capacity();
  }
  for (const auto& direction : analyses) {
    bytes += 80 * direction.transients.capacity() + 32 * direction.onsets.capacity();
    for (const auto& t : direction.transients)
      bytes += 8 * (t.resetStrength.capacity() + t.peakFrequency.capacity());
  }
  bytes += sizeof(BandSpan) * bandSpans.capacity();
  return bytes;
}

const BandSpan* PreparedSource::spanHolding(std::uint64_t frame) const noexcept {
  // Finds the first span starting after the frame, so only the one before can hold it. This relies
  // on spans being sorted and disjoint.
  const auto after = std::upper_bound(bandSpans.begin(), bandSpans.end(), frame,
                                      [](std::uint64_t f, const BandSpan& span) { return f < span.first; });
  if (after == bandSpans.begin())
    return nullptr;
  const BandSpan& span = *(after - 1);
  // The span starts at or before the frame, so the subtraction cannot wrap. With spans [0, 120)
  // and [300, 350), frame 130 tests 130 < 120 and gives null.
  return frame - span.first < span.length ? &span : nullptr;
}

namespace {

// The analysis with whole bands, or with the bands made where they are read
// and only the frames around the events kept.
std::unique_ptr<PreparedSource> analyse(const SourceView& view, const CancelCheck& isCancelled, bool whole) {
  validateSourceView(view);
  throwIfCancelled(isCancelled);

  auto prepared = std::make_unique<PreparedSource>();
  PreparedSource& p = *prepared;
  p.view = view;
  const double fs = view.sampleRate;
  const std::uint64_t n = windowLength(fs);
  p.window.resize(n);
  // Dividing by n, not n - 1, makes the window periodic.
  for (std::uint64_t i = 0; i < n; ++i)
    p.window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  p.highWeights.resize(n / 2 + 1);
  p.midWeights.resize(n / 2 + 1);
  for (std::uint64_t j = 0; j <= n / 2; ++j) {
    const double omega = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
    const double p700 = butterworthPower(omega, 700.0, fs);
    p.highWeights[j] = 1.0 - p700;
    // Matches the time-domain subtraction: a bin with power 0.9 for the mid cut-off and 0.1 for
    // 700 Hz gets 0.9 in highWeights and 0.8 here.
    p.midWeights[j] = butterworthPower(omega, midCutoff(fs), fs) - p700;
  }

  // The source is read in place; only a source normalised below keeps a
  // copy of its own.
  double peak = 0.0;
  for (unsigned c = 0; c < view.channelCount; ++c)
    for (std::uint64_t f = 0; f < view.frameCount; ++f) {
      if (f % cancelPollInterval == 0)
        throwIfCancelled(isCancelled);
      const float v = view.sample(c, f);
      // NaN has to be caught before the maximum, which would keep the old peak and hide it.
      if (!std::isfinite(v))
        throw std::invalid_argument("Orlith requires finite PCM");
      peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
  // Silent and empty sources stop here with the window and weights filled, no events and no bands.
  if (peak == 0.0)
    return prepared;
  SignalView x = inPlace(view);
  Channels normalised;
  // A peak of 2e20 becomes the gain, so a sample of 1e20 is stored as 0.5 and relativePeak is 1.
  // Quieter sources keep gain 1 and their own peak. p.view still shows the caller's unscaled
  // samples.
  if (peak > 1e20) {
    p.gain = peak;
    normalised.resize(view.channelCount);
    for (unsigned c = 0; c < view.channelCount; ++c) {
      normalised[c].resize(view.frameCount);
      for (std::uint64_t f = 0; f < view.frameCount; ++f) {
        if (f % cancelPollInterval == 0)
          throwIfCancelled(isCancelled);
        normalised[c][f] = static_cast<float>(static_cast<double>(view.sample(c, f)) / peak);
      }
    }
    // From here x points into normalised, which must live until the last read through x.
    x = SignalView(normalised);
  }
  const double relativePeak = peak / p.gain;
  if (!whole) {
    analyseKept(p, x, relativePeak, isCancelled);
    return prepared;
  }

  p.highPart = splitAbove(x, fs, 700.0, isCancelled);
  // Points into p.highPart, which must not be resized or released while the directions are
  // analysed.
  const SignalView high(p.highPart);
  p.analyses[0] = analyseDirection(x, high, fs, relativePeak, p.window, isCancelled);
  p.analyses[1] = analyseDirection(x.reversed(), high.reversed(), fs, relativePeak, p.window, isCancelled);

  if (needsMidBand(p.analyses)) {
    // Holds everything above the mid cut-off at first; the loop below overwrites each value with
    // the band between.
    p.midBand = splitAbove(x, fs, midCutoff(fs), isCancelled);
    // The split above was the last read of x, so the copy can go before the loop.
    releaseChannels(normalised);
    for (std::size_t c = 0; c < p.midBand.size(); ++c)
      for (std::size_t f = 0; f < p.midBand[c].size(); ++f) {
        if (f % cancelPollInterval == 0)
          throwIfCancelled(isCancelled);
        const float v = p.highPart[c][f] - p.midBand[c][f];
        if (!std::isfinite(v))
          throw std::overflow_error("Orlith output exceeds finite float PCM range");
        p.midBand[c][f] = v;
      }
  }
  // Only highPart needs releasing: without onsets needsMidBand was false and midBand was never
  // made. Otherwise one span covers every frame, so spanHolding serves both kinds of analysis.
  const auto& a = p.analyses;
  if (a[0].onsets.empty() && a[0].transients.empty() && a[1].onsets.empty() && a[1].transients.empty())
    releaseChannels(p.highPart);
  else
    p.bandSpans.push_back({0, view.frameCount, 0});
  return prepared;
}

} // namespace

std::unique_ptr<PreparedSource> analyseSource(const SourceView& view, const CancelCheck& isCancelled) {
  return analyse(view, isCancelled, false);
}

std::unique_ptr<PreparedSource> analyseSourceWhole(const SourceView& view, const CancelCheck& isCancelled) {
  return analyse(view, isCancelled, true);
}

AnalysisEstimate estimateAnalysis(const SourceView& view) {
  validateSourceView(view);
  const double fs = view.sampleRate;
  const std::uint64_t f = view.frameCount;
  const std::uint64_t c = view.channelCount;
  const std::uint64_t n = windowLength(fs);
  const auto k = static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * 700.0 / fs));
  const auto b1 = static_cast<std::uint64_t>(std::max(std::floor(0.001 * fs + 0.5), 8.0));
  const auto b2 = static_cast<std::uint64_t>(std::max(std::floor(0.002 * fs + 0.5), 8.0));
  // Validation keeps the rate at 8000 or more, so both divisors are positive: 48 - 8 = 40 at 8
  // kHz, 288 - 48 = 240 at 48 kHz.
  const std::uint64_t e = ceilDiv(f, static_cast<std::uint64_t>(std::ceil(0.006 * fs)) - b1);
  const std::uint64_t i = ceilDiv(f, static_cast<std::uint64_t>(std::ceil(0.065 * fs)) - b2);
  const std::uint64_t j = add(e, i);
  const std::uint64_t w = ceilDiv(f, b1);
  // The bytes of one float copy of all channels: 384000 for a stereo second at 48 kHz.
  const std::uint64_t h = mul(mul(f, c), 4);
  if (h > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throwTooLarge();
  const std::uint64_t p = add(mul(32, e), mul(mul(16, j), add(k, 5)));
  const std::uint64_t o = mul(16, add(n, 256));
  constexpr std::uint64_t mib = 1 << 20;

  AnalysisEstimate estimate;
  // Counts both bands at full length, an upper limit for the kept spans, which never overlap. The
  // stereo second gives 768000 + 462080 + 69632 = 1299712 bytes.
  estimate.retainedBytes = add(add(mul(2, h), mul(2, p)), o);
  const std::uint64_t first =
      add(add(add(add(add(add(add(add(mul(3, h), p), o), mul(48, w)), mul(48, e)), mul(48, j)), mul(24, i)), mib), 0);
  const std::uint64_t second = add(add(add(add(estimate.retainedBytes, h), mul(32, e)), mul(32, j)), mib);
  const std::uint64_t third = add(add(add(estimate.retainedBytes, h), mul(8, f)), mib);
  // The three sums are alternatives, so the largest is taken, not their total. For the stereo
  // second they are 2569600, 2745600 and 3116288, and the third wins.
  estimate.workingBytes = std::max({first, second, third});
  return estimate;
}

// Runs the full estimate, as the next function does; one estimateAnalysis call serves a caller
// that needs both figures.
std::uint64_t retainedAnalysisBytes(const SourceView& view) {
  return estimateAnalysis(view).retainedBytes;
}
std::uint64_t workingAnalysisBytes(const SourceView& view) {
  return estimateAnalysis(view).workingBytes;
}

} // namespace sorvane::orlith
