#pragma once

#include "analysis/MusicDetectionWindows.h"
#include "analysis/tempo/DecimatedFrame.h"
#include "decoding/DecodedAudio.h"
#include "platform/Cancellation.h"

#include <cstddef>
#include <span>
#include <vector>

namespace sorvane::engine::tempo_detail {

// Frames of one or two channels: interleaved source samples (any stride) or
// a decimated copy.
class ToneView {
public:
  ToneView(const float* interleaved, std::size_t stride) noexcept : samples_(interleaved), stride_(stride) {}
  explicit ToneView(std::span<const DecimatedFrame> frames) noexcept : frames_(frames.data()) {}

  double at(std::size_t frame, unsigned channel) const noexcept {
    return frames_ != nullptr ? frames_[frame][channel] : samples_[frame * stride_ + channel];
  }

private:
  const float* samples_ = nullptr;
  std::size_t stride_ = 0;
  const DecimatedFrame* frames_ = nullptr;
};

// True when every non-constant channel of the n frames is one or two steady
// sinusoids plus a constant, matched to within 2^-20 of its half range.
// Refuses more than 36 seconds.
bool isSteadyTone(std::size_t n, unsigned channels, double rate, const ToneView& view, platform::CancelFlag cancel);
bool isSteadyToneRange(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);
// The same after a stretch of exact zeros at the start of the range, which
// must be there.
bool isSteadyToneAfterSilence(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel);

// Linear predictions of a normalised channel at a lag, each giving the
// cosines of one or two tone frequencies times the lag, or none. `plain`
// predicts the channel as it is: two tones, else one, a constant counting as
// a tone of frequency 0. Normalising by the middle of the range leaves a
// small constant that the plain two-tone prediction cannot tell from noise
// beside one tone, nor fit beside two; the predictions about the mean take it
// out, for two tones and for one.
struct ToneCosines {
  std::vector<double> plain;
  std::vector<double> twoAboutMean;
  std::vector<double> oneAboutMean;
};
ToneCosines toneCosineSets(std::size_t n, std::size_t lag, std::span<const double> x, platform::CancelFlag cancel);
// The plain prediction alone.
std::vector<double> toneCosines(std::size_t n, std::size_t lag, std::span<const double> x, platform::CancelFlag cancel);
// Gauss-Newton fit of one or two sinusoids plus a constant, then the
// exactness test.
bool fitsSteadyTone(std::size_t n, std::span<const double> x, std::span<const double> frequencies,
                    platform::CancelFlag cancel);
// Gauss-Jordan elimination with partial pivoting on up to 7 unknowns; each
// row holds the coefficients and then the right side.
bool solveLinearSystem(double (&augmented)[7][8], std::size_t unknowns, double (&solution)[7]);

} // namespace sorvane::engine::tempo_detail
