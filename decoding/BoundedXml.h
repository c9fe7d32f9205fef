#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::prototype {

// A cheap structural check that runs before JUCE's XML parser sees metadata
// from a file: 1 byte to 1 MiB, no NUL, no document type or other "<!"
// declaration, one root element, quoted attribute values, matching end tags,
// at most 4096 start tags and 16 open elements. A leading byte-order mark is
// ignored.
bool isBoundedWellFormedXml(std::span<const std::uint8_t> text) noexcept;

// The texts of the elements `leaf` inside an element `group` inside the root
// `root` of a document that passes the check above (names compared ignoring
// ASCII case, references decoded, comments skipped, CDATA taken as text).
// Nothing when the check fails, the root has another name or such a leaf
// holds an element. Names are compared where they stand and kept nowhere,
// so no name of the document outlives the call.
std::optional<std::vector<std::string>> readBoundedXmlLeafTexts(std::span<const std::uint8_t> text,
                                                                std::string_view root, std::string_view group,
                                                                std::string_view leaf);

// An element of a document read by readBoundedXmlTree, or a run of text
// between its elements. Names and texts are plain strings of this tree: no
// name of the document enters a table that outlives it.
struct BoundedXmlNode {
  bool isText = false;
  std::string text;                                            // a text's characters
  std::string name;                                            // an element's tag name
  std::vector<std::pair<std::string, std::string>> attributes; // in the document's order, repeats kept
  std::vector<BoundedXmlNode> children;                        // elements and texts in order

  // Tag names match ignoring case, as JUCE's do.
  bool hasTagName(const char* tag) const;
  // The first element among the children with that tag name.
  const BoundedXmlNode* childByName(const char* tag) const;
  // Attribute names match byte for byte; the first of repeats answers. The
  // values convert as JUCE's element converts them.
  const std::string* attribute(std::string_view attributeName) const noexcept;
  bool hasAttribute(std::string_view attributeName) const noexcept { return attribute(attributeName) != nullptr; }
  juce::String stringAttribute(std::string_view attributeName, const juce::String& fallback = {}) const;
  int intAttribute(std::string_view attributeName, int fallback = 0) const;
  double doubleAttribute(std::string_view attributeName, double fallback = 0.0) const;
  bool boolAttribute(std::string_view attributeName, bool fallback = false) const;
};

// The root element of UTF-8 text, read as JUCE 7's XML reader reads it
// (white space, comments and instructions skipped between markup and inside
// tags, an attribute without a quoted value ending its tag, a close tag's
// name not compared, anything after the root ignored, texts of white space
// alone dropped, CDATA kept as text), so that a reader's own bounded check
// keeps its meaning. Nothing for text JUCE's reader refuses, text that is
// not UTF-8 or above 1 MiB, elements more than 256 deep, a document type,
// an unterminated CDATA or comment, and any reference other than the five
// named ones and terminated numeric ones. Text ends at a zero byte.
std::optional<BoundedXmlNode> readBoundedXmlTree(std::span<const std::uint8_t> text);

} // namespace sorvane::prototype
