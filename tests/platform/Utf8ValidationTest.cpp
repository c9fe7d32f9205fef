#include "platform/Utf8Validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::prototype {
namespace {

bool valid(const std::vector<std::uint8_t>& bytes) {
  return isValidUtf8(bytes.data(), bytes.size());
}

TEST(Utf8Validation, AcceptsWellFormedSequencesAtEveryBoundary) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},                       // empty
      {0x00},                   // a zero byte is an ordinary character
      {0x7f},                   // last one-byte
      {0xc2, 0x80},             // U+0080
      {0xdf, 0xbf},             // U+07FF
      {0xe0, 0xa0, 0x80},       // U+0800
      {0xed, 0x9f, 0xbf},       // U+D7FF, below the surrogates
      {0xee, 0x80, 0x80},       // U+E000, above them
      {0xef, 0xbf, 0xbf},       // U+FFFF
      {0xf0, 0x90, 0x80, 0x80}, // U+10000
      {0xf0, 0x9f, 0x8e, 0xb5}, // U+1F3B5
      {0xf4, 0x8f, 0xbf, 0xbf}, // U+10FFFF
      {'a', 0xc3, 0xa9, 'b'},
  };
  for (const auto& bytes : cases)
    EXPECT_TRUE(valid(bytes)) << testing::PrintToString(bytes);
}

TEST(Utf8Validation, RefusesOverlongSurrogateOutOfRangeAndCutSequences) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {0x80},                   // stray continuation
      {0xc0, 0x80},             // overlong NUL
      {0xc1, 0xbf},             // overlong
      {0xe0, 0x9f, 0xbf},       // overlong three-byte
      {0xed, 0xa0, 0x80},       // surrogate U+D800
      {0xed, 0xbf, 0xbf},       // surrogate U+DFFF
      {0xf0, 0x8f, 0xbf, 0xbf}, // overlong four-byte
      {0xf4, 0x90, 0x80, 0x80}, // above U+10FFFF
      {0xf5, 0x80, 0x80, 0x80}, // lead byte above F4
      {0xff},
      {0xe2, 0x82},             // cut off at the end
      {0xc3},                   // cut off at the end
      {0xe2, 0x28, 0xa1},       // bad second byte
      {0xe2, 0x82, 0x28},       // bad third byte
      {0xf0, 0x9f, 0x8e, 0x41}, // bad fourth byte
  };
  for (const auto& bytes : cases)
    EXPECT_FALSE(valid(bytes)) << testing::PrintToString(bytes);
}

TEST(Utf8Validation, CharOverloadReadsTheSameBytes) {
  const std::string text = "caf\xc3\xa9";
  EXPECT_TRUE(isValidUtf8(text.data(), text.size()));
  EXPECT_FALSE(isValidUtf8(text.data(), text.size() - 1));
}

// The two readers differ only in what a zero byte means; the ASCII run that
// is skipped eight bytes at a time must not hide one.
TEST(Utf8Validation, AZeroByteIsOrdinaryForStateTextAndEndsTheTextForTagReaders) {
  struct Case {
    std::string bytes;
    bool ordinary;
    bool endsText;
  };
  const Case cases[] = {
      {std::string("ok\0\xFF", 4), false, true},
      {std::string("abcdefg\0\xFF", 9), false, true},          // zero inside an eight-byte run
      {std::string("abcdefghijklmno\0\xC3", 17), false, true}, // in the second run
      {std::string("abc\0defghijk", 12), true, true},
      {std::string("\xE2\0\xAC", 3), false, false}, // inside a sequence under both rules
      {std::string("\xC3\xA9\0\xF0\x9F\x98\x80", 7), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(platform::isValidUtf8(c.bytes.data(), c.bytes.size(), platform::Utf8Nul::ordinary), c.ordinary);
    EXPECT_EQ(platform::isValidUtf8(c.bytes.data(), c.bytes.size(), platform::Utf8Nul::endsText), c.endsText);
    EXPECT_EQ(isValidUtf8(c.bytes.data(), c.bytes.size()), c.ordinary);
    EXPECT_EQ(isStrictUtf8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.endsText);
  }
  EXPECT_FALSE(isStrictUtf8("abc", -1));
  EXPECT_FALSE(platform::isValidUtf8(static_cast<const char*>(nullptr), 3));
  EXPECT_TRUE(platform::isValidUtf8(static_cast<const char*>(nullptr), 0));
}

} // namespace
} // namespace sorvane::prototype
