#pragma once

#include "analysis/MusicDetectionWindows.h"

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvane::engine {

struct KeyDetectionTrace;

// Where the frames of one classification come from, for the trace.
struct KeyFrameTraceContext {
  KeyDetectionTrace* trace = nullptr;
  std::int32_t pass = 0;
  std::uint64_t window = 0;
  double windowStartSeconds = 0.0;
  double windowEndSeconds = 0.0;
  // Receives, per appended observation, the index of its trace record.
  std::vector<std::size_t>* observationIndices = nullptr;
};

// Per-frame arrays of the profile analysis: six 6-second segments of at most
// 71 frames (hop 1024 at 12000 Hz or below).
inline constexpr std::size_t keyFrameSlots = 426;
inline constexpr std::uint64_t keySegmentFrames = 71;

struct SpectralPeak {
  double frequency = 0.0;
  double amplitude = 0.0;     // sqrt of the power of the peak bin and its two neighbours
  double concentration = 0.0; // that power over the power of the nine bins around it
};

struct PitchObservation {
  double midi = 0.0;
  double power = 0.0;
  std::uint64_t segment = 0;
  std::uint64_t frame = 0; // frame slot
  double supportedPower = 0.0;
};

struct NarrowbandTone {
  double midi = 0.0;
  double power = 0.0;
  std::uint64_t frame = 0;
  std::uint64_t channel = 0;
};

struct NarrowbandTones {
  std::vector<NarrowbandTone> dominant;  // at most one per frame and channel
  std::vector<NarrowbandTone> secondary; // further concentrated pitches
  double totalPower = 0.0;
};

// The spectra of one window and channel, kept by the first profile pass so
// the second need not decimate and transform again.
struct SpectrumCache {
  struct Frame {
    double bandPower = 0.0; // counted from the 160 Hz bin
    std::array<SpectralPeak, 60> peaks{};
    std::uint32_t peakCount = 0;
  };
  std::uint64_t sampleCount = 0;
  std::vector<Frame> frames;
  bool complete = false;
};

inline double midiOf(double frequency) {
  return 69.0 + 12.0 * std::log2(frequency / 440.0);
}

// The anti-alias filter for decimation by D: one tap of 1 for D = 1, else a
// Blackman-windowed sinc of 16 D + 1 taps with cut-off 0.42 / D, summing to 1.
std::vector<double> designDecimationFilter(std::uint32_t factor);

// Resizes `out` to ceil(window length / D) and fills it from one channel of
// the window, repeating the edge samples beyond it. False when cancelled.
bool decimateChannel(const DecodedAudio& audio, DetectionRange window, unsigned channel, std::uint32_t factor,
                     const std::vector<double>& taps, std::vector<double>& out, const std::atomic<bool>* cancel);

// Unscaled forward transform in place; the length is any power of two.
// Lengths up to 16384 run on the process's one FFT plan.
void forwardFft(std::vector<std::complex<double>>& data);
void forwardFft(double* re, double* im, std::size_t size);

// The fundamental of one harmonic series that holds more than `share` of the
// power of the peaks at or above 6 % of `referenceAmplitude`, if any. Its
// candidates come from the first eight peaks of the list as given.
std::optional<double> fitSingleSeries(const std::vector<SpectralPeak>& peaks, double referenceAmplitude, double share);
bool isHarmonicallySupported(const SpectralPeak& peak, const std::vector<SpectralPeak>& peaks);
double seriesPower(const std::vector<SpectralPeak>& peaks, double limit);

// Turns one decimated window and channel into pitch observations (frames of
// 4096 samples, hop 1024, 60..3500 Hz). `floorHz` is 60 in the first
// profile pass and 160 in the second; `tones` is given in the first pass only.
// False when cancelled; what was appended before stays. With a trace
// context each frame appends a KeyTraceFrame.
bool classifyHarmonicSeries(const std::vector<double>& samples, double rate, std::uint64_t firstSegment,
                            std::vector<PitchObservation>& observations, double floorHz, double& totalPower,
                            std::array<double, keyFrameSlots>& framePower, NarrowbandTones* tones,
                            std::uint64_t channel, const std::atomic<bool>* cancel, SpectrumCache* cache,
                            const KeyFrameTraceContext* trace = nullptr);

} // namespace sorvane::engine
