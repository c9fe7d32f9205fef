#pragma once

#include "decoding/json/JsonReader.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace sorvane::json {

// The kinds of a parsed record's members, each taking only its own kind:
// juce::var calls an array an object as well, reads a number as its decimal
// text and a text such as "inf" as a number.

inline bool isObject(const juce::var& value) {
  return value.getDynamicObject() != nullptr;
}

inline bool isInteger(const juce::var& value) {
  return value.isInt() || value.isInt64();
}

inline bool isInteger(const juce::var& value, juce::int64 expected) {
  return isInteger(value) && static_cast<juce::int64>(value) == expected;
}

inline bool isNumber(const juce::var& value) {
  return value.isInt() || value.isInt64() || value.isDouble();
}

// The member's text when it is a JSON string, else empty.
inline juce::String text(const juce::var& value) {
  return value.isString() ? value.toString() : juce::String();
}

// True when the object has no member of that name or a text there; null is
// no text.
inline bool isAbsentOrText(const juce::var& object, const juce::Identifier& name) {
  const auto* members = object.getDynamicObject();
  return members == nullptr || !members->hasProperty(name) || members->getProperty(name).isString();
}

// The same for the reader's own tree, which records read from outside use:
// its names enter no table that outlives the document.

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

inline juce::String text(const prototype::JsonNode& value) {
  return value.isString() ? juce::String::fromUTF8(value.text.data(), static_cast<int>(value.text.size()))
                          : juce::String();
}

inline bool isAbsentOrText(const prototype::JsonNode& object, std::string_view name) {
  const auto* member = object.find(name);
  return member == nullptr || member->isString();
}

} // namespace sorvane::json
