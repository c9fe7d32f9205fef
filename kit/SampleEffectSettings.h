#pragma once

#include <cstdint>

namespace sorvane::domain {

// The effect chain of one layer's sound. Plain value; ranges are enforced by
// validate(), never by the fields themselves.
struct SampleEffectSettings {
  std::uint32_t shiftMilliseconds = 0;     // 0 to 2000
  std::uint16_t reverbPercent = 0;         // 0 to 100
  std::uint16_t delayPercent = 0;          // 0 to 100
  std::uint16_t delayMilliseconds = 250;   // 1 to 2000
  std::uint16_t delayFeedbackPercent = 35; // 0 to 85
  std::uint16_t echoPercent = 0;           // 0 to 100
  std::uint16_t echoMilliseconds = 375;    // 1 to 2000
  std::uint16_t echoFeedbackPercent = 45;  // 0 to 85
  std::uint16_t lowPassHertz = 20000;      // 20 to 20000
  std::uint16_t drivePercent = 0;          // 0 to 100; 0 bypasses drive
  bool warmDrive = false;
  std::uint16_t echoTonePercent = 50; // 0 to 100
  bool bypassed = false;              // all effects and the output gain
  bool reverbBypassed = false;
  bool lowPassBypassed = false;
  bool driveBypassed = false;
  bool delayBypassed = false;
  bool echoBypassed = false;
  std::uint16_t reverbDecayMilliseconds = 1500; // 100 to 10000
  std::uint16_t reverbPreDelayMilliseconds = 0; // 0 to 250
  std::uint16_t reverbTonePercent = 50;         // 0 to 100
  std::int32_t outputGain = 0;                  // -24000 to 12000 milli-decibels
  bool delaySync = false;
  bool echoSync = false;
  std::uint8_t delayDivision = 3; // 0 to 5
  std::uint8_t echoDivision = 3;  // 0 to 5
  std::uint8_t delayFeel = 0;     // 0 to 2
  std::uint8_t echoFeel = 1;      // 0 to 2
  bool extendedTails = false;
  std::uint16_t lowPassResonancePercent = 0; // 0 to 100
  std::uint8_t lowPassSlope = 0;             // 0 = 12 dB/oct, 1 = 24 dB/oct
  bool delayPingPong = false;

  // Throws std::invalid_argument "Sample effects contain a value outside the
  // supported range" when any numeric field is out of range.
  void validate() const;

  // Whether the record changes the sound at all: a start shift always does;
  // otherwise an unbypassed section with an amount, or an output trim.
  bool isActive() const;

  // Frames the effects may add after the input at that rate, for settings
  // as played (effectiveEffectSettings). Defined with the effect DSP
  // (sorvane_engine).
  std::uint64_t tailFrames(std::uint32_t sampleRate) const;

  friend bool operator==(const SampleEffectSettings&, const SampleEffectSettings&) = default;
};

} // namespace sorvane::domain
