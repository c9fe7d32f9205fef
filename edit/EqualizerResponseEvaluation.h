#pragma once

#include "edit/EqualizerFilterDesign.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvane::engine {

struct ComplexValue {
  double re = 0.0;
  double im = 0.0;
};

using BandCascades = std::array<BandCascade, domain::SampleEqualizerSettings::bandCount>;

// Response views: which output the power refers to.
enum EqualizerView : int {
  viewAverage = 0,
  viewLeft = 1,
  viewRight = 2,
  viewMid = 3,
  viewSide = 4,
};

// Complex response of one cascade at z1 = e^-jw, z2 = e^-2jw.
ComplexValue cascadeResponse(const BandCascade& cascade, ComplexValue z1, ComplexValue z2);

// Linear power gain of all bands at one frequency for the view, with the
// bands' channel routing. channelMode 1 is a mono source, anything else stereo.
// When perSlot is given, its first perSlotCount entries receive each slot's
// own response in dB (0 for a slot without sections).
double combinedPowerResponse(const BandCascades& cascades, double frequency, double sampleRate, int view,
                             std::uint16_t channelMode, double* perSlot = nullptr, std::size_t perSlotCount = 0);

// Correction in dB (-18 to +18) that brings the mean power over log frequency
// from 20 Hz to 20 kHz to 0 dB.
double averagePowerGainDb(const BandCascades& cascades, double sampleRate, std::uint16_t channelMode);

// The auto gain of a settings record's static curve; 0 unless auto gain is on
// and the equalizer is not bypassed.
double equalizerAutoGainDb(const domain::SampleEqualizerSettings& settings, double sampleRate,
                           std::uint16_t channelMode);

// All 24 slots designed at one dynamic amount.
BandCascades designAllBands(const domain::SampleEqualizerSettings& settings, double sampleRate, double amount);

} // namespace sorvane::engine
