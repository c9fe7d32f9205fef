#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvane::domain {

// One band slot of the equalizer. Plain value; ranges are enforced by
// SampleEqualizerSettings::validate().
struct SampleEqualizerBand {
  bool enabled = false;
  bool bypass = false;
  std::uint8_t shape = 0;         // 0 to 7: Bell, Low shelf, High shelf, Low cut, High cut, Notch, Band pass, Tilt
  std::uint8_t channel = 0;       // 0 to 4: Stereo, Left, Right, Mid, Side
  std::uint32_t frequency = 1000; // 10 to 30000 Hz
  std::int32_t gain = 0;          // -30000 to 30000 milli-decibels
  std::uint16_t q = 1000;         // 100 to 30000 (Q x 1000)
  std::uint8_t slope = 24;        // 6, 12, 18, 24, 36, 48, 72 or 96 dB per octave
  bool dynamic = false;
  std::int32_t range = -6000;      // -24000 to 24000 milli-decibels
  std::int32_t threshold = -24000; // -90000 to 0 milli-decibels
  std::uint16_t attack = 10;       // 1 to 500 ms
  std::uint16_t release = 150;     // 10 to 5000 ms

  // Bell, shelves and tilt use gain and the dynamic fields; the others ignore them.
  bool hasGainShape() const { return shape == 0 || shape == 1 || shape == 2 || shape == 7; }

  // A dynamic band that can move: of a gain shape, dynamic, with a range.
  bool isDynamicCapable() const { return hasGainShape() && dynamic && range != 0; }

  // Whether the band produces filter sections: enabled, not bypassed, and a
  // cut, notch or band pass, or a gain shape with a non-zero gain or a dynamic
  // range. An unknown shape code never is.
  bool isEffective() const {
    if (!enabled || bypass)
      return false;
    if (shape >= 3 && shape <= 6)
      return true;
    return hasGainShape() && (gain != 0 || (dynamic && range != 0));
  }

  friend bool operator==(const SampleEqualizerBand&, const SampleEqualizerBand&) = default;
};

// The 24-band equalizer of one layer's sound.
struct SampleEqualizerSettings {
  static constexpr std::size_t bandCount = 24;

  std::array<SampleEqualizerBand, bandCount> bands{};
  bool bypass = false;         // bypasses all bands and the output gain
  std::int32_t outputGain = 0; // -24000 to 24000 milli-decibels
  bool autoGain = false;

  // The output gain first, then the bands in slot order; throws
  // std::invalid_argument naming the first failing rule. Booleans are not checked.
  void validate() const;

  // Whether the equalizer changes the sound at all. Auto gain alone does not.
  bool isActive() const;

  // Channels of the equalized sound: a mono input becomes stereo when an
  // effective band works on the left or right channel only.
  std::uint16_t outputChannels(std::uint16_t inputChannels) const;

  // Frames the designed filters ring after the input ends, at most 10 s.
  // Defined with the filter design (sorvane_edit).
  std::uint64_t tailFrames(std::uint32_t sampleRate, std::uint16_t inputChannels) const;

  friend bool operator==(const SampleEqualizerSettings&, const SampleEqualizerSettings&) = default;
};

} // namespace sorvane::domain
