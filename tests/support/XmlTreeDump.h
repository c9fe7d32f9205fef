#pragma once

// One text for a tree our XML reader built and for JUCE's element, so that a
// test or a fuzz target can hold the two readers to the same reading.

#include "decoding/BoundedXml.h"

#include <juce_core/juce_core.h>

#include <string>

namespace sorvane::test {

inline std::string dump(const prototype::BoundedXmlNode& node) {
  if (node.isText)
    return "[" + node.text + "]";
  std::string out = "<" + node.name;
  for (const auto& [name, value] : node.attributes)
    out += " " + name + "=(" + value + ")";
  out += ">";
  for (const auto& child : node.children)
    out += dump(child);
  return out + "</>";
}

inline std::string dump(const juce::XmlElement& element) {
  if (element.isTextElement())
    return "[" + element.getText().toStdString() + "]";
  std::string out = "<" + element.getTagName().toStdString();
  for (int i = 0; i < element.getNumAttributes(); ++i)
    out += " " + element.getAttributeName(i).toStdString() + "=(" + element.getAttributeValue(i).toStdString() + ")";
  out += ">";
  for (const auto* child : element.getChildIterator())
    out += dump(*child);
  return out + "</>";
}

} // namespace sorvane::test
