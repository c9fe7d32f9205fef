/*
 * Checks the JSON writers and the field helpers on `JsonNode` trees, mostly by comparing bytes
 * with what JUCE prints. A tree comes either from a `juce::var` through `toNode` or from text
 * through `readBoundedJson`, and both ways must end in the same output. Three layouts are covered:
 * the multi-line one, the plain one-line one and JUCE's own one-line form, which differ in how
 * they treat numbers and escapes.
 */
#include "decoding/json/BoundedJson.h"
#include "decoding/json/JsonFields.h"
#include "decoding/json/JsonWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane {
namespace {

using prototype::JsonNode;

// Mixes the shapes a writer has to lay out differently: nested and empty containers, text with
// escapes, an emoji outside the 16-bit range, a null and a large integer.
juce::var builtRecord() {
  auto* inner = new juce::DynamicObject();
  // The var takes a reference to the counted object at once, so the object stays owned while its
  // properties are set.
  const juce::var innerHolder(inner);
  inner->setProperty("path", juce::String::fromUTF8("stems/dr\xc3\xbcms \"x\"\\\t.wav"));
  inner->setProperty("emoji", juce::String::fromUTF8("\xf0\x9f\x8e\xb9"));
  inner->setProperty("controls", juce::String::fromUTF8("\x01\x7f\b"));
  juce::Array<juce::var> list;
  list.add(innerHolder);
  list.add(7);
  list.add(juce::var(juce::Array<juce::var>()));
  list.add(juce::var(new juce::DynamicObject()));
  auto* root = new juce::DynamicObject();
  const juce::var holder(root);
  root->setProperty("kind", "receipt");
  root->setProperty("version", 1);
  // 2^40 does not fit a 32-bit int, so this covers the 64-bit integer kind of var.
  root->setProperty("big", static_cast<juce::int64>(1) << 40);
  root->setProperty("cropped", true);
  root->setProperty("none", juce::var());
  root->setProperty("stems", list);
  return holder;
}

TEST(JsonNodeWriter, MultiLineLayoutIsJucesForWhatOurCodeBuilds) {
  const juce::var record = builtRecord();
  // The record holds no fractions, so the 15 decimal places have no effect here; number forms have
  // their own test.
  const std::string juceText = juce::JSON::toString(record, false, 15).toStdString();
  EXPECT_EQ(json::writeMultiLine(json::toNode(record)), juceText);
  // Read back from that text, the tree writes the same bytes again.
  const JsonNode read = prototype::readBoundedJson(juceText.data(), juceText.size(), 65536);
  EXPECT_EQ(json::writeMultiLine(read), juceText);
}

TEST(JsonNodeWriter, MultiLineNumbersAreJucesForEveryForm) {
  for (const char* number : {"0", "-0", "12", "-9223372036854775807", "1.5", "1.50", "1e2", "0.1", "1e-05", "0.0001",
                             "123456789.25", "2.5e300", "-3.75e-7", "1E+3"}) {
    const std::string text = std::string(R"({"n": [)") + number + "]}";
    SCOPED_TRACE(text);
    const JsonNode read = prototype::readBoundedJson(text.data(), text.size(), 1024);
    // The expected text is JUCE's print of the parsed number, so this layout follows JUCE's number
    // form, whereas the one-line layout keeps spellings such as 1.50 and 1e2.
    EXPECT_EQ(json::writeMultiLine(read),
              juce::JSON::toString(juce::JSON::parse(juce::String(text)), false).toStdString());
  }
}

TEST(JsonNodeWriter, OneLineLayoutIsTheVarWritersAndNumbersKeepTheirText) {
  const juce::var record = builtRecord();
  EXPECT_EQ(json::write(json::toNode(record)), json::write(record));
  const std::string text = R"({"a": 1.50, "b": -0, "c": [1e2, true, null], "d": "\u00e9"})";
  const JsonNode read = prototype::readBoundedJson(text.data(), text.size(), 1024);
  // The raw string holds the six characters of a JSON escape; reading decodes them, and the writer
  // emits the two UTF-8 bytes C3 A9.
  EXPECT_EQ(json::write(read), std::string("{\"a\": 1.50, \"b\": -0, \"c\": [1e2, true, null], \"d\": \"\xc3\xa9\"}"));
}

TEST(JsonNodeWriter, EachLayoutEscapesInItsOwnForm) {
  const JsonNode node = JsonNode::ofText("\x01\x07\x7f\"\\\t\xc3\xa9\xf0\x9f\x8e\xb9");
  // Here DEL and the non-ASCII characters stay as raw bytes, and byte 7 gets the numeric escape.
  EXPECT_EQ(json::write(node), "\"\\u0001\\u0007\x7f\\\"\\\\\\t\xc3\xa9\xf0\x9f\x8e\xb9\"");
  // JUCE's form is pure ASCII: byte 7 becomes \a, and the emoji U+1F3B9 splits into the surrogate
  // pair d83c dfb9.
  EXPECT_EQ(json::writeJuceLine(node), "\"\\u0001\\a\\u007f\\\"\\\\\\t\\u00e9\\ud83c\\udfb9\"");
  EXPECT_EQ(json::writeJuceLine(node),
            juce::JSON::toString(juce::String::fromUTF8(node.text.c_str()), true).toStdString());
}

TEST(JsonNodeWriter, FieldsTakeOnlyTheirOwnKind) {
  const std::string text = R"({"n": 0e0, "i": 12, "s": "12", "o": {}, "a": [], "z": null})";
  const JsonNode read = prototype::readBoundedJson(text.data(), text.size(), 1024);
  EXPECT_TRUE(json::isNumber(read["n"]));
  // The value is zero, but the exponent form keeps it from counting as an integer.
  EXPECT_FALSE(json::isInteger(read["n"]));
  EXPECT_TRUE(json::isInteger(read["i"], 12));
  EXPECT_FALSE(json::isInteger(read["s"]));
  EXPECT_EQ(json::text(read["s"]), "12");
  EXPECT_EQ(json::text(read["n"]), "");
  EXPECT_TRUE(json::isObject(read["o"]));
  EXPECT_FALSE(json::isObject(read["a"]));
  EXPECT_TRUE(json::isAbsentOrText(read, "missing"));
  // An explicit null is not the same as an absent field: the absent name passes, the null is
  // refused.
  EXPECT_FALSE(json::isAbsentOrText(read, "z"));
  EXPECT_TRUE(read["missing"].isNull());
  EXPECT_TRUE(read["a"].element(3).isNull());
}

TEST(JsonNodeWriter, SetReplacesInPlaceOrAddsLast) {
  JsonNode node = JsonNode::ofObject();
  node.set("a", JsonNode::ofInteger(1));
  node.set("b", JsonNode::ofText("x"));
  // The second set changes the kind from integer to boolean, yet "a" keeps its first place.
  node.set("a", JsonNode::ofBoolean(false));
  EXPECT_EQ(json::write(node), R"({"a": false, "b": "x"})");
}

} // namespace
} // namespace sorvane
