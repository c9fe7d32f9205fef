#include "platform/Utf8Validation.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::prototype {
namespace {

TEST(StrictUtf8, AcceptsWellFormedTextAndRefusesEveryMalformedSequence) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA9", true},                    // U+00E9
      {"\xE2\x82\xAC", true},                // U+20AC
      {"\xED\x9F\xBF", true},                // U+D7FF, just below the surrogates
      {"\xF0\x9F\x98\x80", true},            // U+1F600
      {"\xF4\x8F\xBF\xBF", true},            // U+10FFFF
      {"\x80", false},                       // stray continuation byte
      {"a\xBF", false},                      // stray continuation after ASCII
      {"\xC0\x80", false},                   // overlong NUL
      {"\xC1\xBF", false},                   // overlong two-byte form
      {"\xE0\x80\x80", false},               // overlong three-byte form
      {"\xF0\x80\x80\x80", false},           // overlong four-byte form
      {"\xED\xA0\x80", false},               // encoded high surrogate
      {"\xED\xBF\xBF", false},               // encoded low surrogate
      {"\xF4\x90\x80\x80", false},           // above U+10FFFF
      {"\xF5\x80\x80\x80", false},           // lead byte above 0xF4
      {"\xFF", false},                       //
      {"\xE2\x82", false},                   // cut short by the end
      {"\xE2\x28\xAC", false},               // continuation missing
      {"\xF0\x9F\x98", false},               // cut short four-byte form
      {std::string("ok\0\xFF", 4), true},    // a NUL ends the text
      {std::string("\xE2\0\xAC", 3), false}, // but not inside a sequence
  };
  for (const Case& c : cases)
    EXPECT_EQ(isStrictUtf8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.valid)
        << testing::PrintToString(c.bytes);
}

TEST(StrictUtf8, NegativeLengthOrMissingBytesAreNotText) {
  EXPECT_FALSE(isStrictUtf8("abc", -1));
  EXPECT_FALSE(isStrictUtf8(static_cast<const char*>(nullptr), 3));
  EXPECT_TRUE(isStrictUtf8(static_cast<const char*>(nullptr), 0));
}

} // namespace
} // namespace sorvane::prototype
