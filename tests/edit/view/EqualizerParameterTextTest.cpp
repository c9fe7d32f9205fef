/*
 * Checks how typed parameter text becomes a number for a field whose unit is given by a suffix
 * such as " Hz" or " dB". One table pairs text and suffix with the expected value or with a
 * refusal, and a second test pins the length limit.
 */
#include "edit/view/EqualizerParameterText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvane::prototype {
namespace {

struct Case {
  const char* text;
  const char* suffix;
  std::optional<double> expected;
};

TEST(EqualizerParameterText, ReadsNumbersUnitsAndNotes) {
  // Notes count twelve to the octave from C, so A4 is 4 * 12 + 9 = 57 and C-2 is -24, which gives
  // 440 * 2^(-81 / 12), about 4.09 Hz. Note names and the k multiplier are read for Hz but refused
  // for dB.
  const Case cases[] = {
      {"2.5k", " Hz", 2500.0},
      {"1 kHz", " Hz", 1000.0},
      {"1KHZ", " Hz", 1000.0},
      {"440", " Hz", 440.0},
      {"440 hz", " Hz", 440.0},
      {"A4", " Hz", 440.0},
      {"C#3", " Hz", 138.591},
      {"Bb2", " Hz", 116.541},
      {"C-2", " Hz", 440.0 * std::pow(2.0, (-24.0 - 57.0) / 12.0)},
      {"H4", " Hz", std::nullopt},
      {"A13", " Hz", std::nullopt},
      {"a4", " Hz", std::nullopt},
      {"A 4", " Hz", std::nullopt},
      {"A4.5", " Hz", std::nullopt},
      {"A4", " dB", std::nullopt},
      {"0.5s", " ms", 500.0},
      {"20 ms", " ms", 20.0},
      {"-3 dB", " dB", -3.0},
      {"-3", " dB", -3.0},
      {"1e2", "", 100.0},
      {"", " dB", std::nullopt},
      {"   ", " dB", std::nullopt},
      {"12,5", " dB", std::nullopt},
      {"abc", " dB", std::nullopt},
      {"1e999", " dB", std::nullopt},
      {"2.5k", " dB", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = parseParameterText(c.text, c.suffix);
    if (!c.expected) {
      EXPECT_FALSE(value.has_value()) << '"' << c.text << "\" with \"" << c.suffix << "\" gave " << value.value_or(0);
      continue;
    }
    ASSERT_TRUE(value.has_value()) << '"' << c.text << "\" with \"" << c.suffix << '"';
    EXPECT_NEAR(*value, *c.expected, 0.01) << c.text;
  }
}

TEST(EqualizerParameterText, RejectsMoreThanSixtyFourCharacters) {
  // 31 + 2 + 31 makes exactly 64. One more space is refused, so the limit counts the raw text,
  // padding included.
  const std::string padded = std::string(31, ' ') + "12" + std::string(31, ' ');
  ASSERT_EQ(padded.size(), 64u);
  EXPECT_EQ(parseParameterText(padded, " dB"), 12.0);
  EXPECT_FALSE(parseParameterText(padded + " ", " dB").has_value());
}

} // namespace
} // namespace sorvane::prototype
