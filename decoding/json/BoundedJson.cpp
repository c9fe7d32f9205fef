/*
 * Wraps the JSON reader with size, text and number checks and turns its many faults into just two
 * errors, one for exceeded budgets and one for invalid content. The cheap checks on the raw bytes
 * run before parsing, and the range check on numbers walks the finished tree. Streams are loaded
 * separately into a string, which the caller then passes to one of the parsing functions.
 */
#include "decoding/json/BoundedJson.h"

#include "platform/Cancellation.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sorvane::prototype {

namespace {

using namespace bounded_json_detail;

[[noreturn]] void throwBudget() {
  throw std::length_error(budgetMessage);
}

[[noreturn]] void throwInvalid() {
  throw std::runtime_error(invalidMessage);
}

// A number beyond a double's range makes the whole record invalid.
void checkFinite(const JsonNode& node) {
  // Plain integers are skipped: the bounded number rule holds them to 19 significant digits, which
  // a double can represent as a finite value.
  if (node.isNumber() && node.text.find_first_of(".eE") != std::string::npos && !std::isfinite(*node.number()))
    throwInvalid();
  for (const auto& member : node.members)
    checkFinite(member.value);
  for (const auto& element : node.elements)
    checkFinite(element);
}

} // namespace

JsonNode bounded_json_detail::readWithLimits(const char* text, std::size_t length, std::uint64_t byteLimit,
                                             const BoundedJsonLimits& limits) {
  // Comes first because memchr needs real bytes and the cast to int below relies on the 1 MiB cap,
  // which holds even when byteLimit is larger.
  if (length == 0 || length > byteLimit || length > maximumTextBytes)
    throwBudget();
  if (std::memchr(text, 0, length) != nullptr)
    throwInvalid();
  if (!isStrictUtf8(text, static_cast<int>(length)))
    throwInvalid();
  const JsonReaderRules rules{.maxValues = limits.maxValues,
                              .keysCount = true,
                              .maxContainerDepth = limits.maxDepth - 1,
                              .maxValueDepth = limits.maxDepth,
                              .maxStringBytes = limits.maxStringBytes,
                              .boundedNumbers = true};
  JsonNode root;
  try {
    root = JsonReader({text, length}, rules).readDocument();
  } catch (const JsonReadError& error) {
    if (error.isBudget())
      throwBudget();
    throwInvalid();
  }
  checkFinite(root);
  return root;
}

JsonNode readBoundedJson(const char* text, std::size_t length, std::uint64_t byteLimit) {
  return bounded_json_detail::readWithLimits(text, length, byteLimit, BoundedJsonLimits{});
}

JsonNode readBoundedJson(std::span<const std::uint8_t> text, std::uint64_t byteLimit) {
  // An empty span may carry a null pointer; the length check refuses it before the pointer is
  // read.
  return readBoundedJson(reinterpret_cast<const char*>(text.data()), text.size(), byteLimit);
}

std::string readBoundedJsonFile(juce::InputStream& stream, std::uint64_t byteLimit,
                                const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  const juce::int64 total = stream.getTotalLength();
  // Checked before the string is allocated, so a claimed length can't cost more than 1 MiB. A
  // stream of unknown length, reported as -1, fails here too.
  if (total <= 0 || static_cast<std::uint64_t>(total) > byteLimit ||
      static_cast<std::uint64_t>(total) > maximumTextBytes || !stream.setPosition(0))
    throwBudget();
  constexpr std::size_t pieceBytes = 65536;
  std::string text(static_cast<std::size_t>(total), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    // 150000 bytes arrive as 65536, 65536 and 18928.
    const std::size_t piece = std::min(pieceBytes, text.size() - done);
    if (stream.read(text.data() + done, static_cast<int>(piece)) != static_cast<int>(piece))
      throwInvalid();
    done += piece;
  }
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  char extra = 0;
  // Trying one byte more finds a stream that grew during the reading, and asking for the length
  // again finds one whose reported size changed.
  if (stream.read(&extra, 1) > 0 || !stream.isExhausted() || stream.getTotalLength() != total)
    throwInvalid();
  return text;
}

} // namespace sorvane::prototype
