/*
 * Parses JSON by recursive descent into a tree of nodes and offers lookups on that tree. One
 * position moves forward through the text: readValue picks the kind by the first character, and
 * readContainer calls back into it one level deeper. Limits from the rules are enforced along the
 * way, and every fault leaves as an exception with a byte position, so no partial tree is
 * returned. Numbers stay as written text until integer or number converts them.
 */
#include "decoding/json/JsonReader.h"

#include "decoding/json/JsonText.h"

#include <cstdlib>
#include <iterator>
#include <locale.h>
#include <set>
#include <utility>

namespace sorvane::prototype {

namespace {

bool isWhiteSpace(char c) noexcept {
  // Just the four characters JSON allows; isspace would accept more and depends on the locale.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// In the order of JsonFault.
constexpr const char* faultTexts[] = {
    "unexpected text",  "too many values",           "nesting too deep",        "string too long",
    "number too large", "exponent too large",        "malformed number",        "empty key",
    "repeated key",     "unpaired surrogate escape", "text after the document",
};
// Catches a missing or surplus text as long as afterDocument stays the last fault; it can't notice
// texts in the wrong order.
static_assert(std::size(faultTexts) == static_cast<std::size_t>(JsonFault::afterDocument) + 1);

std::string describe(JsonFault fault, std::size_t position) {
  return std::string(faultTexts[static_cast<std::size_t>(fault)]) + " at byte " + std::to_string(position);
}

} // namespace

// The result points into this node's member list, so it must not be kept across a change to that
// list.
const JsonNode* JsonNode::find(std::string_view key) const noexcept {
  for (const auto& member : members)
    if (member.key == key)
      return &member.value;
  return nullptr;
}

const JsonNode& JsonNode::operator[](std::string_view key) const noexcept {
  // One shared empty node stands for every missing member, so lookups can be chained without
  // checks. It looks the same as a member that is null; use find where the difference matters.
  static const JsonNode none;
  const JsonNode* found = find(key);
  return found != nullptr ? *found : none;
}

const JsonNode& JsonNode::element(std::size_t index) const noexcept {
  static const JsonNode none;
  return index < elements.size() ? elements[index] : none;
}

std::size_t JsonNode::size() const noexcept {
  return isArray() ? elements.size() : isObject() ? members.size() : 0;
}

JsonNode JsonNode::ofText(std::string value) {
  JsonNode node;
  node.kind = Kind::string;
  node.text = std::move(value);
  return node;
}

JsonNode JsonNode::ofInteger(std::int64_t value) {
  JsonNode node;
  node.kind = Kind::number;
  // Stored as text, like a number that was read, so integer and number treat both alike.
  node.text = std::to_string(value);
  return node;
}

JsonNode JsonNode::ofBoolean(bool value) {
  JsonNode node;
  node.kind = Kind::boolean;
  node.boolean = value;
  return node;
}

JsonNode JsonNode::ofObject() {
  JsonNode node;
  node.kind = Kind::object;
  return node;
}

JsonNode JsonNode::ofArray() {
  JsonNode node;
  node.kind = Kind::array;
  return node;
}

// A replaced member keeps its place in the order and a new one goes last. The kind is not checked,
// so call it on an object: size ignores members on other kinds.
void JsonNode::set(std::string_view key, JsonNode value) {
  for (auto& member : members)
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  members.push_back({std::string(key), std::move(value)});
}

// The names passed in must differ from each other, since a repeated one would stand in for a
// member that is never checked.
bool JsonNode::hasExactlyMembers(std::initializer_list<std::string_view> keys) const noexcept {
  if (!isObject() || members.size() != keys.size())
    return false;
  // The reader refuses repeated names, so equal counts and every name found
  // mean the same set.
  for (const std::string_view key : keys)
    if (find(key) == nullptr)
      return false;
  return true;
}

std::optional<std::int64_t> JsonNode::integer() const noexcept {
  // Judged by spelling, not value: 1.0 and 1e3 are no integers here.
  if (!isNumber() || text.find_first_of(".eE") != std::string::npos)
    return std::nullopt;
  const bool negative = text[0] == '-';
  std::uint64_t magnitude = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests for overflow before multiplying. After 922337203685477580 a 7 still fits and an 8 does
    // not. The sign is ignored, so -9223372036854775808 is refused as well.
    if (magnitude > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<double> JsonNode::number() const noexcept {
  if (!isNumber())
    return std::nullopt;
  // The C locale: the decimal point never depends on the user's settings.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // A value too large for a double, such as 1e999, comes back as infinity, which callers have to
  // test for.
  return strtod_l(text.c_str(), nullptr, cLocale);
}

JsonReadError::JsonReadError(JsonFault fault, std::size_t position, std::string key)
    : std::runtime_error(describe(fault, position)), fault(fault), position(position), key(std::move(key)) {}

// Tells text that broke a limit from text that is wrong, so a caller can report the two
// differently.
bool JsonReadError::isBudget() const noexcept {
  return fault == JsonFault::tooManyValues || fault == JsonFault::tooDeep || fault == JsonFault::stringTooLong ||
         fault == JsonFault::numberTooLarge || fault == JsonFault::exponentTooLarge;
}

void JsonReader::fail(JsonFault fault) const {
  // Reports the current position; places that must point further back throw the error themselves.
  throw JsonReadError(fault, position_);
}

void JsonReader::skipWhiteSpace() noexcept {
  while (!atEnd() && isWhiteSpace(text_[position_]))
    ++position_;
}

void JsonReader::countValue() {
  // Counted before the value is read, so exactly maxValues pass and the next one fails. With keys
  // counted, {"a":1} costs three: the object, the key and the number.
  if (++count_ > rules_.maxValues)
    fail(JsonFault::tooManyValues);
}

JsonNode JsonReader::readDocument() {
  JsonNode node = readValue(0);
  skipWhiteSpace();
  // A second value after the first is refused, while trailing white space is fine.
  if (!atEnd())
    fail(JsonFault::afterDocument);
  return node;
}

JsonNode JsonReader::readValue(int depth) {
  skipWhiteSpace();
  if (depth > rules_.maxValueDepth)
    fail(JsonFault::tooDeep);
  countValue();
  if (atEnd())
    fail(JsonFault::invalid);
  JsonNode node;
  const char c = text_[position_];
  if (c == '"') {
    node.kind = JsonNode::Kind::string;
    node.text = readString(false);
  } else if (c == 't' || c == 'f') {
    readLiteral(c == 't' ? "true" : "false");
    node.kind = JsonNode::Kind::boolean;
    node.boolean = c == 't';
  } else if (c == 'n') {
    // A new node already stands for null, so there is nothing to set.
    readLiteral("null");
  } else if (c == '{' || c == '[') {
    // Containers have a limit of their own, so the deepest level can be left to plain values. It
    // also bounds the recursion.
    if (depth > rules_.maxContainerDepth)
      fail(JsonFault::tooDeep);
    readContainer(node, depth);
  } else if (c == '-' || isDigit(c)) {
    readNumber(node);
  } else {
    fail(JsonFault::invalid);
  }
  return node;
}

void JsonReader::readContainer(JsonNode& node, int depth) {
  const bool isObject = text_[position_] == '{';
  node.kind = isObject ? JsonNode::Kind::object : JsonNode::Kind::array;
  const char closer = isObject ? '}' : ']';
  ++position_;
  skipWhiteSpace();
  // Only here may the closer come without a value before it. After a comma the loop expects
  // another entry, so [1,] fails.
  if (!atEnd() && text_[position_] == closer) {
    ++position_;
    return;
  }
  // An ordered set: a file can choose names that share one hash value, and
  // a hash table's worst case would then be quadratic in the names.
  std::set<std::string, std::less<>> keys;
  for (;;) {
    if (isObject) {
      skipWhiteSpace();
      // Remembered so that a repeated key is reported at its opening quote instead of after it.
      const std::size_t keyAt = position_;
      if (rules_.keysCount)
        countValue();
      std::string key = readString(true);
      // The set takes a copy, which leaves key free to be moved into the member or the error.
      if (!keys.insert(key).second)
        throw JsonReadError(JsonFault::repeatedKey, keyAt, std::move(key));
      skipWhiteSpace();
      if (atEnd() || text_[position_] != ':')
        fail(JsonFault::invalid);
      ++position_;
      JsonNode member = readValue(depth + 1);
      node.members.push_back({std::move(key), std::move(member)});
    } else {
      node.elements.push_back(readValue(depth + 1));
    }
    skipWhiteSpace();
    if (atEnd())
      fail(JsonFault::invalid);
    const char next = text_[position_];
    if (next == closer) {
      ++position_;
      return;
    }
    if (next != ',')
      fail(JsonFault::invalid);
    ++position_;
  }
}

std::string JsonReader::readString(bool isKey) {
  if (atEnd() || text_[position_] != '"')
    fail(JsonFault::invalid);
  const std::size_t start = ++position_;
  if (isKey && !rules_.emptyKeys && !atEnd() && text_[position_] == '"')
    throw JsonReadError(JsonFault::emptyKey, start - 1);
  std::string out;
  for (;;) {
    if (atEnd())
      fail(JsonFault::invalid);
    const char c = text_[position_];
    if (c == '"') {
      ++position_;
      return out;
    }
    // Length is measured in the source text. With a limit of 4, "abcd" passes because its closing
    // quote is seen first, and a fifth character fails here.
    if (position_ - start >= rules_.maxStringBytes)
      fail(JsonFault::stringTooLong);
    // The cast keeps UTF-8 bytes from 0x80 up from turning negative and passing for control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20)
      fail(JsonFault::invalid);
    if (c != '\\') {
      out += c;
      ++position_;
      continue;
    }
    if (text_.size() - position_ < 2)
      fail(JsonFault::invalid);
    const char escape = text_[position_ + 1];
    if (escape == 'u') {
      appendUtf8(out, readEscapedUnit());
    } else {
      const char plain = jsonEscapedCharacter(escape);
      if (plain == 0)
        fail(JsonFault::invalid);
      out += plain;
      position_ += 2;
    }
    if (position_ - start > rules_.maxStringBytes)
      fail(JsonFault::stringTooLong);
  }
}

std::uint32_t JsonReader::readEscapedUnit() {
  const std::size_t at = position_;
  const int unit = jsonHexUnit(text_, at + 2);
  if (unit < 0)
    fail(JsonFault::invalid);
  const auto high = static_cast<std::uint32_t>(unit);
  if (high == 0 && !rules_.nulEscapes)
    fail(JsonFault::invalid);
  // A low half can't come first; the position still rests on its backslash for the error.
  if (isLowSurrogate(high))
    fail(JsonFault::unpairedSurrogate);
  position_ += 6;
  if (!isHighSurrogate(high))
    return high;
  const int low = text_.size() - position_ >= 2 && text_[position_] == '\\' && text_[position_ + 1] == 'u'
                      ? jsonHexUnit(text_, position_ + 2)
                      : -1;
  if (low < 0 || !isLowSurrogate(static_cast<std::uint32_t>(low))) {
    // Steps back so the error names the first half of the pair.
    position_ = at;
    fail(JsonFault::unpairedSurrogate);
  }
  position_ += 6;
  return joinSurrogates(high, static_cast<std::uint32_t>(low));
}

void JsonReader::readLiteral(std::string_view word) {
  // Near the end substr returns fewer characters, which then differ from the word. What follows is
  // left to the caller, so truex fails at the x.
  if (text_.substr(position_, word.size()) != word)
    fail(JsonFault::invalid);
  position_ += word.size();
}

void JsonReader::readDigitRun(bool isExponent) {
  const std::size_t start = position_;
  while (!atEnd() && isDigit(text_[position_]))
    ++position_;
  if (position_ == start)
    fail(JsonFault::malformedNumber);
  if (!rules_.boundedNumbers)
    return;
  // Leading zeros carry no size, so an exponent of 0001000 passes as 1000.
  std::size_t significant = start;
  while (significant < position_ && text_[significant] == '0')
    ++significant;
  const std::string_view digits = text_.substr(significant, position_ - significant);
  constexpr std::string_view largest = "9223372036854775807";
  // Digits of equal length compare as text just as they do as numbers. Fractions come through here
  // too, so 0.12345678901234567890 fails for its 20 digits.
  if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
    throw JsonReadError(JsonFault::numberTooLarge, start);
  if (isExponent && (digits.size() > 4 || (digits.size() == 4 && digits > "1000")))
    throw JsonReadError(JsonFault::exponentTooLarge, start);
}

void JsonReader::readNumber(JsonNode& node) {
  const std::size_t start = position_;
  if (text_[position_] == '-')
    ++position_;
  const std::size_t integerStart = position_;
  readDigitRun(false);
  // A lone 0 is fine, 01 and -01 are not; the error points past the sign.
  if (text_[integerStart] == '0' && position_ - integerStart > 1)
    throw JsonReadError(JsonFault::malformedNumber, integerStart);
  if (!atEnd() && text_[position_] == '.') {
    ++position_;
    readDigitRun(false);
  }
  if (!atEnd() && (text_[position_] == 'e' || text_[position_] == 'E')) {
    ++position_;
    if (!atEnd() && (text_[position_] == '+' || text_[position_] == '-'))
      ++position_;
    readDigitRun(true);
  }
  // "1x" is one bad number, not a number and a stray letter.
  if (!atEnd()) {
    const char next = text_[position_];
    if (!isWhiteSpace(next) && next != ',' && next != ']' && next != '}')
      fail(JsonFault::malformedNumber);
  }
  node.kind = JsonNode::Kind::number;
  // The exact spelling is kept, sign included, so no precision is lost by reading.
  node.text.assign(text_.substr(start, position_ - start));
}

} // namespace sorvane::prototype
