#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvane::engine {

// The sample effects' drive: 4x oversampled tanh saturation (or the Warm
// atan character with its smoothing), mixed with the dry signal. It reads
// its input 64 samples ahead: the caller feeds the first 64 input samples
// (discarding what comes back), then one sample 64 ahead for each output,
// so the stage adds no delay. Works a block at a time; real-time safe once
// built.
class EffectDrive {
public:
  static constexpr int lookahead = 64;
  static constexpr std::size_t maxBlock = 256;

  EffectDrive(std::uint32_t amountPercent, bool warm, double sampleRate);

  // Takes `count` (at most maxBlock) input samples, each 64 ahead of the
  // output it belongs to, and writes `count` outputs.
  void process(const double* ahead, double* out, std::size_t count) noexcept;

  double preGain() const noexcept { return preGain_; }
  double postGain() const noexcept { return postGain_; }

private:
  // History kept in front of each block: the interpolator reaches 64 input
  // samples back, the decimator 65 oversampled frames of 4.
  static constexpr std::size_t inputHistory = 64;
  static constexpr std::size_t phaseHistory = 65;
  // Blocks are worked in tiles of 32; the padding absorbs the last tile.
  static constexpr std::size_t padding = 32;

  double input_[inputHistory + maxBlock + padding]{};
  double phase_[4][phaseHistory + maxBlock + padding]{};
  double wet_[maxBlock + padding]{};

  double mix_ = 0;
  double preGain_ = 1;
  double postGain_ = 1;
  bool warm_ = false;
  double warmCoefficient_ = 0;
  double warmState_ = 0;
};

// tanh to within a few units in the last place, from plain arithmetic, so
// that every machine gives the same bits; the echo's saturation uses it too.
double driveTanh(double x) noexcept;

} // namespace sorvane::engine
