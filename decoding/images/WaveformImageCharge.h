#pragma once

#include "decoding/WaveformImageBudget.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace sorvane::prototype {

// Carries one budget reservation inside the image it pays for: stored in the
// image's own properties, so the bytes stay charged exactly as long as the
// pixel data lives, whoever holds a copy of the image, and go back to the
// budget when the last copy goes.
class WaveformImageCharge : public juce::ReferenceCountedObject {
public:
  // The property names of waveform rasters and of equalizer curve images.
  static constexpr const char* waveformProperty = "sorvaneWaveformReservation";
  static constexpr const char* equalizerProperty = "sorvaneEqualizerReservation";

  explicit WaveformImageCharge(std::shared_ptr<WaveformImageBudget::Reservation> reservation)
      : reservation_(std::move(reservation)) {}

  const std::shared_ptr<WaveformImageBudget::Reservation>& reservation() const noexcept { return reservation_; }

  // Stores the reservation in `image` under `property`; false (and the image
  // left alone) when the image cannot be charged or there is no reservation.
  static bool attach(juce::Image& image, const juce::Identifier& property,
                     std::shared_ptr<WaveformImageBudget::Reservation> reservation);

  // The reservation `image` carries under `property`, or empty.
  static std::shared_ptr<WaveformImageBudget::Reservation> find(const juce::Image& image,
                                                                const juce::Identifier& property);

private:
  std::shared_ptr<WaveformImageBudget::Reservation> reservation_;
};

} // namespace sorvane::prototype
