#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvane::engine {

// The saturation stage behind the master level (the Warm switch). Each
// channel is soft-clipped by f(x) = x + x³/2 − x⁵/2 (±1 beyond ±1) averaged
// over the step from the previous sample (first-order antiderivative
// anti-aliasing), plus a small even-order term whose running level is taken
// out through a 10 Hz smoother. Switching crossfades over 8 ms. Plain
// arithmetic on doubles: no allocation, no locks, safe on the audio thread.
class WarmClipper {
public:
  // Smoothed warm term t and smoothed spread m of one channel.
  struct FilterState {
    double warm = 0.0;
    double spread = 0.0;
  };

  WarmClipper() { prepare(48000.0, false); }

  // Sets the rate (clamped to [1, 768000]; 48000 when unknown, i.e. not a
  // positive finite number), sets the mix straight to the switch's position
  // without a ramp and clears the history.
  void prepare(double sampleRate, bool on);

  // Clears the previous inputs and both filter states (a master level of
  // exactly 0, a silence change of the engine).
  void clearHistory();

  // One stereo frame of the audio callback, after the master level.
  void processFrame(float& left, float& right, bool on);

  // A block in place; `right` null or equal to `left` means mono, and a null
  // `left` with a right channel processes only the right.
  void process(float* left, float* right, std::size_t frames, bool on);

  // One channel, one sample: `previous` and `state` are that channel's history.
  void processSample(float& sample, double& previous, FilterState& state) const;

  // The clipped value of the step from `previous` to `current`.
  double clipAntialiased(double current, double previous, FilterState& state) const;

  // The stateless part of one step: the mean c, the spread h and the warm
  // term o (a step from 0 to 0 is silent and resets the smoothing).
  struct StepTerms {
    double c;
    double h;
    double o;
    bool silent;
  };

  // No history and no ramp: silence in gives silence out and changes
  // nothing.
  bool quiet() const {
    return previousLeft_ == 0.0 && previousRight_ == 0.0 && stateLeft_.warm == 0.0 && stateLeft_.spread == 0.0 &&
           stateRight_.warm == 0.0 && stateRight_.spread == 0.0 && rampRemaining_ == 0;
  }

  double mix() const { return mix_; }
  double smoothing() const { return smoothing_; }
  std::uint64_t rampLength() const { return rampLength_; }

private:
  static constexpr std::size_t chunkFrames = 64;

  static StepTerms stepTerms(double current, double previous);
  double finish(const StepTerms& terms, FilterState& state) const;
  void setTarget(bool on);
  void advanceRamp();
  void process(float* left, float* right, std::size_t frames);
  template <bool stereo, bool resets>
  void engagedChunk(float* left, float* right, std::size_t frames, const double* x, const double* c, const double* h,
                    const double* o, const std::uint64_t* silent);

  double previousLeft_ = 0.0;
  double previousRight_ = 0.0;
  FilterState stateLeft_;
  FilterState stateRight_;
  double smoothing_ = 0.0; // k of the 10 Hz one-pole
  double mix_ = 0.0;
  double mixTarget_ = 0.0;
  double mixStep_ = 0.0;
  std::uint64_t rampLength_ = 1;
  std::uint64_t rampRemaining_ = 0;
};

} // namespace sorvane::engine
