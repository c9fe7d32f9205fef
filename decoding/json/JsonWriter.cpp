#include "decoding/json/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace sorvane::json {
namespace {

void writeString(std::string& out, const juce::String& text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char* p = text.toRawUTF8(); *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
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
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

void writeDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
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
    out += "null";
  }
}

} // namespace

std::string write(const juce::var& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

} // namespace sorvane::json
