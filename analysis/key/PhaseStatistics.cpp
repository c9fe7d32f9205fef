/*
 * Turns one channel of audio into numbers that describe how steady, how well tuned and how
 * concentrated its spectral peaks are. readChannelAt12000 resamples the channel, phaseStatistics
 * cuts the signal into overlapping frames and picks up to 40 peaks in each, and
 * markPhaseConsistentPeaks flags them through a three-slot ring of spectra. That check looks one
 * frame ahead, so frames are judged one step late. summarisePhasePeaks then condenses the flagged
 * peaks twice, with and without the overtones.
 */
#include "analysis/key/PhaseStatistics.h"

#include "analysis/key/KeySpectralPrimitives.h"
#include "analysis/key/SpectralPitchObservations.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace sorvane::engine::key_detail {
namespace {

// Integer division truncates towards zero, so negatives need care: floorDiv(-7, 4) is -2, while
// ceilDiv(-7, 4) is -1. Divisors must be positive.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

} // namespace

std::vector<double> readChannelAt12000(const DecodedAudio& audio, DetectionRange window, unsigned channel,
                                       const std::atomic<bool>* cancel) {
  const std::uint64_t rate = audio.sampleRate();
  if (rate == 0 || window.endFrame <= window.startFrame)
    return {};
  // 44100 Hz reduces to up 40 and down 147, and 48000 Hz to 1 and 4.
  const std::uint64_t g = std::gcd<std::uint64_t>(12000, rate);
  const std::uint64_t up = 12000 / g;
  const std::uint64_t down = rate / g;
  const std::uint64_t widest = std::max(up, down);
  if (widest > 4096)
    return {};
  const std::uint64_t frames = window.endFrame - window.startFrame;
  const std::uint64_t count = (up * frames + down - 1) / down;
  const float* data = audio.samples().data();
  const std::uint64_t channels = audio.channelCount();
  std::vector<double> out(count);
  if (up == down) {
    for (std::uint64_t n = 0; n < count; ++n) {
      if (n % 256 == 0 && platform::isCancelled(cancel))
        return {};
      out[n] = static_cast<double>(data[(window.startFrame + n) * channels + channel]);
    }
    return out;
  }
  // The filter spans ten zero crossings of the sinc on either side, which for 48000 Hz means k =
  // 40 and 81 taps.
  const auto k = static_cast<std::int64_t>(10 * widest);
  std::vector<double> w(static_cast<std::size_t>(2 * k + 1));
  const double norm = besselI0(5.0);
  double sum = 0.0;
  for (std::int64_t j = -k; j <= k; ++j) {
    if (j % 256 == 0 && platform::isCancelled(cancel))
      return {};
    const double v = static_cast<double>(j) / static_cast<double>(k);
    const double sinc = j == 0 ? 1.0 / static_cast<double>(widest)
                               : std::sin(std::numbers::pi * static_cast<double>(j) / static_cast<double>(widest)) /
                                     (std::numbers::pi * static_cast<double>(j));
    w[static_cast<std::size_t>(j + k)] = sinc * besselI0(5.0 * std::sqrt(std::max(0.0, 1.0 - v * v))) / norm;
    sum += w[static_cast<std::size_t>(j + k)];
  }
  std::vector<float> taps(w.size());
  // The taps sum to up rather than 1 because each output meets only about one tap in up.
  for (std::size_t i = 0; i < w.size(); ++i)
    taps[i] = static_cast<float>(static_cast<double>(up) * w[i] / sum);
  const auto u = static_cast<std::int64_t>(up);
  const auto last = static_cast<std::int64_t>(frames) - 1;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (n % 256 == 0 && platform::isCancelled(cancel))
      return {};
    // Output n sits at n * down and input j at j * up on the common grid. Only inputs within k of
    // the output are read, and those outside the window count as silence.
    const auto t = static_cast<std::int64_t>(n * down);
    const std::int64_t low = std::max<std::int64_t>(0, ceilDiv(t - k, u));
    const std::int64_t high = std::min<std::int64_t>(last, floorDiv(t + k, u));
    float acc = 0.0f;
    for (std::int64_t j = low; j <= high; ++j)
      acc += data[(window.startFrame + static_cast<std::uint64_t>(j)) * channels + channel] *
             taps[static_cast<std::size_t>(t + k - u * j)];
    if (!std::isfinite(acc))
      return {};
    out[n] = static_cast<double>(acc);
  }
  return out;
}

PhaseStatisticsPair phaseStatistics(const std::vector<double>& signal, std::size_t fftSize,
                                    const std::atomic<bool>* cancel) {
  const std::size_t n = fftSize;
  const std::size_t hop = n / 2;
  const std::size_t length = signal.size();
  // Raising the length to n + 1024 guarantees at least one frame, even for an empty signal. 12000
  // samples at size 2048 give 9952 / 1024 + 1 = 10 frames; a remainder shorter than a hop is not
  // analysed.
  const std::size_t frameCount = (std::max(length, n + 1024) - n) / hop + 1;
  const std::size_t half = n / 2;
  std::vector<double> window(n);
  for (std::size_t i = 0; i < n; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  std::vector<double> re(n);
  std::vector<double> im(n);
  PhaseSpectrumRing ring;
  for (auto& slot : ring)
    slot.assign(half + 1, {});
  std::vector<PhaseFrame> frames;
  frames.reserve(frameCount);
  // Size 2048 searches bins 6 to 375. Starting at 1 or higher keeps k - 1 in range.
  const std::size_t lowBin =
      std::max<std::size_t>(1, static_cast<std::size_t>(40.0 * static_cast<double>(n) / 12000.0));
  const std::size_t highBin = static_cast<std::size_t>(2200.0 * static_cast<double>(n) / 12000.0);
  std::vector<double> magnitude(half + 1);
  std::vector<std::uint32_t> candidates;
  candidates.reserve(highBin - lowBin + 1);
  for (std::size_t c = 0; c < frameCount; ++c) {
    if (platform::isCancelled(cancel))
      return {};
    const std::size_t start = c * hop;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = start + i < length ? signal[start + i] : 0.0;
      re[i] = x * window[i];
      im[i] = 0.0;
    }
    forwardFft(re.data(), im.data(), n);
    auto& spectrum = ring[c % 3];
    for (std::size_t k = 0; k <= half; ++k) {
      spectrum[k] = {re[k] / static_cast<double>(half), im[k] / static_cast<double>(half)};
      magnitude[k] = std::abs(spectrum[k]);
    }
    candidates.clear();
    for (std::size_t k = lowBin; k <= highBin; ++k)
      if (magnitude[k] > magnitude[k - 1] && magnitude[k] > magnitude[k + 1])
        candidates.push_back(static_cast<std::uint32_t>(k));
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return magnitude[a] > magnitude[b]; });
    // PhaseFrame has room for 40 peaks. The stable sort above keeps the lower bin first among
    // equals, so the cut is repeatable.
    if (candidates.size() > 40)
      candidates.resize(40);
    PhaseFrame& frame = frames.emplace_back();
    for (const std::uint32_t k : candidates) {
      const double a = std::log(std::max(magnitude[k - 1], 1e-20));
      const double m = std::log(std::max(magnitude[k], 1e-20));
      const double b = std::log(std::max(magnitude[k + 1], 1e-20));
      // A parabola through the three log magnitudes refines the position: 1, 2 and 1.5 give q =
      // -1.5 and an offset of 0.17 towards the stronger neighbour. Keeping q below zero avoids
      // dividing by zero when the three are nearly equal.
      double q = a - 2.0 * m + b;
      if (q > -1e-12)
        q = -1e-12;
      const double offset = std::clamp(0.5 * (a - b) / q, -0.5, 0.5);
      PhasePeak& peak = frame.peaks[frame.peakCount++];
      peak.bin = k;
      peak.frequency = (static_cast<double>(k) + offset) * 12000.0 / static_cast<double>(n);
      peak.amplitude = magnitude[k];
      peak.midi = 12.0 * std::log2(std::max(1.0, peak.frequency) / 440.0) + 69.0;
      peak.power = peak.amplitude * peak.amplitude;
      peak.valid = true;
    }
    // Frame c - 1 now has both neighbours in the ring; the next transform will overwrite the slot
    // of frame c - 2.
    if (c >= 1)
      markPhaseConsistentPeaks(frames, c - 1, ring, 12000.0, n, hop);
  }
  // The last frame gets no later neighbour, but its overtones still need their fundamental flag
  // cleared.
  markPhaseConsistentPeaks(frames, frames.size() - 1, ring, 12000.0, n, hop);
  PhaseStatisticsPair out{};
  const auto all = summarisePhasePeaks(frames, false);
  const auto fundamentals = summarisePhasePeaks(frames, true);
  std::copy(all.begin(), all.end(), out.begin());
  std::copy(fundamentals.begin(), fundamentals.end(), out.begin() + 26);
  return out;
}

// Slots 0 to 3 hold shares and tuning agreement, 4 to 15 the sorted pitch class shares, 16 to 19
// their counts and entropy, and 20 to 25 the per-frame counts.
PhaseStatistics summarisePhasePeaks(const std::vector<PhaseFrame>& frames, bool requireFundamental) {
  PhaseStatistics out{};
  const auto selected = [&](const PhasePeak& p) {
    return p.valid && p.phaseConsistent && (!requireFundamental || p.fundamental);
  };
  double valid = 0.0;
  double chosen = 0.0;
  double cs = 0.0;
  double sn = 0.0;
  for (const auto& frame : frames)
    for (std::uint32_t i = 0; i < frame.peakCount; ++i) {
      const auto& p = frame.peaks[i];
      if (!p.valid)
        continue;
      valid += p.power;
      if (!selected(p))
        continue;
      chosen += p.power;
      // The fractional part of the pitch becomes an angle, so notes mistuned by the same amount
      // add up and others partly cancel. out[1] is 1 for perfect agreement.
      cs += p.power * std::cos(2.0 * std::numbers::pi * p.midi);
      sn += p.power * std::sin(2.0 * std::numbers::pi * p.midi);
    }
  const double d = std::max(chosen, 1e-20);
  out[1] = std::sqrt((cs / d) * (cs / d) + (sn / d) * (sn / d));
  const double offset = std::atan2(sn / d, cs / d) / (2.0 * std::numbers::pi);
  std::array<double, 12> profile{};
  std::vector<std::array<double, 12>> frameProfiles(frames.size());
  std::vector<double> frameTotals(frames.size(), 0.0);
  double grid = 0.0;
  for (std::size_t f = 0; f < frames.size(); ++f)
    for (std::uint32_t i = 0; i < frames[f].peakCount; ++i) {
      const auto& p = frames[f].peaks[i];
      if (!selected(p))
        continue;
      // With offset 0.1, a peak at 69.35 lies 0.25 from note 69 and is dropped.
      const double v = p.midi - offset;
      const double nearest = std::nearbyint(v);
      if (!(std::abs(v - nearest) < 0.2))
        continue;
      const auto pc = static_cast<std::size_t>(((static_cast<long long>(nearest) % 12) + 12) % 12);
      frameProfiles[f][pc] += p.power;
      frameTotals[f] += p.power;
      profile[pc] += p.power;
      grid += p.power;
    }
  const double validDivisor = std::max(valid, 1e-20);
  out[0] = chosen / validDivisor;
  out[2] = grid / validDivisor;
  double profileSum = 0.0;
  for (const double v : profile)
    profileSum += v;
  const double divisor = std::max(profileSum, 1e-12);
  for (auto& v : profile)
    v /= divisor;
  // Sorting drops which pitch class holds which share; the largest ends up in slot 15.
  auto sorted = profile;
  std::sort(sorted.begin(), sorted.end());
  std::copy(sorted.begin(), sorted.end(), out.begin() + 4);
  double entropy = 0.0;
  for (const double v : profile) {
    out[16] += v > 0.03 ? 1.0 : 0.0;
    out[17] += v > 0.06 ? 1.0 : 0.0;
    out[18] += v > 0.1 ? 1.0 : 0.0;
    // The small term avoids log(0). An even spread gives about 2.48, a single class about 0.
    entropy -= v * std::log(v + 1e-12);
  }
  out[19] = entropy;
  const double largest = frameTotals.empty() ? 0.0 : *std::max_element(frameTotals.begin(), frameTotals.end());
  // A frame needs more than 2 % of the loudest frame's power, so near silence does not dilute the
  // averages in slots 20 to 25.
  const double activeLevel = std::max(1e-20, 0.02 * largest);
  constexpr std::array<double, 3> thresholds{0.03, 0.06, 0.1};
  std::size_t active = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (!(frameTotals[f] > activeLevel))
      continue;
    ++active;
    const double total = std::max(frameTotals[f], 1e-12);
    for (std::size_t t = 0; t < 3; ++t) {
      int count = 0;
      for (const double v : frameProfiles[f])
        count += v / total > thresholds[t] ? 1 : 0;
      // Shares of 0.5, 0.3, 0.15 and 0.05 count 4, 3 and 3 at the three thresholds. The even slot
      // becomes the share of active frames with at least three classes, the odd slot the mean
      // count.
      out[20 + 2 * t] += count > 2 ? 1.0 : 0.0;
      out[21 + 2 * t] += static_cast<double>(count);
    }
  }
  out[3] = frames.empty() ? 0.0 : static_cast<double>(active) / static_cast<double>(frames.size());
  if (active > 0)
    for (std::size_t i = 20; i < 26; ++i)
      out[i] /= static_cast<double>(active);
  return out;
}

} // namespace sorvane::engine::key_detail
