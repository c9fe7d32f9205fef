/*
 * Checks the bounded JSON reader by the exact exception that each bad text or stream brings. A
 * table runs texts through readBoundedJson and expects success, std::length_error for a broken
 * budget or std::runtime_error for broken syntax, and it saves its shorter texts as fuzz seeds.
 * Further tests read back the tree that the reader builds. The last ones drive readBoundedJsonFile
 * with memory streams and with ScriptedStream, whose stated length, real length and willingness to
 * rewind can disagree.
 */
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"

#include "tests/support/ExpectThrow.h"
#include "tests/support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace sorvane::prototype {
namespace {

constexpr const char* budget = "Decoder provenance JSON exceeds its parsing budget";
constexpr const char* invalid = "Decoder provenance JSON is invalid";

std::string repeat(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += part;
  return out;
}

std::string nestedArrays(int depth) {
  return repeat("[", static_cast<std::size_t>(depth)) + repeat("]", static_cast<std::size_t>(depth));
}

// An array of `values` values in total (itself included).
std::string arrayOfValues(std::size_t values) {
  std::string out = "[";
  // Starts at 1 because the array itself is the first value: arrayOfValues(3) gives [0,0].
  for (std::size_t i = 1; i < values; ++i)
    out += i == 1 ? "0" : ",0";
  return out + "]";
}

// An object with `keys` members: 1 + 2 × keys values and keys.
std::string objectOfKeys(std::size_t keys) {
  std::string out = "{";
  // The running number keeps the keys apart, since a repeated key is refused as invalid.
  for (std::size_t i = 0; i < keys; ++i)
    out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return out + "}";
}

// Escapes nothing, so a body must already hold its JSON escapes; this lets broken escapes and raw
// bytes through unchanged.
std::string quoted(const std::string& body) {
  return "\"" + body + "\"";
}

// The enum is scoped, so the plain names budget and invalid in the test still mean the message
// constants.
enum class Outcome { accepted, budget, invalid };

// Digit runs are held to the value they spell, up to 9223372036854775807, not to their count: a
// long run of zeros before a final 1 passes, while 0.9223372036854775808 does not. Rows with a NUL
// give std::string an explicit length, because a plain literal would end at the NUL.
TEST(BoundedJson, OneTableOfAcceptedAndRefusedTexts) {
  struct Case {
    std::string name;
    std::string text;
    // The caller's limit in bytes; a text of just that size still passes, as [1] does with 3.
    std::uint64_t limit;
    Outcome outcome;
  };
  const std::uint64_t mib = 1048576;
  const Case cases[] = {
      // Accepted.
      {"empty object", "{}", 16, Outcome::accepted},
      {"empty array", "[]", 16, Outcome::accepted},
      {"empty string value", "{\"a\":\"\"}", 16, Outcome::accepted},
      {"literals", "[true,false,null]", 64, Outcome::accepted},
      {"white space around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\r\n", 64, Outcome::accepted},
      {"minus zero", "-0", 16, Outcome::accepted},
      {"fraction", "0.5", 16, Outcome::accepted},
      {"signed exponent", "1E+10", 16, Outcome::accepted},
      {"exponent with leading zeros", "1e-0001000", 16, Outcome::accepted},
      {"fraction with twenty leading zeros", "0.000000000000000000001", 64, Outcome::accepted},
      {"largest integer", "9223372036854775807", 64, Outcome::accepted},
      {"largest negative integer", "-9223372036854775807", 64, Outcome::accepted},
      {"exponent 1000", "1e-1000", 16, Outcome::accepted},
      {"largest double", "1.7976931348623157e308", 64, Outcome::accepted},
      {"simple escapes", quoted("\\\"\\\\\\/\\b\\f\\n\\r\\t"), 64, Outcome::accepted},
      {"escaped surrogate pair", quoted("\\ud83d\\ude00"), 64, Outcome::accepted},
      {"raw UTF-8", quoted("caf\xC3\xA9 \xF0\x9F\x98\x80"), 64, Outcome::accepted},
      {"sixteen nested arrays", nestedArrays(16), 64, Outcome::accepted},
      {"sixteen nested objects", repeat("{\"a\":", 15) + "{}" + repeat("}", 15), 256, Outcome::accepted},
      {"string of 8192 bytes", quoted(repeat("a", 8192)), mib, Outcome::accepted},
      {"string of 8186 bytes and one escape", quoted(repeat("a", 8186) + "\\u0041"), mib, Outcome::accepted},
      {"8192 values", arrayOfValues(8192), mib, Outcome::accepted},
      {"4095 keys and their values", objectOfKeys(4095), mib, Outcome::accepted},
      {"text exactly at the limit", "[1]", 3, Outcome::accepted},
      // Budget.
      {"empty text", "", 16, Outcome::budget},
      {"longer than the caller's limit", "[1]", 2, Outcome::budget},
      {"longer than 1 MiB", quoted(repeat("a", mib - 1)), 2 * mib, Outcome::budget},
      {"exponent 1001", "1e1001", 16, Outcome::budget},
      {"twenty-digit integer", "12345678901234567890", 64, Outcome::budget},
      {"integer one above the limit", "9223372036854775808", 64, Outcome::budget},
      {"fraction digits above the limit", "0.9223372036854775808", 64, Outcome::budget},
      {"seventeen nested arrays", nestedArrays(17), 64, Outcome::budget},
      {"seventeen nested objects", repeat("{\"a\":", 16) + "{}" + repeat("}", 16), 256, Outcome::budget},
      {"string of 8193 bytes", quoted(repeat("a", 8193)), mib, Outcome::budget},
      {"escape past 8192 bytes", quoted(repeat("a", 8191) + "\\n"), mib, Outcome::budget},
      {"8193 values", arrayOfValues(8193), mib, Outcome::budget},
      {"4096 keys and their values", objectOfKeys(4096), mib, Outcome::budget},
      // Invalid.
      {"empty key", "{\"\":1}", 16, Outcome::invalid},
      {"trailing comma in array", "[1,]", 16, Outcome::invalid},
      {"trailing comma in object", "{\"a\":1,}", 16, Outcome::invalid},
      {"leading zero", "01", 16, Outcome::invalid},
      {"negative leading zero", "-01", 16, Outcome::invalid},
      {"lone minus", "-", 16, Outcome::invalid},
      {"minus then space", "- 5", 16, Outcome::invalid},
      {"plus sign", "+1", 16, Outcome::invalid},
      {"point without digits", "1.", 16, Outcome::invalid},
      {"point first", ".5", 16, Outcome::invalid},
      {"exponent without digits", "1e", 16, Outcome::invalid},
      {"exponent sign without digits", "1e+", 16, Outcome::invalid},
      {"misspelt literal", "[tru]", 16, Outcome::invalid},
      {"literal cut short", "nul", 16, Outcome::invalid},
      {"literal with trailing letters", "truex", 16, Outcome::invalid},
      {"single quotes", "'a'", 16, Outcome::invalid},
      {"bare key", "{a:1}", 16, Outcome::invalid},
      {"missing colon", "{\"a\" 1}", 16, Outcome::invalid},
      {"missing comma", "[1 2]", 16, Outcome::invalid},
      {"unclosed array", "[1", 16, Outcome::invalid},
      {"unclosed string", "\"abc", 16, Outcome::invalid},
      {"control byte in string", "\"a\tb\"", 16, Outcome::invalid},
      {"escape of code unit 0", quoted("\\u0000"), 16, Outcome::invalid},
      {"lone low surrogate", quoted("\\udc00"), 16, Outcome::invalid},
      {"lone high surrogate", quoted("\\ud800"), 16, Outcome::invalid},
      {"high surrogate before text", quoted("\\ud800x"), 16, Outcome::invalid},
      {"high surrogate before another unit", quoted("\\ud800\\u0041"), 32, Outcome::invalid},
      {"short unicode escape", quoted("\\u12"), 16, Outcome::invalid},
      {"non-hex unicode escape", quoted("\\u12G4"), 16, Outcome::invalid},
      {"bell escape", quoted("\\a"), 16, Outcome::invalid},
      {"apostrophe escape", quoted("\\'"), 16, Outcome::invalid},
      {"backslash at the end", "\"\\", 16, Outcome::invalid},
      // Numbers a double cannot hold.
      {"above the largest double", "1.8e308", 16, Outcome::invalid},
      {"negative infinity", "[-1e400]", 16, Outcome::invalid},
      {"exponent 1000 of a one", "1e1000", 16, Outcome::invalid},
      {"infinity inside an object", "{\"a\":[0,1e999]}", 32, Outcome::invalid},
      {"trailing text", "{} x", 16, Outcome::invalid},
      {"two documents", "{}{}", 16, Outcome::invalid},
      {"repeated key", "{\"a\":1,\"a\":2}", 32, Outcome::invalid},
      {"NUL at the end", std::string("{}\0", 3), 16, Outcome::invalid},
      {"NUL inside a string", std::string("\"a\0b\"", 5), 16, Outcome::invalid},
      {"overlong NUL", quoted("\xC0\x80"), 16, Outcome::invalid},
      {"encoded surrogate", quoted("\xED\xA0\x80"), 16, Outcome::invalid},
      {"above U+10FFFF", quoted("\xF4\x90\x80\x80"), 16, Outcome::invalid},
      {"truncated sequence", quoted("\xE2\x82"), 16, Outcome::invalid},
      {"only white space", "   ", 16, Outcome::invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parse = [&] { readBoundedJson(c.text.data(), c.text.size(), c.limit); };
    switch (c.outcome) {
    case Outcome::accepted:
      EXPECT_NO_THROW(parse());
      break;
    case Outcome::budget:
      EXPECT_TRUE(test::throwsExactly<std::length_error>(parse, budget));
      break;
    case Outcome::invalid:
      EXPECT_TRUE(test::throwsExactly<std::runtime_error>(parse, invalid));
      break;
    }
    // Rows that fill a large limit are too long to be useful seeds here. The number is the row's
    // place in the table, so the first row is json-0 and a row put in the middle renumbers the
    // seeds after it.
    if (c.text.size() < 256)
      test::writeFuzzSeed("fuzz_tempo_tags", "json-" + std::to_string(&c - cases),
                          {reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()});
  }
}

TEST(BoundedJson, BuildsTheValuesItselfWithTypedNumbersAndJoinedSurrogates) {
  const std::string text = "{\"small\":-7,\"big\":9223372036854775807,\"real\":2.5e1,\"zero\":-0,"
                           "\"flags\":[true,false,null],\"face\":\"\\ud83d\\ude00\",\"word\":\"caf\xC3\xA9\\n\","
                           "\"tiny\":1e-400,\"huge\":1.7976931348623157e308,\"nested\":{\"x\":{}}}";
  const JsonNode v = readBoundedJson(text.data(), text.size(), 65536);
  ASSERT_TRUE(v.isObject());
  EXPECT_EQ(v["small"].integer(), -7);
  EXPECT_EQ(v["big"].integer(), std::numeric_limits<std::int64_t>::max());
  // The written form decides whether a number has an integer value: -7 and -0 do, 2.5e1 does not,
  // although it equals 25.
  EXPECT_FALSE(v["real"].integer().has_value());
  EXPECT_EQ(v["real"].number(), 25.0);
  EXPECT_EQ(v["zero"].integer(), 0);
  ASSERT_TRUE(v["flags"].isArray());
  EXPECT_TRUE(v["flags"].element(0).isBoolean() && v["flags"].element(0).boolean);
  EXPECT_TRUE(v["flags"].element(1).isBoolean() && !v["flags"].element(1).boolean);
  EXPECT_TRUE(v["flags"].element(2).isNull());
  // One code point, not two halves.
  EXPECT_EQ(json::text(v["face"]).length(), 1);
  // The halves join as 0x10000 + 0x3D × 0x400 + 0x200 = 0x1F600, which takes four bytes in UTF-8.
  // Encoding each half alone would give six bytes of invalid UTF-8.
  EXPECT_EQ(v["face"].text, "\xF0\x9F\x98\x80");
  EXPECT_EQ(v["word"].text, "caf\xC3\xA9\n");
  // A number too small for a double becomes zero and is accepted, whereas one too large is
  // refused.
  EXPECT_EQ(v["tiny"].number(), 0.0);
  EXPECT_EQ(v["huge"].number(), std::numeric_limits<double>::max());
  EXPECT_TRUE(v["nested"]["x"].isObject());
  // Members keep their written order.
  EXPECT_EQ(v.members.front().key, "small");
  EXPECT_EQ(v.members.at(9).key, "nested");
}

TEST(BoundedJson, ByteSpanFormReadsTheSameBytes) {
  const std::uint8_t bytes[] = {'[', '4', '2', ']'};
  const JsonNode v = readBoundedJson(std::span<const std::uint8_t>(bytes), 16);
  ASSERT_TRUE(v.isArray());
  EXPECT_EQ(v.element(0).integer(), 42);
}

// A stream that states one length and then behaves differently.
class ScriptedStream : public juce::InputStream {
public:
  // statedLength is what the first length query returns and need not match data.size(). With
  // canRewind false, setPosition fails even for 0.
  ScriptedStream(std::string data, juce::int64 statedLength, bool canRewind = true)
      : data(std::move(data)), stated(statedLength), canRewind(canRewind) {}

  juce::int64 getTotalLength() override {
    // Grows once its length has been asked for.
    return lengthCalls++ == 0 ? stated : static_cast<juce::int64>(data.size());
  }
  bool isExhausted() override { return position >= data.size(); }
  int read(void* destination, int bytes) override {
    // Gives at most what is left, so a reader that asks for more gets a short count and then 0.
    // The subtraction needs position to stay within data.
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(bytes), data.size() - position);
    std::memcpy(destination, data.data() + position, n);
    position += n;
    return static_cast<int>(n);
  }
  juce::int64 getPosition() override { return static_cast<juce::int64>(position); }
  bool setPosition(juce::int64 p) override {
    if (!canRewind)
      return false;
    position = static_cast<std::size_t>(p);
    return true;
  }

private:
  std::string data;
  juce::int64 stated;
  bool canRewind;
  std::size_t position = 0;
  int lengthCalls = 0;
};

TEST(BoundedJson, FileReaderReturnsTheWholeStreamWithinItsBudget) {
  const std::string text = "{\"protocol\":2}";
  juce::MemoryInputStream stream(text.data(), text.size(), false);
  stream.setPosition(5); // read from 0 whatever the position
  EXPECT_EQ(readBoundedJsonFile(stream, 16384, {}), text);

  // Larger than one piece: every piece is checked for a cancel.
  const std::string large = quoted(std::string(200000, 'a'));
  juce::MemoryInputStream big(large.data(), large.size(), false);
  // The callback below never returns true, as the count only rises from 0, so it cancels nothing
  // and just counts.
  int checks = 0;
  EXPECT_EQ(readBoundedJsonFile(big, 1048576, [&] { return ++checks < 0; }), large);
  // 200000 letters and two quotes make 200002 bytes: three pieces of 65536 are 196608, and the
  // fourth takes the last 3394.
  EXPECT_EQ(checks, 1 + 4 + 1); // before, four pieces of at most 64 KiB, after
}

TEST(BoundedJson, FileReaderRefusesBadStreams) {
  const std::string text = "{\"a\":1}";
  // Wraps a read in a callable for throwsExactly. The stream is held by reference and so must
  // outlive the callable; limit and cancel are copied.
  const auto read = [](juce::InputStream& s, std::uint64_t limit, std::function<bool()> cancel = {}) {
    return [&s, limit, cancel] { readBoundedJsonFile(s, limit, cancel); };
  };
  // A length of 0 counts as a budget failure, just as the empty text does in the table.
  juce::MemoryInputStream empty(nullptr, 0, false);
  EXPECT_TRUE(test::throwsExactly<std::length_error>(read(empty, 16), budget));

  juce::MemoryInputStream tooLong(text.data(), text.size(), false);
  EXPECT_TRUE(test::throwsExactly<std::length_error>(read(tooLong, text.size() - 1), budget));

  // States one byte more than 1 MiB while the caller allows 4 MiB, so the reader's own cap must
  // refuse it. Only 16 bytes are stored, so the refusal has to rest on the stated length.
  ScriptedStream overMib(std::string(16, ' '), 1048577);
  EXPECT_TRUE(test::throwsExactly<std::length_error>(read(overMib, 4 * 1048576), budget));

  // Length and limit fit here; what is refused is the failed rewind, and with the budget error.
  ScriptedStream noRewind(text, static_cast<juce::int64>(text.size()), false);
  EXPECT_TRUE(test::throwsExactly<std::length_error>(read(noRewind, 16), budget));

  // States 7 bytes but holds 8. Both are under the limit of 16, so it is the mismatch that is
  // refused.
  ScriptedStream grows(text + " ", static_cast<juce::int64>(text.size()));
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(read(grows, 16), invalid));

  // States 10 bytes but gives 7, so the read runs dry early.
  ScriptedStream shortRead(text, static_cast<juce::int64>(text.size() + 3));
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(read(shortRead, 16), invalid));

  juce::MemoryInputStream cancelFirst(text.data(), text.size(), false);
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(read(cancelFirst, 16, [] { return true; }),
                                                      "Decoder provenance reading cancelled"));

  // Seven bytes fit one piece, so the checks are one before, one for the piece and one after.
  // Cancelling on the third shows that a cancel still wins once all the bytes have been read.
  int calls = 0;
  juce::MemoryInputStream cancelLast(text.data(), text.size(), false);
  EXPECT_TRUE(test::throwsExactly<std::runtime_error>(read(cancelLast, 16, [&] { return ++calls == 3; }),
                                                      "Decoder provenance reading cancelled"));
}

} // namespace
} // namespace sorvane::prototype
