/*
 * Turns typed knob text into a number in the knob's own unit. parseParameterText trims the text,
 * sends note names to noteFrequency when the unit is Hz, and otherwise strips one suffix, reads
 * the rest as a number and applies the suffix's multiplier.
 */
#include "edit/view/EqualizerParameterText.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace sorvane::prototype {
namespace {

// The first character must be A to G, since it indexes the table unchecked; parseParameterText
// ensures that.
std::optional<double> noteFrequency(const juce::String& text) {
  static const int semitones[] = {9, 11, 0, 2, 4, 5, 7}; // A to G
  const auto letter = text[0];
  int semitone = semitones[letter - 'A'];
  int index = 1;
  if (text[1] == '#') {
    // A sharp or flat may leave 0 to 11 and so reach the neighbouring octave: Cb4 counts as -1 and
    // equals B3.
    semitone += 1;
    index = 2;
  } else if (text[1] == 'b') {
    semitone -= 1;
    index = 2;
  }
  const auto rest = text.substring(index);
  int position = 0;
  bool negative = false;
  if (rest[0] == '-') {
    negative = true;
    position = 1;
  }
  if (position >= rest.length())
    return std::nullopt;
  long long octave = 0;
  for (; position < rest.length(); ++position) {
    const auto c = rest[position];
    if (c < '0' || c > '9')
      return std::nullopt;
    octave = octave * 10 + (c - '0');
    // Stopping here keeps a long run of digits from overflowing the octave.
    if (octave > 1000)
      return std::nullopt;
  }
  if (negative)
    octave = -octave;
  if (octave < -2 || octave > 12)
    return std::nullopt;
  // C0 is semitone 0 and A4 is 57: 4 * 12 + 9 - 57 = 0, which gives 440 Hz.
  return 440.0 * std::pow(2.0, (static_cast<double>(octave) * 12.0 + semitone - 57.0) / 12.0);
}

} // namespace

std::optional<double> parseParameterText(const juce::String& typed, const juce::String& suffix) {
  if (typed.length() > 64)
    return std::nullopt;
  auto text = typed.trim();
  if (text.isEmpty())
    return std::nullopt;
  const auto unit = suffix.trim();
  const bool hertz = unit == "Hz";
  if (hertz && text[0] >= 'A' && text[0] <= 'G')
    return noteFrequency(text);

  double multiplier = 1.0;
  // Longer suffixes are tried first; with Hz first, "1khz" would leave "1k" and be refused.
  if (hertz && text.endsWithIgnoreCase("khz")) {
    text = text.dropLastCharacters(3);
    multiplier = 1000.0;
  } else if (hertz && text.endsWithIgnoreCase("k")) {
    text = text.dropLastCharacters(1);
    multiplier = 1000.0;
  } else if (unit.isNotEmpty() && text.endsWithIgnoreCase(unit)) {
    text = text.dropLastCharacters(unit.length());
  } else if (unit == "ms" && text.endsWithIgnoreCase("s")) {
    text = text.dropLastCharacters(1);
    multiplier = 1000.0;
  }
  text = text.trim();
  if (text.isEmpty() || !text.containsOnly("0123456789eE.+-"))
    return std::nullopt;
  std::istringstream stream(text.toStdString());
  // The classic locale keeps the point as decimal separator whatever the system's language.
  stream.imbue(std::locale::classic());
  double value = 0.0;
  stream >> value;
  // Characters left after the number, as in "1-2", make the whole text invalid.
  if (stream.fail() || !stream.eof())
    return std::nullopt;
  const double result = value * multiplier;
  if (!std::isfinite(result))
    return std::nullopt;
  return result;
}

} // namespace sorvane::prototype
