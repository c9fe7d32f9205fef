#include "engine/EffectDrive.h"

#include "engine/OversamplingKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sorvane::engine {
namespace {

typedef double Lanes __attribute__((vector_size(32)));

// Four running sums, lane l taking terms l, l + 4, ...; the lanes are added
// pairwise at the end. `count` is a multiple of 4.
inline double dot(const double* a, const double* b, int count) noexcept {
  Lanes sum = {0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < count; i += 4) {
    Lanes x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    sum += x * y;
  }
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

} // namespace

EffectDrive::EffectDrive(std::uint32_t amountPercent, bool warm, double sampleRate) {
  const auto& h = oversamplingKernel();
  for (int m = 0; m < 4; ++m)
    for (int j = 0; m + 4 * j <= 256; ++j)
      phaseTaps_[m][j] = h[m + 4 * j];
  std::copy(h.begin(), h.end(), decimationTaps_);

  const double amount = amountPercent / 100.0;
  mix_ = amount;
  preGain_ = std::pow(16.0, amount);
  warm_ = warm;
  if (warm) {
    postGain_ = 1.0 / std::atan(preGain_);
    const double corner = std::min(0.42 * sampleRate, 18000.0 - 100.0 * amountPercent);
    warmCoefficient_ = 1.0 - std::exp(-2.0 * std::numbers::pi * corner / (4.0 * sampleRate));
  } else {
    // Keep the RMS of a -12 dBFS sine.
    double dryPower = 0.0, shapedPower = 0.0;
    for (int i = 0; i < 128; ++i) {
      const double s = 0.25 * std::sin(2.0 * std::numbers::pi * i / 128.0);
      const double t = std::tanh(preGain_ * s);
      dryPower += s * s;
      shapedPower += t * t;
    }
    postGain_ = std::sqrt(dryPower / shapedPower);
  }
}

double EffectDrive::process(double ahead) noexcept {
  inputPos_ = inputPos_ == 0 ? inputRing - 1 : inputPos_ - 1;
  input_[inputPos_] = ahead;
  input_[inputPos_ + inputRing] = ahead;
  const double* history = input_ + inputPos_;

  overPos_ = overPos_ == 0 ? overRing - 4 : overPos_ - 4;
  for (int m = 0; m < 4; ++m) {
    const double x = 4.0 * dot(history, phaseTaps_[m], inputRing) * preGain_;
    double y;
    if (warm_) {
      y = std::atan(x) * postGain_;
      warmState_ = (y - warmState_) * warmCoefficient_ + warmState_;
      y = warmState_;
    } else {
      y = std::tanh(x) * postGain_;
    }
    // Newest first: phase 3 lands at the lowest index.
    over_[overPos_ + 3 - m] = y;
    over_[overPos_ + 3 - m + overRing] = y;
  }
  const double wet = dot(over_ + overPos_ + 3, decimationTaps_, overRing);

  const double dry = dry_[dryPos_];
  dry_[dryPos_] = ahead;
  dryPos_ = dryPos_ + 1 == lookahead ? 0 : dryPos_ + 1;
  return (1.0 - mix_) * dry + mix_ * wet;
}

} // namespace sorvane::engine
