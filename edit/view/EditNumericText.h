#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvane::prototype {

// The nine numeric parameters of the Edit page; the index names a parameter's
// caption, knob and field, and is the edit source of its changes.
enum NumericField : int {
  TrimStart = 0,
  TrimEnd = 1,
  FadeIn = 2,
  FadeOut = 3,
  Gain = 4,
  Stretch = 5,
  Pitch = 6,
  FinePitch = 7,
  StartShift = 8,
};

inline constexpr int numericFieldCount = 9;

// Unit of the trim and fade fields.
enum TrimUnit : int { Milliseconds = 0, Seconds = 1, Frames = 2 };

// The text of the unit in messages and titles: "ms", "s" or "frames".
juce::String trimUnitName(int unit);

// These are pure and run on any thread.

// A decimal number in the classic C locale, the whole text read; white space
// at the ends is ignored; a leading "+" fails (callers strip one first).
bool parseDecimalText(const juce::String& text, double& value);

// A trim or fade text in `unit` as source frames: whole frames, or a
// non-negative time at `rate` rounded half away from zero. Empty on failure.
std::optional<std::uint64_t> parseTrimText(const juce::String& text, std::uint32_t rate, int unit);

// The exact text of a frame position (every frame its own text) and the
// short text shown while the field is not being edited. Empty for rate 0.
juce::String formatTrimExact(std::uint64_t frames, std::uint32_t rate, int unit);
juce::String formatTrimDisplay(std::uint64_t frames, std::uint32_t rate, int unit);

// Trailing zeros after a point and then the point dropped; "-0" is "0".
juce::String trimNumberText(juce::String text);

// `value` with exactly `decimals` decimals, halves rounded away from zero.
juce::String fixedDecimalText(long double value, int decimals);

} // namespace sorvane::prototype
