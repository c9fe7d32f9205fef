#pragma once

#include "kit/SampleEffectSettings.h"
#include "kit/SampleEqualizerSettings.h"

#include <cstdint>
#include <optional>

namespace sorvane::domain {

class SampleSource;

enum class StretchEngine : std::uint8_t { Signalsmith = 0, Orlith = 1 };

enum class SampleReplacementEditPolicy : std::uint8_t { keepEdit = 0, resetEdit = 1 };

// How one layer plays its sample: trim, fades, gain, pitch, Time, engine,
// effects and equalizer. The default constructor gives the default edit.
struct SampleEditSettings {
  std::uint64_t trimStart = 0;          // source frames
  std::optional<std::uint64_t> trimEnd; // source frames; absent means the end of the source
  std::uint64_t fadeIn = 0;             // rendered frames
  std::uint64_t fadeOut = 0;            // rendered frames
  std::int32_t gain = 0;                // -96000 to 24000 milli-decibels
  bool reverse = false;
  std::int32_t pitchCents = 0; // -2499 to 2499
  bool normalized = false;     // the gain came from peak normalization of this sample
  SampleEffectSettings effects;
  std::uint16_t timePermille = 1000; // 67 to 15000 of the trimmed duration
  SampleEqualizerSettings equalizer;
  StretchEngine engine = StretchEngine::Orlith;

  SampleEditSettings() = default;

  // Validating construction from a complete set of raw values; throws
  // std::invalid_argument with the first rule that fails.
  SampleEditSettings(std::uint64_t trimStart, std::optional<std::uint64_t> trimEnd, std::uint64_t fadeIn,
                     std::uint64_t fadeOut, std::int32_t gain, bool reverse, std::int32_t pitchCents, bool normalized,
                     const SampleEffectSettings& effects, std::uint16_t timePermille,
                     const SampleEqualizerSettings& equalizer, std::uint8_t engine);

  // The checks of the validating construction, on the fields as they stand.
  void validate() const;

  // Checks the edit against a source of that many frames; fades are checked
  // against the rendered length.
  void validateForSource(std::uint64_t sourceFrames) const;
  // The stored trim end, or the source length when none is stored.
  std::uint64_t effectiveTrimEnd(std::uint64_t sourceFrames) const;
  // Frames the trimmed, stretched sound lasts.
  std::uint64_t renderedFrameCount(std::uint64_t sourceFrames) const;

  // The edit a layer receives when its sample is replaced by `source`; refuses
  // an edit that does not fit the new source.
  static SampleEditSettings forReplacement(const SampleEditSettings& current, const SampleSource& source,
                                           SampleReplacementEditPolicy policy);

  friend bool operator==(const SampleEditSettings&, const SampleEditSettings&) = default;
};

// frames x permille / 1000, rounded half up, never less than 1; throws
// std::length_error when the result would not fit in 64 bits.
std::uint64_t stretchedFrameCount(std::uint64_t frames, std::uint16_t timePermille);

} // namespace sorvane::domain
