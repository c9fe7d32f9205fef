/*
 * Turns JUCE variants and the reader's JsonNode trees into JSON text by recursive descent,
 * appending to one string that each public function creates and returns. Two families share
 * writeQuoted: writeValue and writeNode give the compact one-line form with raw UTF-8, while
 * writeJuceNode reproduces JUCE's layouts and its escaping. toNode goes from variant to tree and
 * borrows writeDouble, so a double has the same text whether it is written directly or converted
 * first.
 */
#include "decoding/json/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace sorvane::json {
namespace {

constexpr char hex[] = "0123456789abcdef";

void writeEscapedUnit(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += hex[(unit >> shift) & 15];
}

// Our form keeps UTF-8 as it is and writes the control characters without a
// short form as \u00XX. JUCE's form has \a as well and writes DEL and every
// character beyond ASCII as UTF-16 units.
void writeQuoted(std::string& out, std::string_view text, bool juceForm) {
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = bytes[i];
    std::size_t length = 1;
    // Only JUCE's form decodes, since it needs whole code points to escape. In our form c stays a
    // single byte, and the bytes of a multi-byte character pass through one by one.
    if (juceForm && c >= 0x80) {
      // The lead byte tells the length, cut to the bytes that remain so that a sequence broken off
      // at the end of the text is not read past it.
      length = std::min<std::size_t>(c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2, text.size() - i);
      c &= length == 4 ? 0x07u : length == 3 ? 0x0fu : 0x1fu;
      for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (bytes[i + k] & 0x3fu);
    }
    i += length;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\a':
      if (juceForm)
        out += "\\a";
      else
        writeEscapedUnit(out, c);
      break;
    default:
      // DEL passes unescaped in our form but not in JUCE's. In our form only control characters
      // get beyond this test, because a byte is never as large as 0x10000.
      if (c >= 0x20 && (!juceForm || c < 0x7f)) {
        out += static_cast<char>(c);
      } else if (c >= 0x10000) {
        // A code point beyond 16 bits becomes a surrogate pair: 0x1f600 less 0x10000 is 0xf600,
        // whose upper bits give d83d and whose lower ten give de00.
        writeEscapedUnit(out, 0xd800 + ((c - 0x10000) >> 10));
        writeEscapedUnit(out, 0xdc00 + ((c - 0x10000) & 0x3ff));
      } else {
        writeEscapedUnit(out, c);
      }
    }
  }
  out += '"';
}

void writeBytes(std::string& out, std::string_view text) {
  writeQuoted(out, text, false);
}

void writeString(std::string& out, const juce::String& text) {
  writeBytes(out, std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

// JSON has no text for infinity or NaN, so both become null; toNode relies on that exact word.
void writeDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // Without a precision argument to_chars gives the shortest text that reads back as the same
  // double, which always fits the buffer, so the error code is not looked at.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // A whole value such as 3.0 comes out of to_chars as "3". The added ".0" keeps it from being
  // read back as an integer, while 1e+30 already shows its exponent.
  if (text.find_first_of(".eE") == std::string_view::npos)
    out += ".0";
}

void writeValue(std::string& out, const juce::var& value) {
  if (value.isString()) {
    writeString(out, value.toString());
  } else if (value.isVoid() || value.isUndefined()) {
    out += "null";
  } else if (value.isBool()) {
    out += static_cast<bool>(value) ? "true" : "false";
  } else if (value.isInt() || value.isInt64()) {
    // Both integer widths go through int64, so one conversion serves them without loss.
    out += std::to_string(static_cast<juce::int64>(value));
  } else if (value.isDouble()) {
    writeDouble(out, static_cast<double>(value));
  } else if (const auto* array = value.getArray()) {
    out += '[';
    for (int i = 0; i < array->size(); ++i) {
      if (i > 0)
        out += ", ";
      writeValue(out, array->getReference(i));
    }
    out += ']';
  } else if (auto* object = value.getDynamicObject()) {
    out += '{';
    const auto& properties = object->getProperties();
    for (int i = 0; i < properties.size(); ++i) {
      if (i > 0)
        out += ", ";
      writeString(out, properties.getName(i).toString());
      out += ": ";
      writeValue(out, properties.getValueAt(i));
    }
    out += '}';
  } else {
    // A variant of any other type, such as binary data, has no JSON form here and becomes null.
    out += "null";
  }
}

using prototype::JsonNode;

// Strings are escaped afresh from their decoded bytes, so an escape that was not needed is not
// restored. Members are written in stored order, with no sorting.
void writeNode(std::string& out, const JsonNode& value) {
  switch (value.kind) {
  case JsonNode::Kind::object:
    out += '{';
    for (std::size_t i = 0; i < value.members.size(); ++i) {
      if (i > 0)
        out += ", ";
      writeBytes(out, value.members[i].key);
      out += ": ";
      writeNode(out, value.members[i].value);
    }
    out += '}';
    return;
  case JsonNode::Kind::array:
    out += '[';
    for (std::size_t i = 0; i < value.elements.size(); ++i) {
      if (i > 0)
        out += ", ";
      writeNode(out, value.elements[i]);
    }
    out += ']';
    return;
  case JsonNode::Kind::string:
    writeBytes(out, value.text);
    return;
  case JsonNode::Kind::number:
    // Copied without conversion, so 1.50 stays 1.50 and digits beyond a double's precision
    // survive.
    out += value.text;
    return;
  case JsonNode::Kind::boolean:
    out += value.boolean ? "true" : "false";
    return;
  case JsonNode::Kind::null:
    out += "null";
    return;
  }
}

void writeJuceString(std::string& out, std::string_view text) {
  writeQuoted(out, text, true);
}

// The count must not be negative, as the cast would make it huge; writeJuceNode starts at 0 and
// only adds.
void writeSpaces(std::string& out, int count) {
  out.append(static_cast<std::size_t>(count), ' ');
}

// JUCE's two layouts: on one line items part with ", "; on many each item
// takes its own line, indented two spaces a level, and a line ends with a
// carriage return and a line feed.
void writeJuceNode(std::string& out, const JsonNode& value, int indent, bool oneLine) {
  // These three helpers hold all the differences between the two layouts, so the branches below
  // serve both. On one line, open and indentTo write nothing.
  const auto open = [&] {
    if (!oneLine)
      out += "\r\n";
  };
  // The last item gets no comma, but on many lines it still ends its line so that the closing
  // bracket stands on its own.
  const auto item = [&](std::size_t i, std::size_t count) {
    if (i + 1 < count)
      out += oneLine ? ", " : ",\r\n";
    else if (!oneLine)
      out += "\r\n";
  };
  const auto indentTo = [&](int spaces) {
    if (!oneLine)
      writeSpaces(out, spaces);
  };
  if (value.isObject()) {
    out += '{';
    // Unlike an array, an object opens its line even when empty: on many lines it gives a brace, a
    // line end and the closing brace, where an empty array gives [].
    open();
    for (std::size_t i = 0; i < value.members.size(); ++i) {
      indentTo(indent + 2);
      writeJuceString(out, value.members[i].key);
      out += ": ";
      // The value starts right after its key, so the deeper indent shows only on the lines that
      // follow: a member of an object nested once stands four spaces in.
      writeJuceNode(out, value.members[i].value, indent + 2, oneLine);
      item(i, value.members.size());
    }
    indentTo(indent);
    out += '}';
  } else if (value.isArray()) {
    out += '[';
    if (!value.elements.empty()) {
      open();
      for (std::size_t i = 0; i < value.elements.size(); ++i) {
        indentTo(indent + 2);
        writeJuceNode(out, value.elements[i], indent + 2, oneLine);
        item(i, value.elements.size());
      }
      indentTo(indent);
    }
    out += ']';
  } else if (value.isString()) {
    writeJuceString(out, value.text);
  } else if (value.isNumber()) {
    // As JUCE writes the value it would have read: an integer in decimal,
    // any other number through its variant's own text form.
    if (const auto integer = value.integer())
      out += std::to_string(*integer);
    else
      out += juce::var(*value.number()).toString().toStdString();
  } else {
    // Only booleans and null arrive here, and they read the same in both forms.
    writeNode(out, value);
  }
}

} // namespace

// Nothing follows the value, not even a line end; the same holds for the three writers below.
std::string write(const juce::var& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

std::string write(const JsonNode& value) {
  std::string out;
  writeNode(out, value);
  return out;
}

std::string writeMultiLine(const JsonNode& value) {
  std::string out;
  writeJuceNode(out, value, 0, false);
  return out;
}

std::string writeJuceLine(const JsonNode& value) {
  std::string out;
  writeJuceNode(out, value, 0, true);
  return out;
}

// Copies the whole variant, keeping the order of elements and properties. Whatever matches no
// branch leaves the node at its default kind, null.
JsonNode toNode(const juce::var& value) {
  if (value.isString())
    return JsonNode::ofText(value.toString().toStdString());
  if (value.isBool())
    return JsonNode::ofBoolean(static_cast<bool>(value));
  if (value.isInt() || value.isInt64())
    return JsonNode::ofInteger(static_cast<juce::int64>(value));
  JsonNode node;
  if (value.isDouble()) {
    std::string text;
    writeDouble(text, static_cast<double>(value));
    // writeDouble answers "null" for a non-finite value. The node then stays a real null instead
    // of a number whose text is not one.
    if (text != "null") {
      node.kind = JsonNode::Kind::number;
      node.text = std::move(text);
    }
  } else if (const auto* array = value.getArray()) {
    node = JsonNode::ofArray();
    for (const auto& element : *array)
      node.elements.push_back(toNode(element));
  } else if (auto* object = value.getDynamicObject()) {
    node = JsonNode::ofObject();
    for (const auto& property : object->getProperties())
      node.members.push_back({property.name.toString().toStdString(), toNode(property.value)});
  }
  return node;
}

} // namespace sorvane::json
