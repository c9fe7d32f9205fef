/*
 * Checks the conversion between typed text and numbers or frame positions in both directions, with
 * tables of text, rate and unit. Reading yields no value when the text is not wholly a number or
 * the result does not fit; writing has an exact form, which must read back to the same frame, and
 * a short one for display.
 */
#include "edit/view/EditNumericText.h"

#include <gtest/gtest.h>

namespace sorvane::prototype {
namespace {

TEST(EditNumericText, DecimalTextIsReadWholeInTheClassicLocale) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Surrounding spaces and a trailing point are accepted, but a leading plus, a comma and a number
  // too large for a double are not.
  const Case cases[] = {
      {"5", 5.0},          {" 3 ", 3.0},          {"1e1", 10.0},         {"-2.5", -2.5},       {"+5", std::nullopt},
      {"", std::nullopt},  {"  ", std::nullopt},  {"1,5", std::nullopt}, {"5x", std::nullopt}, {"1e999", std::nullopt},
      {".", std::nullopt}, {"--1", std::nullopt}, {"12.", 12.0}};
  for (const auto& c : cases) {
    // A value that no row expects, so a parser that reports success without storing a result is
    // noticed.
    double value = -123.0;
    const bool parsed = parseDecimalText(c.text, value);
    EXPECT_EQ(parsed, c.value.has_value()) << c.text;
    if (c.value && parsed) {
      EXPECT_DOUBLE_EQ(value, *c.value) << c.text;
    }
  }
}

TEST(EditNumericText, TrimTextBecomesSourceFrames) {
  struct Case {
    const char* text;
    std::uint32_t rate;
    int unit;
    std::optional<std::uint64_t> frames;
  };
  // The largest 64-bit count must survive unchanged, which a double could not hold, and one more
  // is refused instead of wrapping. Trim text is stricter than decimal text: signs and exponents
  // are rejected. 999999999999999999 seconds is well formed, but at 48000 it exceeds 64 bits.
  const Case cases[] = {
      {"250", 48000, Milliseconds, 12000},
      {"1.5", 48000, Seconds, 72000},
      {"12.", 48000, Seconds, 576000},
      {" 72000 ", 48000, Frames, 72000},
      {"18446744073709551615", 48000, Frames, 18446744073709551615ull},
      {"18446744073709551616", 48000, Frames, std::nullopt},
      {"1.5", 48000, Frames, std::nullopt},
      {"", 48000, Milliseconds, std::nullopt},
      {".", 48000, Seconds, std::nullopt},
      {"-1", 48000, Milliseconds, std::nullopt},
      {"1e3", 48000, Milliseconds, std::nullopt},
      {"10", 0, Milliseconds, std::nullopt},
      // Halves away from zero: 0.5 frame at 1 kHz per millisecond.
      {"0.5", 1000, Milliseconds, 1},
      {"1e30", 48000, Seconds, std::nullopt},
      {"999999999999999999", 48000, Seconds, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseTrimText(c.text, c.rate, c.unit), c.frames) << c.text << " unit " << c.unit;
}

TEST(EditNumericText, FramePositionsReadExactlyAndShortly) {
  struct Case {
    std::uint64_t frames;
    std::uint32_t rate;
    int unit;
    const char* exact;
    const char* display;
  };
  // The exact text gains digits as frames get shorter: one frame is 0.0227 ms at 44100 and needs
  // three decimals, but 0.0052 ms at 192000 needs four. A rate of zero gives empty text.
  const Case cases[] = {
      {72000, 48000, Milliseconds, "1500", "1500"}, {72000, 48000, Seconds, "1.5", "1.5"},
      {72000, 48000, Frames, "72000", "72000"},     {1, 44100, Milliseconds, "0.023", "0"},
      {1, 44100, Seconds, "0.000023", "0"},         {1, 192000, Milliseconds, "0.0052", "0"},
      {1, 192000, Seconds, "0.0000052", "0"},       {0, 48000, Milliseconds, "0", "0"},
      {24, 48000, Milliseconds, "0.5", "1"},        {5, 0, Milliseconds, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTrimExact(c.frames, c.rate, c.unit), c.exact) << c.frames << " at " << c.rate;
    EXPECT_EQ(formatTrimDisplay(c.frames, c.rate, c.unit), c.display) << c.frames << " at " << c.rate;
  }
}

TEST(EditNumericText, EveryFrameHasItsOwnExactTextThatReadsBack) {
  // At 192000, for example, frame 1 is written as 0.0052 ms, and 0.0052 * 192 = 0.998 rounds back
  // to 1. Too few digits would make neighbouring frames share a text.
  for (const std::uint32_t rate : {44100u, 48000u, 96000u, 192000u})
    for (const int unit : {Milliseconds, Seconds})
      for (std::uint64_t frames = 0; frames < 2000; frames += 7)
        EXPECT_EQ(parseTrimText(formatTrimExact(frames, rate, unit), rate, unit), frames)
            << frames << " at " << rate << " unit " << unit;
}

TEST(EditNumericText, TrimmedNumbers) {
  EXPECT_EQ(trimNumberText("1.500"), "1.5");
  EXPECT_EQ(trimNumberText("2.000"), "2");
  // A zero loses its minus sign along with its decimals.
  EXPECT_EQ(trimNumberText("-0.0"), "0");
  EXPECT_EQ(trimNumberText("100"), "100");
  // 0.25 is exact in binary, so this is a true tie. It goes away from zero to 0.3, where rounding
  // to even would give 0.2.
  EXPECT_EQ(fixedDecimalText(0.25L, 1), "0.3");
  EXPECT_EQ(fixedDecimalText(-0.25L, 1), "-0.3");
}

} // namespace
} // namespace sorvane::prototype
