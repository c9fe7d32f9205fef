/*
 * Turns the text of the numeric fields into numbers and back. Parsing trims the text, admits only
 * listed characters and then has one shared reader accept or refuse the whole of it; formatting
 * rounds to a fixed count of decimals and mostly strips the needless zeros afterwards. Frames are
 * the common measure: times are multiplied by the sample rate on the way in and divided by it on
 * the way out.
 */
#include "edit/view/EditNumericText.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

namespace sorvane::prototype {

namespace {

bool onlyCharacters(const juce::String& text, const char* allowed) {
  return text.containsOnly(allowed);
}

// The whole text as a double, classic locale, finite.
bool readWholeDouble(const juce::String& text, double& value) {
  std::istringstream stream(text.toStdString());
  stream.imbue(std::locale::classic());
  double read = 0.0;
  stream >> read;
  if (stream.fail())
    return false;
  // Text such as "1.2.3" has only allowed characters, but reading stops after 1.2; the ".3" left
  // over makes it fail here.
  if (stream.peek() != std::char_traits<char>::eof())
    return false;
  if (!std::isfinite(read))
    return false;
  value = read;
  return true;
}

int millisecondDecimals(std::uint32_t rate) {
  // One decimal more than a frame needs, so a step of the text is at most a tenth of a frame and
  // neighbouring frames never share a text. 44100 gives ceil(1.64) + 1 = 3, 192000 gives
  // ceil(2.28) + 1 = 4. The rate must not be 0.
  return std::max(3, static_cast<int>(std::ceil(std::log10(rate / 1000.0))) + 1);
}

int secondDecimals(std::uint32_t rate) {
  // The same margin in seconds: 44100 gives 6 decimals, 192000 gives 7.
  return std::max(6, static_cast<int>(std::ceil(std::log10(static_cast<double>(rate)))) + 1);
}

} // namespace

juce::String trimUnitName(int unit) {
  switch (unit) {
  case Milliseconds:
    return "ms";
  case Seconds:
    return "s";
  default:
    return "frames";
  }
}

bool parseDecimalText(const juce::String& text, double& value) {
  const auto trimmed = text.trim();
  // The plus sign has to stay in the allowed characters for exponents such as "1e+3", so a leading
  // one is refused here.
  if (trimmed.isEmpty() || trimmed.startsWithChar('+'))
    return false;
  if (!onlyCharacters(trimmed, "0123456789eE.-+"))
    return false;
  return readWholeDouble(trimmed, value);
}

std::optional<std::uint64_t> parseTrimText(const juce::String& text, std::uint32_t rate, int unit) {
  const auto trimmed = text.trim();
  if (trimmed.isEmpty())
    return std::nullopt;
  if (unit == Frames) {
    if (!onlyCharacters(trimmed, "0123456789"))
      return std::nullopt;
    std::uint64_t frames = 0;
    for (const auto character : trimmed) {
      const auto digit = static_cast<std::uint64_t>(character - '0');
      // Tested before multiplying, since unsigned overflow would wrap silently.
      // 18446744073709551615 still passes; a last digit of 6 fails.
      if (frames > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        return std::nullopt;
      frames = frames * 10 + digit;
    }
    return frames;
  }
  // Neither a minus sign nor an exponent is admitted, which keeps the value non-negative for the
  // rounding below.
  if (rate == 0 || !onlyCharacters(trimmed, "0123456789."))
    return std::nullopt;
  double value = 0.0;
  if (!readWholeDouble(trimmed, value))
    return std::nullopt;
  const long double exact =
      unit == Milliseconds ? static_cast<long double>(rate) * value / 1000.0L : static_cast<long double>(rate) * value;
  // Halves away from zero; the value is non-negative here.
  const long double frames = std::floor(exact + 0.5L);
  // The bound is 2 to the power of 64: converting that or more to the integer type would be
  // undefined.
  if (!std::isfinite(frames) || frames < 0.0L || frames >= 18446744073709551616.0L)
    return std::nullopt;
  return static_cast<std::uint64_t>(frames);
}

juce::String trimNumberText(juce::String text) {
  // Without a point the zeros are significant: "100" stays, while "1.500" becomes "1.5" and
  // "2.000" becomes "2".
  if (text.containsChar('.')) {
    text = text.trimCharactersAtEnd("0");
    text = text.trimCharactersAtEnd(".");
  }
  if (text == "-0")
    return "0";
  return text;
}

juce::String fixedDecimalText(long double value, int decimals) {
  const long double scale = std::pow(10.0L, decimals);
  // Rounding the magnitude and restoring the sign sends halves away from zero: -2.5 with 0
  // decimals becomes -3. Left to printf alone, a tie would usually go to the even digit.
  const long double magnitude = std::floor(std::fabs(value) * scale + 0.5L) / scale;
  const long double rounded = value < 0 ? -magnitude : magnitude;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, rounded);
  return juce::String(buffer);
}

juce::String formatTrimExact(std::uint64_t frames, std::uint32_t rate, int unit) {
  if (rate == 0)
    return {};
  if (unit == Frames)
    return juce::String(frames);
  if (unit == Milliseconds)
    return trimNumberText(
        fixedDecimalText(static_cast<long double>(frames) * 1000.0L / rate, millisecondDecimals(rate)));
  return trimNumberText(fixedDecimalText(static_cast<long double>(frames) / rate, secondDecimals(rate)));
}

juce::String formatTrimDisplay(std::uint64_t frames, std::uint32_t rate, int unit) {
  if (rate == 0)
    return {};
  if (unit == Frames)
    return juce::String(frames);
  // Whole milliseconds only: 1000 frames at 44100 show as "23", where the exact text is "22.676".
  if (unit == Milliseconds)
    return fixedDecimalText(static_cast<long double>(frames) * 1000.0L / rate, 0);
  return trimNumberText(fixedDecimalText(static_cast<long double>(frames) / rate, 3));
}

} // namespace sorvane::prototype
