/*
 * Turns JSON text into Value trees, leaving the syntax to prototype::JsonReader and converting its
 * nodes with valueOf. parse reads a whole document at once, while Parser reads value by value and
 * carries its position and count of values from call to call. Read errors from the reader all
 * surface as the one failInvalid message, and the accessors of Value throw when the kind does not
 * match.
 */
#include "release/Json.h"

#include "decoding/json/JsonReader.h"

#include <stdexcept>

namespace sorvane::dependencies::json {

namespace {

// Release records carry unsigned 64-bit counters, keys of any spelling and
// whatever bytes their signer wrote; their budget is the caller's count of
// values at depths 0 to 8.
prototype::JsonReaderRules recordRules(std::size_t maxValues) {
  return {.maxValues = maxValues, .maxContainerDepth = 8, .maxValueDepth = 8, .emptyKeys = true, .nulEscapes = true};
}

std::uint64_t unsignedReading(const std::string& number, bool& fits) {
  std::uint64_t reading = 0;
  // A sign, point or exponent is enough to refuse the number: "-1", "1.5" and "1e3" all give 0
  // with fits false.
  fits = number.find_first_not_of("0123456789") == std::string::npos;
  for (const char digit : number) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a final 5 gives
    // exactly UINT64_MAX and passes, while a final 6 is refused.
    if (!fits || reading > (UINT64_MAX - d) / 10) {
      fits = false;
      return 0;
    }
    reading = reading * 10 + d;
  }
  return reading;
}

// valueOf casts one enumeration to the other by number, so their values must agree.
static_assert(static_cast<int>(Kind::object) == static_cast<int>(prototype::JsonNode::Kind::object) &&
              static_cast<int>(Kind::null) == static_cast<int>(prototype::JsonNode::Kind::null));

// Moves the contents out of the node and recurses into members and elements; the reader's depth
// limit of 8 also bounds this recursion.
Value valueOf(prototype::JsonNode&& node) {
  Value value;
  value.kind = static_cast<Kind>(node.kind);
  switch (node.kind) {
  case prototype::JsonNode::Kind::object:
    for (auto& [key, member] : node.members)
      value.members.emplace(std::move(key), valueOf(std::move(member)));
    break;
  case prototype::JsonNode::Kind::array:
    value.elements.reserve(node.elements.size());
    for (auto& element : node.elements)
      value.elements.push_back(valueOf(std::move(element)));
    break;
  case prototype::JsonNode::Kind::string:
    value.text = std::move(node.text);
    break;
  case prototype::JsonNode::Kind::number:
    value.integer = unsignedReading(node.text, value.isInteger);
    break;
  case prototype::JsonNode::Kind::boolean:
    value.boolean = node.boolean;
    break;
  case prototype::JsonNode::Kind::null:
    break;
  }
  return value;
}

} // namespace

void failInvalid() {
  throw std::runtime_error("Invalid dependency manifest JSON");
}

const Value& Value::member(std::string_view key) const {
  if (kind == Kind::object) {
    const auto found = members.find(std::string(key));
    if (found != members.end())
      return found->second;
  }
  throw std::runtime_error("Missing dependency manifest field: " + std::string(key));
}

std::string Value::string() const {
  if (kind != Kind::string)
    throw std::runtime_error("Dependency manifest string required");
  return text;
}

// Returns the integer when there is one. A number such as 1.5 has the right kind but isInteger
// false, so it throws as well.
std::uint64_t failNotInteger(const Value& value) {
  if (value.kind != Kind::number || !value.isInteger)
    throw std::runtime_error("Dependency manifest integer required");
  return value.integer;
}

void Parser::skipWhiteSpace() {
  const auto rules = recordRules(0);
  prototype::JsonReader reader(text, rules, position);
  reader.skipWhiteSpace();
  position = reader.position();
}

Value Parser::parseValue(int depth) {
  // Keeps the unsigned subtraction below from wrapping. With a limit of 100 and 30 values used,
  // the next read may take 70.
  if (valueCount > maxValues)
    failInvalid();
  const auto rules = recordRules(maxValues - valueCount);
  prototype::JsonReader reader(text, rules, position);
  try {
    Value value = valueOf(reader.readValue(depth));
    // Updated only after a successful read, so a failure leaves position and count as they were.
    position = reader.position();
    valueCount += reader.valueCount();
    return value;
  } catch (const prototype::JsonReadError&) {
    failInvalid();
  }
}

Value parse(std::string_view text, std::size_t maxValues) {
  const auto rules = recordRules(maxValues);
  try {
    return valueOf(prototype::JsonReader(text, rules).readDocument());
  } catch (const prototype::JsonReadError&) {
    failInvalid();
  }
}

} // namespace sorvane::dependencies::json
