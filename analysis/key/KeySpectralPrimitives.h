#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sorvane::engine::key_detail {

struct AnalyzedPeak {
  double frequency = 0.0;
  double magnitude = 0.0;
  double extra = 0.0; // left 0 here; callers keep their own value in it
};

// Working state of the 4096-point peak analysis; one per thread and stage.
class SpectralAnalyzer {
public:
  SpectralAnalyzer();

  const std::vector<AnalyzedPeak>& peaks() const noexcept { return peaks_; }
  const std::vector<double>& power() const noexcept { return power_; } // bins 0..2048

private:
  friend double analyzeSpectralPeaks(SpectralAnalyzer&, const double*, double, int);
  std::vector<double> re_;
  std::vector<double> im_;
  std::vector<double> power_;
  std::vector<double> window_;
  int windowMode_ = -1;
  std::vector<AnalyzedPeak> peaks_;
};

// Band power of a 4096-sample frame; fills the analyzer's peaks (at most 60,
// strongest first) and power spectrum. Mode 0 removes the mean and looks
// from 60 Hz, mode 1 keeps it and looks from 40 Hz; both up to 3500 Hz.
double analyzeSpectralPeaks(SpectralAnalyzer& analyzer, const double* frame, double rate, int mode);

struct FramePitch {
  double pitch = 0.0; // fractional MIDI note
  double power = 0.0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  const void* reference = nullptr;
};

// Appends the pitches of one frame's peaks (strongest first): harmonic
// series picked greedily, merged into one common fundamental when that
// explains 95 % of them.
void extractFramePitches(const std::vector<AnalyzedPeak>& peaks, double bandPower, std::uint64_t first,
                         std::uint64_t second, const void* reference, std::vector<FramePitch>& out);

bool isNearHarmonic(double source, double base, double tolerance);

// The modified Bessel function of order 0 from its power series (at most 39
// terms), for the Kaiser windows of the conversion filters.
double besselI0(double x);

} // namespace sorvane::engine::key_detail
