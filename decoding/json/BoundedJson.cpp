#include "decoding/json/BoundedJson.h"

#include "platform/Cancellation.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvane::prototype {

namespace {

using namespace bounded_json_detail;

[[noreturn]] void throwBudget() {
  throw std::length_error(budgetMessage);
}

[[noreturn]] void throwInvalid() {
  throw std::runtime_error(invalidMessage);
}

double parseDouble(const std::string& number) {
  // strtod in the C locale: the decimal point never depends on the user's
  // settings, and overflow and underflow give infinity and zero as IEEE says.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(number.c_str(), nullptr, cLocale);
}

juce::String utf8String(const std::string& bytes) {
  return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

// NamedValueSet::set looks the name up before it appends, so an object of n
// keys built with it costs n * n / 2 comparisons. The reader has refused
// repeated keys already: the members go straight onto the set's one list.
using PropertyList = juce::Array<juce::NamedValueSet::NamedValue>;
static_assert(std::is_standard_layout_v<juce::NamedValueSet> && sizeof(juce::NamedValueSet) == sizeof(PropertyList),
              "juce::NamedValueSet is no longer just its list of values");

PropertyList& propertyList(juce::NamedValueSet& properties) {
  return *reinterpret_cast<PropertyList*>(&properties);
}

juce::var numberValue(const std::string& number, bool finiteOnly) {
  if (number.find_first_of(".eE") != std::string::npos) {
    const double value = parseDouble(number);
    if (finiteOnly && !std::isfinite(value))
      throwInvalid();
    return juce::var(value);
  }
  // The reader capped the digits at 9223372036854775807.
  std::size_t i = 0;
  const bool negative = number[0] == '-';
  if (negative)
    ++i;
  std::uint64_t magnitude = 0;
  for (; i < number.size(); ++i)
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(number[i] - '0');
  const auto signedValue = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (signedValue >= std::numeric_limits<int>::min() && signedValue <= std::numeric_limits<int>::max())
    return juce::var(static_cast<int>(signedValue));
  return juce::var(static_cast<juce::int64>(signedValue));
}

} // namespace

namespace {

// juce::Identifier pools its names in one sorted array and inserts each new
// one in place, moving every name after it. Pooled in ascending order, the
// names of a document move only the names pooled before it, never each
// other, so a document of n new names costs n steps and not n * n / 2.
class KeyNames {
public:
  explicit KeyNames(const JsonNode& root) {
    std::vector<std::string_view> keys;
    collect(root, keys);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    names_.reserve(keys.size());
    for (const std::string_view key : keys)
      names_.emplace_back(key, juce::Identifier(juce::String::fromUTF8(key.data(), static_cast<int>(key.size()))));
  }

  const juce::Identifier& operator[](std::string_view key) const {
    return std::lower_bound(names_.begin(), names_.end(), key,
                            [](const auto& name, std::string_view wanted) { return name.first < wanted; })
        ->second;
  }

private:
  static void collect(const JsonNode& node, std::vector<std::string_view>& keys) {
    for (const auto& [key, member] : node.members) {
      keys.push_back(key);
      collect(member, keys);
    }
    for (const auto& element : node.elements)
      collect(element, keys);
  }

  std::vector<std::pair<std::string_view, juce::Identifier>> names_;
};

juce::var toVar(const JsonNode& node, const KeyNames& names, bool finiteOnly) {
  switch (node.kind) {
  case JsonNode::Kind::object: {
    juce::DynamicObject::Ptr object(new juce::DynamicObject());
    auto& list = propertyList(object->getProperties());
    list.ensureStorageAllocated(static_cast<int>(node.members.size()));
    for (const auto& [key, member] : node.members)
      list.add({names[key], toVar(member, names, finiteOnly)});
    return juce::var(object.get());
  }
  case JsonNode::Kind::array: {
    juce::Array<juce::var> items;
    items.ensureStorageAllocated(static_cast<int>(node.elements.size()));
    for (const auto& element : node.elements)
      items.add(toVar(element, names, finiteOnly));
    return juce::var(std::move(items));
  }
  case JsonNode::Kind::string:
    return juce::var(utf8String(node.text));
  case JsonNode::Kind::number:
    return numberValue(node.text, finiteOnly);
  case JsonNode::Kind::boolean:
    return juce::var(node.boolean);
  case JsonNode::Kind::null:
    break;
  }
  return juce::var();
}

} // namespace

juce::var jsonNodeToVar(const JsonNode& node) {
  return toVar(node, KeyNames(node), false);
}

juce::var bounded_json_detail::parseWithLimits(const char* text, std::size_t length, std::uint64_t byteLimit,
                                               const BoundedJsonLimits& limits) {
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
  try {
    const JsonNode root = JsonReader({text, length}, rules).readDocument();
    return toVar(root, KeyNames(root), true);
  } catch (const JsonReadError& error) {
    if (error.isBudget())
      throwBudget();
    throwInvalid();
  }
}

juce::var parseBoundedJson(const char* text, std::size_t length, std::uint64_t byteLimit) {
  return bounded_json_detail::parseWithLimits(text, length, byteLimit, BoundedJsonLimits{});
}

juce::var parseBoundedJson(std::span<const std::uint8_t> text, std::uint64_t byteLimit) {
  return parseBoundedJson(reinterpret_cast<const char*>(text.data()), text.size(), byteLimit);
}

std::string readBoundedJsonFile(juce::InputStream& stream, std::uint64_t byteLimit,
                                const std::function<bool()>& shouldCancel) {
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  const juce::int64 total = stream.getTotalLength();
  if (total <= 0 || static_cast<std::uint64_t>(total) > byteLimit ||
      static_cast<std::uint64_t>(total) > maximumTextBytes || !stream.setPosition(0))
    throwBudget();
  constexpr std::size_t pieceBytes = 65536;
  std::string text(static_cast<std::size_t>(total), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    platform::throwIfCancelled(shouldCancel, cancelledMessage);
    const std::size_t piece = std::min(pieceBytes, text.size() - done);
    if (stream.read(text.data() + done, static_cast<int>(piece)) != static_cast<int>(piece))
      throwInvalid();
    done += piece;
  }
  platform::throwIfCancelled(shouldCancel, cancelledMessage);
  char extra = 0;
  if (stream.read(&extra, 1) > 0 || !stream.isExhausted() || stream.getTotalLength() != total)
    throwInvalid();
  return text;
}

} // namespace sorvane::prototype
