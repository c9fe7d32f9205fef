/*
 * Pins the limits and the order of checks of the two text validators, one for general text counted
 * in bytes and one for pad names counted in characters, and the hex form of a digest. Inputs that
 * break two rules at once show which check comes first, since the expected exception type and
 * message tell the rules apart.
 */
#include "kit/BoundedText.h"
#include "kit/Sha256Digest.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::domain {
namespace {

using test::throwsExactly;

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += unit;
  return text;
}

TEST(BoundedText, AcceptsUpTo65536BytesOfUtf8) {
  EXPECT_NO_THROW(validateBoundedText("a", "Kit name"));
  EXPECT_NO_THROW(validateBoundedText(std::string(65536, 'x'), "Kit name"));
  // 21,845 three-byte characters make 65,535 bytes, and the final letter brings the text exactly
  // to the limit.
  EXPECT_NO_THROW(validateBoundedText(repeat("\xe2\x82\xac", 21845) + "a", "Kit name")); // 65,536 bytes
  EXPECT_TRUE(throwsExactly<std::length_error>([] { validateBoundedText(std::string(65537, 'x'), "Kit name"); },
                                               "Kit name exceeds the bounded string size"));
}

TEST(BoundedText, RefusesEmptyNulAndBadUtf8WithOneMessage) {
  // In order: empty, an embedded NUL (the explicit length keeps it from ending the string), an
  // overlong encoding, an encoded surrogate, and a three-byte sequence cut after two bytes.
  const std::string cases[] = {"", std::string("a\0b", 3), "\xc0\x80", "\xed\xa0\x80", "abc\xe2\x82"};
  for (const std::string& text : cases)
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { validateBoundedText(text, "Original sample path"); },
                                                     "Original sample path must contain non-empty, valid UTF-8"));
  // Content is checked before length.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { validateBoundedText(std::string(70000, '\0'), "Label"); },
                                                   "Label must contain non-empty, valid UTF-8"));
}

TEST(PadName, CountsCharactersAndBytes) {
  const char* tooLong = "Pad name must contain at most 128 characters";
  EXPECT_NO_THROW(validatePadName(""));
  EXPECT_NO_THROW(validatePadName(std::string(128, 'a')));
  EXPECT_NO_THROW(validatePadName(repeat("\xc3\xa9", 128)));         // 128 characters, 256 bytes
  // Four bytes is the longest UTF-8 character, so 128 of them give the largest size a valid name
  // can have.
  EXPECT_NO_THROW(validatePadName(repeat("\xf0\x9f\x8e\xb5", 128))); // 512 bytes
  // The literal is split because a hex escape takes in all the hex digits that follow, so the 2
  // would otherwise join the escape.
  EXPECT_NO_THROW(validatePadName("Kick\xc2\xa0"
                                  "2")); // no-break space
  EXPECT_NO_THROW(validatePadName("a\xe2\x80\x8d"
                                  "b")); // zero-width joiner
  EXPECT_TRUE(throwsExactly<std::length_error>([] { validatePadName(std::string(129, 'a')); }, tooLong));
  EXPECT_TRUE(throwsExactly<std::length_error>([] { validatePadName(repeat("\xc3\xa9", 129)); }, tooLong));
  // 513 bytes fail on size before the broken UTF-8 is looked at.
  EXPECT_TRUE(throwsExactly<std::length_error>([] { validatePadName(std::string(513, '\xff')); }, tooLong));
}

TEST(PadName, RefusesBadUtf8ThenControlCharacters) {
  EXPECT_TRUE(
      throwsExactly<std::invalid_argument>([] { validatePadName("ab\xc3"); }, "Pad name must contain valid UTF-8"));
  // Covers both edges of the refused ranges: below 0x20, 0x7f, and U+0080 to U+009F, plus the line
  // and paragraph separators U+2028 and U+2029.
  const std::string controls[] = {
      std::string("a\0b", 3), "a\tb",        "line\n", "\x1f", "\x7f", "x\xc2\x80", "x\xc2\x85", "x\xc2\x9f",
      "\xe2\x80\xa8",         "\xe2\x80\xa9"};
  for (const std::string& name : controls)
    EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { validatePadName(name); },
                                                     "Pad name must not contain control characters"))
        << testing::PrintToString(name);
  // The control check comes before the character count.
  EXPECT_TRUE(throwsExactly<std::invalid_argument>([] { validatePadName(std::string(200, 'a') + "\t"); },
                                                   "Pad name must not contain control characters"));
}

TEST(Sha256Hex, SixtyFourLowercaseDigits) {
  Sha256Digest digest{};
  for (int i = 0; i < 32; ++i)
    digest[i] = static_cast<std::uint8_t>(0xf0 + i % 16);
  const std::string hex = sha256Hex(digest);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 8), "f0f1f2f3");
  // Byte 24 holds 0xf0 + 24 % 16 = 0xf8, and its digits start at 24 x 2 = 48.
  EXPECT_EQ(hex.substr(48), "f8f9fafbfcfdfeff");
}

} // namespace
} // namespace sorvane::domain
