#include "decoding/BoundedXml.h"
#include "decoding/PreferenceXml.h"
#include "platform/XmlReaderGuard.h"
#include "tests/support/XmlTreeDump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace sorvane::prototype {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using test::dump;

// What JUCE's reader makes of a text it can safely be given, as the tree
// reader's dump; "none" for no element.
std::string juceReading(std::string_view text) {
  juce::XmlDocument document(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
  const auto root = document.getDocumentElement();
  return root == nullptr ? "none" : dump(*root);
}

std::string treeReading(std::string_view text) {
  const auto root = readBoundedXmlTree(bytesOf(text));
  return root ? dump(*root) : "none";
}

TEST(BoundedXmlTree, ReadsWhatJucesReaderReadsOnTheTextsItMayBeGiven) {
  const char* const cases[] = {
      "<a/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"x > y\" c='<'/>",
      "<!-- note --><a/>",
      "<a b=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x41;&#X42;&#0;\"/>",
      "<a>  text &amp; more\r\n line\rend  <b/>  </a>",
      "<a>   <b/>\n\t</a>",
      "<a><![CDATA[ <raw> ]]><![CDATA[]]></a>",
      "<a>x<!-- c -->y</a>",
      "<a b=c/>",
      "<a><b x=y/>rest</a>",
      "<a b = \"1\"c='2' b=\"3\"/>",
      "< a ></a>",
      "<a></b>",
      "<a><b></a>",
      "<a><b>cut</",
      "<a/>trailing <b/> text",
      "text<a/>",
      "<a %/>",
      "<a b/>",
      "<a b=\"never closed/>",
      "<a>",
      "",
      "   ",
      "\xEF\xBB\xBF<a/>",
      "<a \xC3\xA9=\"1\"/>",
      "<\xC3\xA9t\xC3\xA9 x=\"\xE2\x82\xAC\"/>",
      "<a>&#32;</a>",
      "<a>&#x20AC;&#160;</a>",
      "<a><!-- never closed </a>",
      "<a <!-- x --> b=\"1\"/>",
      "<a\n\tb=\"1\"\n/>",
      "<a>\xC2\xA0</a>",
      "<a b=\"",
      "<a<!--b=\"1\"\"c",
  };
  for (const char* text : cases) {
    ASSERT_TRUE(platform::isSafeForXmlReader(text)) << text;
    EXPECT_EQ(treeReading(text), juceReading(text)) << text;
  }
}

TEST(BoundedXmlTree, AgreesWithJucesReaderOnMixedMarkup) {
  // Pieces that meet JUCE's reader's turns: white space, comments, quoting,
  // references, CDATA, close tags of any name, unquoted values.
  const char* const pieces[] = {"<a",      "<b",     ">",   "/>",       "</a>",  "</b",     " ", "\r\n",
                                "x=\"1\"", "y='<>'", "z=w", "<!--c-->", "&amp;", "&#66;",   "t", "<![CDATA[d]]>",
                                "=",       "\"",     "'",   "\t",       "</",    "\xC3\xA9"};
  std::mt19937 random(20261231);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 14);
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = "<r>";
    for (int i = length(random); i > 0; --i)
      text += pieces[pick(random)];
    text += "</r>";
    if (!platform::isSafeForXmlReader(text))
      continue;
    ++compared;
    ASSERT_EQ(treeReading(text), juceReading(text)) << text;
  }
  EXPECT_GT(compared, 10000);
}

TEST(BoundedXmlTree, RefusesWhatNoCheckedTextHoldsAndNeverLoops) {
  const char* const cases[] = {
      "<!DOCTYPE a><a/>",
      "<a>x<?pi?>y</a>", // JUCE's reader never returns from this one
      "<a>&nbsp;</a>",    "<a b=\"&\"/>", "<a><![CDATA[x</a>",
  };
  for (const char* text : cases)
    EXPECT_EQ(treeReading(text), "none") << text;
  std::string deep;
  for (int i = 0; i < 300; ++i)
    deep += "<e>";
  EXPECT_EQ(treeReading(deep), "none");
  EXPECT_EQ(treeReading(std::string("<a>\xC0\xAF</a>")), "none");
  // A zero byte ends the text.
  EXPECT_EQ(treeReading(std::string("<a/>\0<", 6)), "<a></>");
}

TEST(BoundedXmlTree, TellsTagsAndAttributesAsJucesElementDid) {
  const auto root = readBoundedXmlTree(
      bytesOf("<Root n=\" 12x\" d=\"2.5e1\" t=\"  yes\" f=\"no\" n=\"7\"><custom k=\"v\"/><Custom k=\"w\"/></Root>"));
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->hasTagName("root"));
  EXPECT_EQ(root->intAttribute("n"), 12); // the first of repeats
  EXPECT_EQ(root->intAttribute("N", -1), -1);
  EXPECT_DOUBLE_EQ(root->doubleAttribute("d"), 25.0);
  EXPECT_TRUE(root->boolAttribute("t"));
  EXPECT_FALSE(root->boolAttribute("f", true));
  EXPECT_TRUE(root->boolAttribute("missing", true));
  ASSERT_NE(root->childByName("CUSTOM"), nullptr);
  EXPECT_EQ(root->childByName("CUSTOM")->stringAttribute("k"), "v");
  EXPECT_EQ(root->childByName("other"), nullptr);
}

// Names in rising order, from "<prefix>00000" on.
std::string attributesNamed(int count, char prefix) {
  std::string text = "<SorvaneStartup";
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), " %c%05d=''", prefix, i);
    text += name;
  }
  return text + "/>";
}

template <typename Read> double secondsToRead(const std::string& text, Read read) {
  const auto start = std::chrono::steady_clock::now();
  const bool readOk = read(text);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(readOk);
  return spent.count();
}

// The second document's names all sort below the first's: a sorted table
// of names kept between documents would shift every name of the first for
// each name of the second. JUCE's table is emptied of unused names before
// each document read alone, so that it would show such a cost.
template <typename Read> void expectEachCostsAsAlone(int count, Read read) {
  const auto first = attributesNamed(count, 'm');
  const auto second = attributesNamed(count, 'a');
  auto& pool = juce::StringPool::getGlobalPool();
  pool.garbageCollect();
  const double firstAlone = secondsToRead(first, read);
  pool.garbageCollect();
  const double secondAlone = secondsToRead(second, read);
  pool.garbageCollect();
  const double firstBefore = secondsToRead(first, read);
  const double secondAfter = secondsToRead(second, read);
  EXPECT_LT(firstBefore, 3 * firstAlone + 0.02);
  EXPECT_LT(secondAfter, 3 * secondAlone + 0.02);
}

TEST(BoundedXmlTree, ADocumentOfManyNamesCostsAsMuchAfterAnotherAsAlone) {
  expectEachCostsAsAlone(100000, [](const std::string& text) {
    const auto root = readBoundedXmlTree(bytesOf(text));
    return root && root->attributes.size() == 100000;
  });
  // A preference file as large as one may be.
  expectEachCostsAsAlone(6500, [](const std::string& text) {
    const auto root = parsePreferenceXml(text.data(), text.size());
    return root != nullptr && root->attributes.size() == 6500;
  });
}

} // namespace
} // namespace sorvane::prototype
