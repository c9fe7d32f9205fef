#pragma once

#include "decoding/json/JsonReader.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace sorvane::prototype {

// Budgets of one parse. The defaults are the ones every record reader uses;
// a caller with a structure of its own (a tempo map) may widen the counts but
// never the text size.
struct BoundedJsonLimits {
  std::uint64_t maxValues = 8192;    // values and object keys together
  int maxDepth = 16;                 // objects and arrays may open at depths 0 to maxDepth - 1
  std::size_t maxStringBytes = 8192; // between the quotes, escapes counted as written
};

// Reads a JSON record that an outside party may have changed into the
// reader's own tree, so that no name of it enters a table that outlives it:
// the length must be 1 to byteLimit and at most 1 MiB (else
// std::length_error "Decoder provenance JSON exceeds its parsing budget"); a
// NUL byte, invalid UTF-8, bad grammar, trailing text or a repeated key
// throws std::runtime_error "Decoder provenance JSON is invalid", and so does
// a number beyond a double's range (1e999); escaped surrogate pairs are
// joined.
JsonNode readBoundedJson(const char* text, std::size_t length, std::uint64_t byteLimit);
JsonNode readBoundedJson(std::span<const std::uint8_t> text, std::uint64_t byteLimit);

// The whole stream as text, read in pieces of 64 KiB with a cancel check
// before each ("Decoder provenance reading cancelled"). A length of 0, above
// the limit or above 1 MiB, or a stream that cannot go back to 0, is the
// budget error; a short read or a stream that grew is the invalid error.
std::string readBoundedJsonFile(juce::InputStream& stream, std::uint64_t byteLimit,
                                const std::function<bool()>& shouldCancel);

namespace bounded_json_detail {

inline constexpr std::size_t maximumTextBytes = 1048576;
inline constexpr const char* budgetMessage = "Decoder provenance JSON exceeds its parsing budget";
inline constexpr const char* invalidMessage = "Decoder provenance JSON is invalid";
inline constexpr const char* cancelledMessage = "Decoder provenance reading cancelled";

// readBoundedJson with other counts; the same size, NUL and UTF-8 rules.
JsonNode readWithLimits(const char* text, std::size_t length, std::uint64_t byteLimit, const BoundedJsonLimits& limits);

} // namespace bounded_json_detail

} // namespace sorvane::prototype
