/*
 * Builds a chroma sequence from decimated audio, turns it into a curve of harmonic change, and
 * tests whether the peaks of such a curve keep time with a tempo. The measuring step works in
 * stages: windowed transforms, spectral peaks folded into twelve pitch classes, smoothing, then a
 * comparison across 24 frames. Its curve holds 64 values per second, which is the rate to pass to
 * the grid test along with it. The two functions share no state, so the curve is their one link.
 */
#include "analysis/tempo/HarmonicChange.h"

#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/orlith/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sorvane::engine::tempo_detail {

namespace {

constexpr std::size_t frameLength = 4096;
constexpr std::size_t bins = 2049;

// Continuous pitch class in semitones: 440 Hz gives 189 mod 12 = 9. Adding ten octaves keeps the
// fmod argument positive for very low frequencies.
double pitchClass(double f) {
  return std::fmod(12.0 * std::log2(f / 440.0) + 69.0 + 120.0, 12.0);
}

// Distance runs around the octave, so a pitch class of 11.8 is 0.2 from class 0 and weighs about
// 0.88.
double classWeight(double pc, int j) {
  const double raw = std::abs(pc - j);
  const double d = std::min(raw, 12.0 - raw);
  return std::exp(-0.5 * (d / 0.4) * (d / 0.4));
}

} // namespace

double measureHarmonicChange(std::span<const DecimatedFrame> frames, std::uint32_t sampleRate, std::uint64_t decimation,
                             unsigned channels, platform::CancelFlag cancel, std::vector<double>& curve) {
  const std::size_t n = frames.size();
  // The length test also protects the unsigned subtraction below from wrapping.
  if (n < frameLength || platform::isCancelled(cancel) || decimation == 0 || sampleRate == 0)
    return 0.0;
  // At 48000 Hz and a decimation of 4, 124096 frames give 120000 * 4 * 64 / 48000 = 640 chroma
  // frames, and the last one still fits inside the input.
  const auto count = static_cast<std::size_t>((n - frameLength) * decimation * 64 / sampleRate);
  if (count <= 50)
    return 0.0;
  // The constant is the byte size of the weight table, 2049 * 12 * 8.
  const AudioProcessingMemory::Scoped reservation(8 * (n + 22 * count) + 196704, "Analyzing tempo");

  const double r = sampleRate;
  const double d = static_cast<double>(decimation);
  std::vector<double> table(bins * 12, 0.0);
  std::array<double, 12> columnSums{};
  for (std::size_t i = 1; i < bins; ++i) {
    const double f = static_cast<double>(i) * r / d / 4096.0;
    // Bins outside this band keep zero weights, so their peaks add nothing to the chroma later.
    if (f < 20.0 || f > 3000.0)
      continue;
    const double pc = pitchClass(f);
    for (int j = 0; j < 12; ++j) {
      const double w = classWeight(pc, j);
      table[i * 12 + static_cast<std::size_t>(j)] = w;
      columnSums[static_cast<std::size_t>(j)] += w;
    }
  }
  // Pitch classes can collect different amounts of weight from the bins, so each column is scaled
  // to a sum of about 1. The raw sums are kept for the low peaks, which bypass the table.
  for (std::size_t i = 0; i < bins; ++i)
    for (std::size_t j = 0; j < 12; ++j)
      table[i * 12 + j] /= columnSums[j] + 1e-12;

  std::vector<double> window(frameLength);
  for (std::size_t m = 0; m < frameLength; ++m)
    window[m] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(m) / 4095.0);
  std::vector<double> re(frameLength), im(frameLength), power(bins), magnitude(bins);
  std::vector<std::array<float, 12>> chroma(count);
  const unsigned used = channels == 2 ? 2 : 1;
  const auto& plan = orlith::fftPlan();
  for (std::size_t j = 0; j < count; ++j) {
    if (platform::isCancelled(cancel))
      return 0.0;
    // Computed from j instead of accumulated, so fractional hops do not drift: a hop of 187.5
    // gives starts 0, 187, 375, 562.
    const auto start = static_cast<std::size_t>(std::floor(r * static_cast<double>(j) / (64.0 * d)));
    std::fill(power.begin(), power.end(), 0.0);
    for (unsigned c = 0; c < used; ++c) {
      for (std::size_t m = 0; m < frameLength; ++m) {
        re[m] = static_cast<double>(frames[start + m][c]) * window[m];
        // The transform overwrites both arrays, so the imaginary part must be cleared again for
        // each channel.
        im[m] = 0.0;
      }
      plan.transform(re.data(), im.data(), frameLength, false);
      for (std::size_t b = 0; b < bins; ++b)
        power[b] += re[b] * re[b] + im[b] * im[b];
    }
    // Averaging power instead of samples keeps stereo channels of opposite phase from cancelling.
    for (std::size_t b = 0; b < bins; ++b)
      magnitude[b] = std::sqrt(power[b] / used);
    std::array<double, 12> c{};
    for (std::size_t l = 1; l <= 2046; ++l) {
      // The strict right side counts a plateau of two equal bins once.
      if (!(magnitude[l - 1] <= magnitude[l] && magnitude[l] > magnitude[l + 1]))
        continue;
      const double f = r * static_cast<double>(l) / d / 4096.0;
      // Low bins are coarser than a semitone: at a decimated rate of 12000 Hz a bin is 2.93 Hz
      // wide, while a semitone at 40 Hz is about 2.4 Hz. A parabola through the log magnitudes
      // places the peak between bins.
      if (f >= 20.0 && f < 60.0) {
        const double a = std::log(std::max(1e-50, magnitude[l - 1]));
        const double b = std::log(std::max(1e-50, magnitude[l]));
        const double g = std::log(std::max(1e-50, magnitude[l + 1]));
        const double den = a - 2.0 * b + g;
        // A nearly flat top has no usable curvature, so the bin centre is used instead of dividing
        // by almost zero.
        const double offset = den < -1e-15 ? std::clamp(0.5 * (a - g) / den, -0.5, 0.5) : 0.0;
        const double pc = pitchClass(r * (static_cast<double>(l) + offset) / d / 4096.0);
        for (int k = 0; k < 12; ++k)
          c[static_cast<std::size_t>(k)] +=
              classWeight(pc, k) / (columnSums[static_cast<std::size_t>(k)] + 1e-12) * magnitude[l];
      } else {
        for (std::size_t k = 0; k < 12; ++k)
          c[k] += magnitude[l] * table[l * 12 + k];
      }
    }
    double sum = 0.0;
    for (double v : c)
      sum += v;
    // Scaling to a sum of 1 removes loudness, and a silent frame stays all zero.
    for (std::size_t k = 0; k < 12; ++k)
      chroma[j][k] = static_cast<float>(c[k] / (sum + 1e-12));
  }

  // Repeats the edge frames, so the nine-frame averages stay in bounds and can always divide by 9.
  const auto clampIndex = [count](std::ptrdiff_t i) {
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(count) - 1));
  };
  std::vector<std::array<double, 12>> smooth(count);
  std::vector<double> fluctuation(count);
  for (std::size_t l = 0; l < count; ++l) {
    std::array<double, 12> s{};
    for (std::ptrdiff_t i = -4; i <= 4; ++i) {
      const auto& frame = chroma[clampIndex(static_cast<std::ptrdiff_t>(l) + i)];
      for (std::size_t k = 0; k < 12; ++k)
        s[k] += static_cast<double>(frame[k]) / 9.0;
    }
    smooth[l] = s;
    double e = 0.0;
    for (std::size_t k = 0; k < 12; ++k)
      e += std::abs(static_cast<double>(chroma[l][k]) - s[k]);
    fluctuation[l] = 0.5 * e;
  }

  // First write to the output, so cancelling after this point leaves a partly filled curve.
  curve.assign(count, 0.0);
  for (std::size_t t = 24; t + 25 <= count; ++t) {
    if (platform::isCancelled(cancel))
      return 0.0;
    // Half the summed difference of two normalized chromas runs from 0 for equal ones to about 1
    // for ones with no pitch class in common.
    double change = 0.0;
    for (std::size_t k = 0; k < 12; ++k)
      change += std::abs(smooth[t + 12][k] - smooth[t - 12][k]);
    change *= 0.5;
    double around = 0.0;
    for (std::ptrdiff_t i = -4; i <= 4; ++i) {
      around += fluctuation[clampIndex(static_cast<std::ptrdiff_t>(t + 12) + i)] / 9.0;
    }
    for (std::ptrdiff_t i = -4; i <= 4; ++i) {
      around += fluctuation[clampIndex(static_cast<std::ptrdiff_t>(t) - 12 + i)] / 9.0;
    }
    // A change of 0.7 with average fluctuations of 0.1 and 0.15 on the two sides leaves 0.45,
    // while a restless passage cancels itself out.
    curve[t] = std::max(0.0, change - around);
  }

  std::size_t strongest = 0;
  double strongestValue = 0.0;
  for (std::size_t i = 1; i + 1 < count; ++i)
    if (curve[i] >= curve[i - 1] && curve[i] > curve[i + 1] && curve[i] > 0.0 && curve[i] > strongestValue) {
      strongest = i;
      strongestValue = curve[i];
    }
  // A lone chord change yields 0 here, because a second peak must lie more than an eighth of a
  // second away.
  double second = 0.0;
  for (std::size_t i = 1; i + 1 < count; ++i) {
    if (!(curve[i] >= curve[i - 1] && curve[i] > curve[i + 1]))
      continue;
    const std::size_t apart = i > strongest ? i - strongest : strongest - i;
    if (apart > 8)
      second = std::max(second, curve[i]);
  }
  return second;
}

bool harmonicChangeOnBeatGrid(std::span<const double> curve, double rate, double bpm, platform::CancelFlag cancel) {
  const std::size_t n = curve.size();
  if (n < 3 || !std::isfinite(rate) || rate <= 0.0 || !std::isfinite(bpm) || bpm <= 0.0 ||
      platform::isCancelled(cancel))
    return false;
  const AudioProcessingMemory::Scoped reservation(16 * n, "Analyzing tempo");
  // 12 frames at 64 per second.
  const auto spacing = static_cast<std::size_t>(std::max(1.0, std::round(rate * 0.1875)));
  std::vector<std::size_t> candidates;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (platform::isCancelled(cancel))
      return false;
    if (std::isfinite(curve[i]) && curve[i] >= 0.3 && curve[i] >= curve[i - 1] && curve[i] > curve[i + 1])
      candidates.push_back(i);
  }
  // Strongest first, so that of two crowded peaks the weaker one is dropped; equal heights keep
  // the earlier one.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&curve](std::size_t a, std::size_t b) { return curve[a] > curve[b]; });
  std::vector<std::size_t> kept;
  for (std::size_t i : candidates) {
    if (platform::isCancelled(cancel))
      return false;
    const bool clear =
        std::all_of(kept.begin(), kept.end(), [&](std::size_t k) { return (i > k ? i - k : k - i) >= spacing; });
    if (clear)
      kept.push_back(i);
  }
  if (kept.size() < 4)
    return false;
  // Time order is needed below, where beats are counted by comparing neighbours and first and last
  // give the span.
  std::sort(kept.begin(), kept.end());
  double sum = 0.0;
  for (std::size_t i : kept)
    sum += curve[i];
  for (double m : {0.5, 1.0, 2.0}) {
    for (int j = -8; j <= 8; ++j) {
      if (platform::isCancelled(cancel))
        return false;
      // At 120 BPM and 64 values per second the base periods are 16, 32 and 64 frames, stretched
      // by up to 4 % either way.
      const double period = (rate * 60.0 / bpm) * m * (1.0 + 0.005 * j);
      if (period < static_cast<double>(spacing))
        continue;
      for (std::size_t anchor : kept) {
        if (platform::isCancelled(cancel))
          return false;
        int beats = 0;
        bool any = false;
        double previousBeat = 0.0;
        std::size_t first = 0, last = 0;
        double matched = 0.0;
        for (std::size_t i : kept) {
          const double q = (static_cast<double>(i) - static_cast<double>(anchor)) / period;
          const double beat = std::round(q);
          if (std::abs(q - beat) >= 0.15)
            continue;
          // Two peaks rounding to the same beat count once.
          if (!any || beat != previousBeat)
            ++beats;
          if (!any)
            first = i;
          any = true;
          previousBeat = beat;
          last = i;
          matched += curve[i];
        }
        // Allows a tenth of the total peak height to fall off the grid.
        if (beats >= 4 && matched >= 0.9 * sum && static_cast<double>(last - first) >= 0.4 * static_cast<double>(n))
          return true;
      }
    }
  }
  return false;
}

} // namespace sorvane::engine::tempo_detail
