/*
 * Checks which texts isSafeForXmlReader lets through, judging processing instructions and
 * character references.
 */
#include "platform/XmlReaderGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvane::test {
namespace {

TEST(XmlReaderGuardTest, OnlyALeadingDeclarationAndWellFormedReferencesPass) {
  // The digit limits are tested from both sides: nine decimal digits pass and ten do not, eight
  // hexadecimal digits pass and nine do not. Leading zeros count as digits.
  const std::pair<std::string, bool> cases[] = {
      {"<a/>", true},
      {"", true},
      {" \n<?xml version=\"1.0\"?><a/>", true},
      {"<?xml version=\"1.0\"?><a/><?pi?>", false},
      {"<a/><?xml version=\"1.0\"?>", false},
      {"<?xml version=\"1.0\"", false},
      {"<?xml <a/> ?>", false},
      {"<a>&amp;&lt;&gt;&quot;&apos;</a>", true},
      {"<a>&AMP;</a>", false},
      {"<a>&#0123456789;</a>", false},
      {"<a>&#012345678;</a>", true},
      {"<a>&#x12345678;&#XaBcD;</a>", true},
      {"<a>&#x123456789;</a>", false},
      {"<a>&#x;&#;</a>", false},
      {"<a>&;</a>", false},
      {"<a>&#12a;</a>", false},
      {"<a>tail &", false},
      {"<a>&#65", false},
  };
  for (const auto& [text, safe] : cases)
    EXPECT_EQ(platform::isSafeForXmlReader(text), safe) << text;
  // The verdict is the text's own, not that of a NUL-terminated prefix.
  EXPECT_FALSE(platform::isSafeForXmlReader(std::string("<a/>\0<?pi?>", 11)));
}

} // namespace
} // namespace sorvane::test
