#pragma once

#include "decoding/DecodedAudio.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::engine {

struct SpectrumPeak {
  float frequency = 0.0f; // Hz
  float level = -120.0f;  // dB
  float prominence = 0.0f;
};

// The spectrum of a decoded sound for the equalizer editor and Match EQ:
// an 8192-point transform, averaged over up to 8 windows spread over the
// range (static mode) or taken at a play position with rise and fall
// ballistics (live mode), shown as 384 points from 20 Hz to 20 kHz with up
// to 16 peaks. A full-scale sine reads 0 dB.
//
// Message thread only. Every table and buffer lives inside the object
// (about 420 KB: keep it on the heap); update never allocates and runs at
// most one transform.
class SpectrumAnalyzer {
public:
  static constexpr std::size_t fftSize = 8192;
  static constexpr std::size_t binCount = fftSize / 2 + 1;
  static constexpr std::size_t displayPointCount = 384;
  static constexpr std::size_t maxPeaks = 16;
  static constexpr std::uint64_t maxSegments = 8;

  struct DisplayPoint {
    float frequency = 0.0f;
    float level = -120.0f;
  };

  SpectrumAnalyzer();

  // `end` 0 (or past the sound) means the end of the sound. Resets the
  // averaging unless nothing changed.
  void setSource(std::shared_ptr<const DecodedAudio> sound, std::uint64_t startFrame, std::uint64_t endFrame,
                 bool reversed);

  // 0 Stereo, 1 Left, 2 Right, 3 Mid, 4 Side; other codes mean Stereo.
  void setChannelView(unsigned code);
  // 0 Fast, 1 Medium, 2 Slow; other codes mean Medium. Only the ballistics use it.
  void setSpeed(unsigned code);

  // With a position: one live window there (at most one per 15 ms, none
  // without movement). Without: the next static window, or the static
  // average again after live updates. A negative or non-finite time means
  // now. Returns whether the display changed.
  bool update(std::optional<std::uint64_t> position, double timeSeconds);

  // The closest peak within `maxOctaves` of `frequency`; on a tie the later.
  std::optional<SpectrumPeak> nearestPeak(double frequency, double maxOctaves) const;

  // Half the sound's rate, 0 without a sound.
  float nyquist() const;

  const std::array<DisplayPoint, displayPointCount>& display() const { return display_; }
  const std::array<SpectrumPeak, maxPeaks>& peaks() const { return peaks_; }
  std::size_t peakCount() const { return static_cast<std::size_t>(peakCount_); }
  float peakDb() const { return peakDb_; }
  float rmsDb() const { return rmsDb_; }
  bool hasVisibleContent() const { return hasVisibleContent_; }
  bool live() const { return live_; }
  std::uint8_t channelView() const { return channelView_; }
  std::uint8_t speed() const { return speed_; }
  std::uint64_t averagedSegments() const { return averagedSegments_; }
  std::uint64_t segmentCount() const { return segmentCount_; }
  std::uint64_t windowLength() const { return windowLength_; }
  // The first frame of the window analysed last.
  std::uint64_t lastWindowStart() const { return lastWindowStart_; }
  // Power of bins 0 to 4096 as shown (full-scale sine 1.0).
  const std::array<double, binCount>& smoothed() const { return smoothed_; }

private:
  void reconfigure();
  void analyzeSegment(std::uint64_t position);
  void transform();
  void updateDisplay();
  void findPeaks();

  std::shared_ptr<const DecodedAudio> source_;
  std::uint8_t channelView_ = 0;
  std::uint8_t speed_ = 1;
  std::uint64_t startFrame_ = 0;
  std::uint64_t endFrame_ = 0;
  bool reversed_ = false;
  bool live_ = false;
  bool hasVisibleContent_ = false;
  std::optional<std::uint64_t> lastPosition_;
  double lastTime_ = 0.0;
  std::uint64_t averagedSegments_ = 0;
  std::uint64_t segmentCount_ = 0;
  std::uint64_t windowLength_ = 0;
  std::uint64_t peakCount_ = 0;
  std::uint64_t lastWindowStart_ = 0;
  double powerScale_ = 0.0;
  float peakDb_ = -120.0f;
  float rmsDb_ = -120.0f;
  std::array<std::uint16_t, fftSize> bitReverse_{};
  std::array<std::complex<double>, fftSize / 2> twiddles_{};
  std::array<std::complex<double>, fftSize> fftBuffer_{};
  std::array<double, fftSize> window_{};
  std::array<double, binCount> current_{};
  std::array<double, binCount> average_{};
  std::array<double, binCount> smoothed_{};
  std::array<DisplayPoint, displayPointCount> display_{};
  std::array<SpectrumPeak, maxPeaks> peaks_{};
};

} // namespace sorvane::engine
