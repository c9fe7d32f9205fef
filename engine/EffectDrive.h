#pragma once

#include <cstdint>

namespace sorvane::engine {

// The sample effects' drive: 4x oversampled tanh saturation (or the Warm
// atan character with its smoothing), mixed with the dry signal. It reads
// its input 64 samples ahead: the caller feeds the first 64 input samples
// (discarding what comes back), then one sample 64 ahead for each output,
// so the stage adds no delay. Real-time safe once built.
class EffectDrive {
public:
  static constexpr int lookahead = 64;

  EffectDrive(std::uint32_t amountPercent, bool warm, double sampleRate);

  // Takes the input 64 samples ahead; returns the output for the sample fed
  // 64 calls earlier.
  double process(double ahead) noexcept;

  double preGain() const noexcept { return preGain_; }
  double postGain() const noexcept { return postGain_; }

private:
  // Interpolation history: 68 samples (65 taps, padded for four-wide sums),
  // stored twice so that every window is contiguous.
  static constexpr int inputRing = 68;
  // Oversampled history: 260 values, decimated from the fourth newest, so
  // the wet path lines up with the 64-sample dry path exactly.
  static constexpr int overRing = 260;

  alignas(32) double phaseTaps_[4][inputRing]{};
  alignas(32) double decimationTaps_[overRing]{};
  alignas(32) double input_[2 * inputRing]{};
  alignas(32) double over_[2 * overRing + 4]{};
  double dry_[lookahead]{};
  int inputPos_ = 0;
  int overPos_ = 0;
  int dryPos_ = 0;

  double mix_ = 0;
  double preGain_ = 1;
  double postGain_ = 1;
  bool warm_ = false;
  double warmCoefficient_ = 0;
  double warmState_ = 0;
};

} // namespace sorvane::engine
