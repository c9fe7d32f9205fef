#pragma once

#include "edit/EqualizerResponseEvaluation.h"

#include <cstddef>
#include <cstdint>

namespace sorvane::engine {

// A snapshot of a settings record's designed filters at one rate: answers how
// many decibels the curve has at a frequency, in total and per band.
class EqualizerResponse {
public:
  // `amount` 0 gives the static curve, 1 every dynamic band at its full range.
  // `channels` is the channel mode: 1 mono, anything else stereo.
  EqualizerResponse(const domain::SampleEqualizerSettings& settings, double sampleRate, double amount,
                    std::uint16_t channels);

  // Total response in dB for the view, output and auto gain included.
  double responseDb(double frequency, int view) const;

  // The same total; perSlot (24 entries) receives each band's own response in dB.
  double responseDbWithBands(double frequency, double* perSlot, int view) const;

  // One band's own response in dB, without routing or output gain.
  double bandResponseDb(std::size_t slot, double frequency) const;

  // Frequencies where the curve needs extra points (band frequencies and the
  // neighbourhoods of sharp resonances); returns how many were written.
  std::size_t featureFrequencies(double* out, std::size_t capacity) const;

  // Redesigns the dynamic bands at the given per-slot amounts (24 entries).
  void applyDynamicAmounts(const float* amounts);

  const BandCascades& cascades() const { return cascades_; }
  const domain::SampleEqualizerSettings& settings() const { return settings_; }
  double sampleRate() const { return sampleRate_; }
  double gainDb() const { return gainDb_; }
  std::uint16_t channels() const { return channels_; }
  bool bypass() const { return bypass_; }

private:
  BandCascades cascades_{};
  domain::SampleEqualizerSettings settings_;
  double sampleRate_ = 48000.0;
  double gainDb_ = 0.0;
  std::uint16_t channels_ = 2;
  bool bypass_ = false;
};

} // namespace sorvane::engine
