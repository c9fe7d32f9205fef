#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/KeySpectralPrimitives.h"

#include <array>
#include <atomic>
#include <vector>

namespace sorvane::engine::key_detail {

using PitchClassProfile = std::array<double, 12>;

struct WhitenedFrames {
  std::vector<PitchClassProfile> frames; // windows, then channels, then time
  bool completed = false;
};

struct WhitenedProfile {
  PitchClassProfile total{};
  bool completed = false;
};

// The same notes raised and lowered by a fifth of a semitone.
struct TuningShiftedProfiles {
  PitchClassProfile sharp{};
  PitchClassProfile flat{};
};

// One frame's profile: each peak counts by its level against the strongest
// peak within a few semitones, falling tenfold in power every 2000 Hz.
// Removes the peaks below `lowCutHz` (when above 0) from the list.
PitchClassProfile whitenPeakProfile(std::vector<AnalyzedPeak>& peaks, double tuningOffset,
                                    TuningShiftedProfiles* shifted, double lowCutHz);

// Sum of the frame profiles over the windows at the native rate (decimated
// by 2 or 4 at 88.2 kHz and above); `frames` receives them when given.
WhitenedProfile accumulateWhitenedProfile(const DecodedAudio& audio, const DetectionWindows& windows,
                                          const std::atomic<bool>* cancel, ChannelLayout layout, double tuningOffset,
                                          TuningShiftedProfiles* shifted, std::vector<PitchClassProfile>* frames,
                                          double lowCutHz);

// The frame profiles; with `convertLowRates`, a source below 44100 Hz is
// analysed in 44100 Hz frames through the conversion reader.
WhitenedFrames collectWhitenedFrames(const DecodedAudio& audio, const DetectionWindows& windows,
                                     const std::atomic<bool>* cancel, ChannelLayout layout, bool convertLowRates,
                                     double lowCutHz);

// Brings one channel of a window of a source below 44100 Hz to 44100 Hz with
// a Kaiser-windowed sinc of 2 K + 1 taps, K = 10 max(L, M).
class RateConversionReader {
public:
  RateConversionReader(const DecodedAudio& audio, DetectionRange window, unsigned channel,
                       const std::atomic<bool>* cancel);

  bool ready() const noexcept { return ready_; }
  std::uint64_t up() const noexcept { return up_; }
  std::uint64_t down() const noexcept { return down_; }
  std::size_t taps() const noexcept { return kernel_.size(); }
  std::uint64_t outputCount() const noexcept;
  double sample(std::uint64_t n) const noexcept;

private:
  const DecodedAudio& audio_;
  DetectionRange window_;
  unsigned channel_;
  std::uint64_t up_ = 1;
  std::uint64_t down_ = 1;
  std::int64_t half_ = 0;
  std::vector<float> kernel_;
  bool ready_ = false;
};

} // namespace sorvane::engine::key_detail
