#pragma once

#include "decoding/json/JsonReader.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace sorvane::json {

// The kinds of a record's members, each taking only its own kind (a number
// is no text and an array no object), read from the reader's own tree, whose
// names enter no table that outlives the document.

inline bool isObject(const prototype::JsonNode& value) {
  return value.isObject();
}

inline bool isInteger(const prototype::JsonNode& value) {
  return value.integer().has_value();
}

inline bool isInteger(const prototype::JsonNode& value, std::int64_t expected) {
  return value.integer() == expected;
}

inline bool isNumber(const prototype::JsonNode& value) {
  return value.isNumber();
}

// The member's text when it is a JSON string, else empty.
inline juce::String text(const prototype::JsonNode& value) {
  return value.isString() ? juce::String::fromUTF8(value.text.data(), static_cast<int>(value.text.size()))
                          : juce::String();
}

// True when the object has no member of that name or a text there; null is
// no text.
inline bool isAbsentOrText(const prototype::JsonNode& object, std::string_view name) {
  const auto* member = object.find(name);
  return member == nullptr || member->isString();
}

} // namespace sorvane::json
