#pragma once

#include "decoding/json/JsonReader.h"

#include <juce_core/juce_core.h>

#include <string>

namespace sorvane::json {

// Writes a value as JSON on one line in the layout {"key": value, ...} and
// [a, b], as UTF-8 without escaping non-ASCII characters. Control characters
// become \uXXXX, doubles take their shortest exact form and always show a
// point or an exponent, and non-finite doubles, void and undefined are null.
// Records that are re-read strictly or compared byte for byte use this, never
// JUCE's writer.
std::string write(const juce::var& value);
// The same for the reader's tree; a number keeps the text it was read with.
std::string write(const prototype::JsonNode& value);

// The reader's tree in JUCE's multi-line layout (two spaces of indent, lines
// ended by a carriage return and a line feed, characters beyond ASCII as
// \uXXXX, numbers as JUCE writes what it reads of them), which the records
// our code first wrote through JUCE keep: byte for byte what
// juce::JSON::toString(value, false) gives for the same record.
std::string writeMultiLine(const prototype::JsonNode& value);
// The same on one line ({"key": value, ...}, items parted by ", "), as
// juce::JSON::toString(value, true) gives it.
std::string writeJuceLine(const prototype::JsonNode& value);

// A value our own code built, as the reader's tree, so that it can join a
// record read from outside. Doubles take the writer's form above.
prototype::JsonNode toNode(const juce::var& value);

} // namespace sorvane::json
