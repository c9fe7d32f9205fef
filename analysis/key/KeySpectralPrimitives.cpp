/*
 * Turns a 4096-sample frame into spectral peaks and those peaks into a few pitches.
 * analyzeSpectralPeaks() windows and transforms the frame in the analyzer's reused buffers, then
 * returns the band power and leaves the peaks strongest first. extractFramePitches() relies on
 * that order and measures its thresholds against that band power. Each analysis overwrites the
 * peaks of the one before.
 */
#include "analysis/key/KeySpectralPrimitives.h"

#include "analysis/key/SpectralPitchObservations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {

SpectralAnalyzer::SpectralAnalyzer() : re_(4096), im_(4096), power_(2049), window_(4096) {
  peaks_.reserve(2048);
}

double analyzeSpectralPeaks(SpectralAnalyzer& analyzer, const double* frame, double rate, int mode) {
  // The window is rebuilt only when the mode changes; windowMode_ starts at -1 so that the first
  // call builds it.
  if (analyzer.windowMode_ != mode) {
    const double denominator = 4095.0 + mode;
    for (std::size_t i = 0; i < 4096; ++i)
      analyzer.window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denominator);
    analyzer.windowMode_ = mode;
  }
  double mean = 0.0;
  if (mode == 0) {
    for (std::size_t i = 0; i < 4096; ++i)
      mean += frame[i];
    mean /= 4096.0;
  }
  double energy = 0.0;
  bool allEqual = true;
  for (std::size_t i = 0; i < 4096; ++i) {
    const double c = frame[i] - mean;
    energy += c * c;
    analyzer.re_[i] = c * analyzer.window_[i];
    analyzer.im_[i] = 0.0;
    allEqual = allEqual && frame[i] == frame[0];
  }
  analyzer.peaks_.clear();
  // Mode 1 keeps the mean, so a constant frame would pass the energy test and needs its own check.
  // On this path the peaks are empty and power_ is not rewritten.
  if (energy / 4096.0 < 1e-14 || (mode == 1 && allEqual))
    return 0.0;
  forwardFft(analyzer.re_.data(), analyzer.im_.data(), 4096);
  auto& p = analyzer.power_;
  for (std::size_t k = 0; k < 2049; ++k)
    p[k] = analyzer.re_[k] * analyzer.re_[k] + analyzer.im_[k] * analyzer.im_[k];
  // The limits keep k - 1 and k + 1 inside bins 0 .. 2048. At 44100 Hz mode 0 scans bins 5 to 325.
  const std::size_t low =
      std::max<std::size_t>(mode == 0 ? 2 : 1, static_cast<std::size_t>((mode == 0 ? 60.0 : 40.0) * 4096.0 / rate));
  const std::size_t high = std::min<std::size_t>(2047, static_cast<std::size_t>(3500.0 * 4096.0 / rate));
  double band = 0.0;
  for (std::size_t k = low; k <= high; ++k) {
    band += p[k];
    if (!(p[k] > p[k - 1] && p[k] > p[k + 1]))
      continue;
    const double a = std::log(std::max(1e-100, p[k - 1]));
    const double b = std::log(std::max(1e-100, p[k]));
    const double c = std::log(std::max(1e-100, p[k + 1]));
    // Fits a parabola through three log powers to place the peak between bins: 1, 3, 2 give q = -3
    // and an offset of 0.17 towards the stronger neighbour. The 1e-100 floor keeps the logarithms
    // finite.
    const double q = a - 2.0 * b + c;
    const double offset = q < -1e-12 ? std::clamp(0.5 * (a - c) / q, -0.5, 0.5) : 0.0;
    analyzer.peaks_.push_back(
        {(static_cast<double>(k) + offset) * rate / 4096.0, std::sqrt(p[k - 1] + p[k] + p[k + 1]), 0.0});
  }
  std::stable_sort(analyzer.peaks_.begin(), analyzer.peaks_.end(),
                   [](const AnalyzedPeak& x, const AnalyzedPeak& y) { return x.magnitude > y.magnitude; });
  if (analyzer.peaks_.size() > 60)
    analyzer.peaks_.resize(60);
  return band;
}

double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = (x / 2.0) * (x / 2.0);
  for (int n = 1; n < 39; ++n) {
    term *= q / (static_cast<double>(n) * n);
    sum += term;
    if (term < 1e-16 * sum)
      break;
  }
  return sum;
}

// The tolerance is in semitones. 441 over 110 is nearest to harmonic 4 and about 0.04 off, so it
// passes at 0.06.
bool isNearHarmonic(double source, double base, double tolerance) {
  const double ratio = source / base;
  const double n = std::round(ratio);
  return n >= 1.0 && n <= 24.0 && std::abs(12.0 * std::log2(ratio / n)) < tolerance;
}

void extractFramePitches(const std::vector<AnalyzedPeak>& input, double bandPower, std::uint64_t first,
                         std::uint64_t second, const void* reference, std::vector<FramePitch>& out) {
  if (input.empty() || !(bandPower > 0.0))
    return;
  std::vector<AnalyzedPeak> peaks = input;
  // Magnitudes become powers here, so the 0.0036 and 0.01 limits below mean 6 % and 10 % of the
  // strongest amplitude.
  for (auto& peak : peaks)
    peak.magnitude *= peak.magnitude;
  const double strongest = peaks.front().magnitude;
  std::erase_if(peaks, [&](const AnalyzedPeak& peak) { return peak.magnitude < 0.0036 * strongest; });
  const std::size_t firstAppended = out.size();
  std::vector<double> frequencies; // of the pitches appended here
  double extracted = 0.0;
  for (int round = 0; round < 4; ++round) {
    double bestScore = 0.0;
    double bestFundamental = 0.0;
    bool found = false;
    for (const auto& candidate : peaks) {
      if (candidate.magnitude < 0.01 * strongest)
        continue;
      for (int m = 1; m <= 6; ++m) {
        const double f = candidate.frequency / m;
        if (f < 35.0 || f > 1800.0)
          continue;
        double score = 0.0;
        std::array<bool, 13> present{};
        for (const auto& peak : peaks) {
          if (!(peak.magnitude > 0.0))
            continue;
          const double g = peak.frequency / f;
          const double n = std::round(g);
          if (n >= 1.0 && n <= 12.0 && std::abs(12.0 * std::log2(g / n)) <= 0.1) {
            // The falling weight stops a subharmonic from winning: equal peaks at 200, 400 and 600
            // Hz score 2.28 for 200 Hz but only 1.62 for 100 Hz, where they are harmonics 2, 4 and
            // 6.
            score += peak.magnitude / std::sqrt(n);
            present[static_cast<std::size_t>(n)] = true;
          }
        }
        int count = 0;
        for (std::size_t n = 1; n <= 12; ++n)
          count += present[n] ? 1 : 0;
        if (score > bestScore && count >= 3 && (present[1] || present[2] || present[3])) {
          bestScore = score;
          bestFundamental = f;
          found = true;
        }
      }
    }
    if (!found || bestScore < 0.015 * bandPower)
      break;
    double power = 0.0;
    for (auto& peak : peaks) {
      if (!(peak.magnitude > 0.0))
        continue;
      const double g = peak.frequency / bestFundamental;
      const double n = std::round(g);
      if (n >= 1.0 && n <= 12.0 && std::abs(12.0 * std::log2(g / n)) <= 0.1) {
        power += peak.magnitude;
        // A zeroed peak is skipped in later rounds, so no peak's power counts for two pitches.
        peak.magnitude = 0.0;
      }
    }
    out.push_back({12.0 * std::log2(bestFundamental / 440.0) + 69.0, power, first, second, reference});
    frequencies.push_back(bestFundamental);
    extracted += power;
  }
  if (frequencies.size() >= 2) {
    double bestBase = 0.0;
    double bestSupport = 0.0;
    for (const double f : frequencies)
      for (int u = 1; u <= 12; ++u) {
        const double w = f / u;
        if (w < 25.0)
          continue;
        double support = 0.0;
        for (std::size_t j = 0; j < frequencies.size(); ++j)
          if (isNearHarmonic(frequencies[j], w, 0.06))
            support += out[firstAppended + j].power;
        // The highest base that qualifies wins, as lower divisors would fit as well. Pitches at
        // 200 and 300 Hz merge into 100 Hz.
        if (support >= 0.95 * extracted && w > bestBase) {
          bestBase = w;
          bestSupport = support;
        }
      }
    if (bestBase > 0.0) {
      // Compacts only the entries appended by this call; earlier pitches in `out` stay. `write`
      // never passes the entry being read, so frequencies[j] still matches its pitch.
      std::size_t write = firstAppended;
      for (std::size_t j = 0; j < frequencies.size(); ++j)
        if (!isNearHarmonic(frequencies[j], bestBase, 0.06))
          out[write++] = out[firstAppended + j];
      out.resize(write);
      out.push_back({12.0 * std::log2(bestBase / 440.0) + 69.0, bestSupport, first, second, reference});
    }
  }
  // Peak powers include both neighbouring bins, and close peaks can share one, so their sum may
  // exceed the band. Scaling brings the total back to bandPower.
  if (extracted > bandPower) {
    const double scale = bandPower / extracted;
    for (std::size_t j = firstAppended; j < out.size(); ++j)
      out[j].power *= scale;
  }
}

} // namespace sorvane::engine::key_detail
