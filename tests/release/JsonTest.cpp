/*
 * Pins down the strict JSON reader used for dependency manifests. Most tests give json::parse a
 * text and a budget of values, then check the resulting tree or the exact error message. Syntax
 * errors, too deep nesting and an exceeded budget share one message, while wrong types and missing
 * fields are reported only when an accessor asks for them. The last test drives the parser step by
 * step instead.
 */
#include "release/Json.h"

#include "tests/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace json = sorvane::dependencies::json;
using sorvane::test::throwsExactly;

namespace {

constexpr const char* invalid = "Invalid dependency manifest JSON";

// nested(2) gives [[]]. The table accepts nine levels and refuses ten, which fixes the depth
// limit.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

} // namespace

TEST(Json, SyntaxTable) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // A byte order mark and a form feed do not count as white space, a repeated key is refused, and
  // a high surrogate escape must be followed by a low one. A raw tab byte inside a string is
  // refused, while the two-character escape for it is accepted.
  const Case cases[] = {
      {"{}", true},
      {"[]", true},
      {"", false},
      {"   ", false},
      {" \t\r\n{} \t\r\n", true},
      {"{}\f", false},
      {"\xef\xbb\xbf{}", false},
      {nested(9), true},
      {nested(10), false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{1:2}", false},
      {R"({"a" 1})", false},
      {"{} {}", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {"1e", false},
      {"1e+", false},
      {"+1", false},
      {".5", false},
      {"-0", true},
      {"1.5e-3", true},
      {"true", true},
      {"false", true},
      {"null", true},
      {"True", false},
      {"nul", false},
      {"truex", false},
      {"[truex]", false},
      {"\"a\tb\"", false},
      {R"("a\tb")", true},
      {R"("\q")", false},
      {R"("\udc00")", false},
      {R"("\ud800x")", false},
      {R"("\ud800\u0041")", false},
      {R"("\u00e)", false},
      {R"("\u00e9")", true},
      {"\"abc", false},
      {"\"\\", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.accepted)
      EXPECT_NO_THROW(json::parse(c.text, 10000));
    else
      EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { json::parse(c.text, 10000); }, invalid));
  }
}

TEST(Json, IntegersAndNumbersThatAreNot) {
  const std::pair<const char*, std::uint64_t> integers[] = {
      {"0", 0}, {"7", 7}, {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& [text, expected] : integers) {
    const auto value = json::parse(text, 10);
    EXPECT_EQ(value.kind, json::Kind::number);
    EXPECT_EQ(json::failNotInteger(value), expected) << text;
  }
  // All of these are valid JSON numbers. The first is one above the largest 64-bit value; a sign,
  // a fraction or an exponent also rules out an integer, even where the value is whole as in 1.0
  // or 1e2. The integer field then stays 0, so isInteger must be looked at before it.
  for (const char* text : {"18446744073709551616", "99999999999999999999999", "-1", "1.0", "1e2", "-0"}) {
    const auto value = json::parse(text, 10);
    EXPECT_EQ(value.kind, json::Kind::number) << text;
    EXPECT_FALSE(value.isInteger) << text;
    EXPECT_EQ(value.integer, 0u) << text;
    EXPECT_TRUE(
        throwsExactly<std::runtime_error>([&] { json::failNotInteger(value); }, "Dependency manifest integer required"))
        << text;
  }
  EXPECT_TRUE(throwsExactly<std::runtime_error>([] { json::failNotInteger(json::parse("\"7\"", 10)); },
                                                "Dependency manifest integer required"));
}

TEST(Json, ValueBudgetCountsValuesNotKeys) {
  // Root, array and three numbers: five values; the key does not count.
  const std::string text = R"({"k":[1,2,3]})";
  EXPECT_NO_THROW(json::parse(text, 5));
  // With a budget of 4 the last number is one value too many, and a budget of 0 refuses even a
  // lone value.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { json::parse(text, 4); }, invalid));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([] { json::parse("1", 0); }, invalid));
}

TEST(Json, StringEscapesGiveUtf8Bytes) {
  EXPECT_EQ(json::parse("\"\xc3\xa9\"", 10).string(), "\xc3\xa9");
  EXPECT_EQ(json::parse(R"("\u00e9")", 10).string(), "\xc3\xa9");
  EXPECT_EQ(json::parse(R"("\u20ac")", 10).string(), "\xe2\x82\xac");
  // The pair combines to 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which takes four UTF-8 bytes;
  // encoding each half alone would give six.
  EXPECT_EQ(json::parse(R"("\ud83d\ude00")", 10).string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(json::parse(R"("\u0000")", 10).string(), std::string(1, '\0'));
  EXPECT_EQ(json::parse(R"("\"\/\\\b\f\n\r\t")", 10).string(), "\"/\\\b\f\n\r\t");
  // Raw bytes are passed on as they stand: 0xff cannot occur in UTF-8 and is still returned.
  EXPECT_EQ(json::parse("\"\xff\x7f\"", 10).string(), "\xff\x7f");
}

TEST(Json, TreeAndAccessors) {
  const auto value = json::parse(R"({"b":[true,false,null],"a":"x","ab":{"n":12}})", 100);
  ASSERT_EQ(value.kind, json::Kind::object);
  EXPECT_EQ(value.member("a").string(), "x");
  EXPECT_EQ(json::failNotInteger(value.member("ab").member("n")), 12u);
  const auto& list = value.member("b");
  ASSERT_EQ(list.kind, json::Kind::array);
  ASSERT_EQ(list.elements.size(), 3u);
  EXPECT_TRUE(list.elements[0].boolean);
  EXPECT_EQ(list.elements[1].kind, json::Kind::boolean);
  EXPECT_FALSE(list.elements[1].boolean);
  EXPECT_EQ(list.elements[2].kind, json::Kind::null);

  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { value.member("missing key"); },
                                                "Missing dependency manifest field: missing key"));
  // Asking an array for a member gives the same missing-field message as an absent key, not a type
  // error.
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { list.member("a"); }, "Missing dependency manifest field: a"));
  EXPECT_TRUE(throwsExactly<std::runtime_error>([&] { list.string(); }, "Dependency manifest string required"));
}

TEST(Json, ParserStepsLeaveTrailingTextToTheCaller) {
  json::Parser parser{R"( {"a":1} trailing)", 0, 0, 10000};
  const auto value = parser.parseValue(0);
  EXPECT_EQ(json::failNotInteger(value.member("a")), 1u);
  parser.skipWhiteSpace();
  // The text opens with one space and the object fills indexes 1 to 7, so position is 9 here, at
  // the first letter of the rest. json::parse refuses trailing text, as the {} {} row shows.
  EXPECT_EQ(parser.text.substr(parser.position), "trailing");
}
