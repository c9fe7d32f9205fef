#include "decoding/json/BoundedJson.h"

#include "decoding/json/JsonText.h"
#include "platform/Cancellation.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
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

bool isWhiteSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

double parseDouble(const std::string& number) {
  // strtod in the C locale: the decimal point never depends on the user's
  // settings, and overflow and underflow give infinity and zero as IEEE says.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(number.c_str(), nullptr, cLocale);
}

// Builds the value of a text that BoundedJsonReader accepted, so it meets
// only well-formed input and checks nothing but repeated keys.
class JsonValueBuilder {
public:
  JsonValueBuilder(const char* text, std::size_t length) noexcept : text(text), length(length) {}

  juce::var value() {
    skipWhiteSpace();
    const char c = text[position];
    switch (c) {
    case '"':
      return juce::var(utf8String(stringValue()));
    case 't':
      position += 4;
      return juce::var(true);
    case 'f':
      position += 5;
      return juce::var(false);
    case 'n':
      position += 4;
      return juce::var();
    case '{':
      return objectValue();
    case '[':
      return arrayValue();
    default:
      return numberValue();
    }
  }

private:
  static juce::String utf8String(const std::string& bytes) {
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
  }

  juce::var objectValue() {
    juce::DynamicObject::Ptr object(new juce::DynamicObject());
    ++position;
    skipWhiteSpace();
    if (text[position] == '}') {
      ++position;
      return juce::var(object.get());
    }
    for (;;) {
      skipWhiteSpace();
      const juce::Identifier key(utf8String(stringValue()));
      skipWhiteSpace();
      ++position; // ':'
      juce::var member = value();
      // JUCE would let the last of two equal keys win silently; a record
      // that names a field twice is not one we wrote.
      if (object->hasProperty(key))
        throwInvalid();
      object->setProperty(key, std::move(member));
      skipWhiteSpace();
      if (text[position++] == '}')
        return juce::var(object.get());
    }
  }

  juce::var arrayValue() {
    juce::Array<juce::var> items;
    ++position;
    skipWhiteSpace();
    if (text[position] == ']') {
      ++position;
      return juce::var(std::move(items));
    }
    for (;;) {
      items.add(value());
      skipWhiteSpace();
      if (text[position++] == ']')
        return juce::var(std::move(items));
    }
  }

  juce::var numberValue() {
    const std::size_t start = position;
    bool isDouble = false;
    while (position < length) {
      const char c = text[position];
      if (c == '.' || c == 'e' || c == 'E')
        isDouble = true;
      else if (!isDigit(c) && c != '-' && c != '+')
        break;
      ++position;
    }
    if (isDouble)
      return juce::var(parseDouble(std::string(text + start, position - start)));
    // The reader capped the digits at 9223372036854775807.
    std::size_t i = start;
    const bool negative = text[i] == '-';
    if (negative)
      ++i;
    std::uint64_t magnitude = 0;
    for (; i < position; ++i)
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    const auto signedValue = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (signedValue >= std::numeric_limits<int>::min() && signedValue <= std::numeric_limits<int>::max())
      return juce::var(static_cast<int>(signedValue));
    return juce::var(static_cast<juce::int64>(signedValue));
  }

  std::string stringValue() {
    std::string out;
    ++position; // opening quote
    for (;;) {
      const char c = text[position];
      if (c == '"') {
        ++position;
        return out;
      }
      if (c != '\\') {
        out += c;
        ++position;
        continue;
      }
      const char escape = text[position + 1];
      position += 2;
      if (escape != 'u') {
        out += jsonEscapedCharacter(escape);
        continue;
      }
      // The grammar check has seen the digits and any low half.
      auto unit = static_cast<std::uint32_t>(jsonHexUnit({text, length}, position));
      position += 4;
      if (isHighSurrogate(unit)) {
        const auto low = static_cast<std::uint32_t>(jsonHexUnit({text, length}, position + 2));
        position += 6;
        unit = joinSurrogates(unit, low);
      }
      appendUtf8(out, unit);
    }
  }

  void skipWhiteSpace() noexcept {
    while (position < length && isWhiteSpace(text[position]))
      ++position;
  }

  const char* text;
  std::size_t length;
  std::size_t position = 0;
};

} // namespace

void BoundedJsonReader::readDocument() {
  readValue(0);
  skipWhiteSpace();
  if (position != length)
    throwInvalid();
}

void BoundedJsonReader::skipWhiteSpace() noexcept {
  while (position < length && isWhiteSpace(text[position]))
    ++position;
}

void BoundedJsonReader::countValue() {
  if (++count > limits.maxValues)
    throwBudget();
}

void BoundedJsonReader::readValue(int depth) {
  skipWhiteSpace();
  countValue();
  if (position >= length)
    throwInvalid();
  const char c = text[position];
  if (c == '"') {
    readString(false);
    return;
  }
  if (c == 't') {
    readLiteral("true");
    return;
  }
  if (c == 'f') {
    readLiteral("false");
    return;
  }
  if (c == 'n') {
    readLiteral("null");
    return;
  }
  if (c != '{' && c != '[') {
    readNumber();
    return;
  }
  if (depth >= limits.maxDepth)
    throwBudget();
  const bool isObject = c == '{';
  const char closer = isObject ? '}' : ']';
  ++position;
  skipWhiteSpace();
  if (position < length && text[position] == closer) {
    ++position;
    return;
  }
  for (;;) {
    if (isObject) {
      countValue();
      readString(true);
      skipWhiteSpace();
      if (position >= length || text[position] != ':')
        throwInvalid();
      ++position;
    }
    readValue(depth + 1);
    skipWhiteSpace();
    if (position >= length)
      throwInvalid();
    if (text[position] == closer) {
      ++position;
      return;
    }
    if (text[position] != ',')
      throwInvalid();
    ++position;
    skipWhiteSpace();
  }
}

void BoundedJsonReader::readString(bool isKey) {
  if (position >= length || text[position] != '"')
    throwInvalid();
  ++position;
  if (isKey && position < length && text[position] == '"')
    throwInvalid();
  std::size_t consumed = 0;
  for (;;) {
    if (position < length && text[position] == '"') {
      ++position;
      return;
    }
    if (consumed >= limits.maxStringBytes)
      throwBudget();
    if (position >= length)
      throwInvalid();
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x20)
      throwInvalid();
    if (byte != '\\') {
      ++position;
      ++consumed;
      continue;
    }
    if (length - position < 2)
      throwInvalid();
    const char escape = text[position + 1];
    position += 2;
    consumed += 2;
    if (escape == 'u') {
      const int unit = jsonHexUnit({text, length}, position);
      if (unit < 0)
        throwInvalid();
      position += 4;
      consumed += 4;
      if (unit == 0 || isLowSurrogate(static_cast<std::uint32_t>(unit)))
        throwInvalid();
      if (isHighSurrogate(static_cast<std::uint32_t>(unit))) {
        if (length - position < 2 || text[position] != '\\' || text[position + 1] != 'u')
          throwInvalid();
        const int low = jsonHexUnit({text, length}, position + 2);
        if (low < 0 || !isLowSurrogate(static_cast<std::uint32_t>(low)))
          throwInvalid();
        position += 6;
        consumed += 6;
      }
    } else if (jsonEscapedCharacter(escape) == 0) {
      throwInvalid();
    }
    if (consumed > limits.maxStringBytes)
      throwBudget();
  }
}

void BoundedJsonReader::readLiteral(const char* word) {
  const std::size_t size = std::strlen(word);
  if (length - position < size || std::memcmp(text + position, word, size) != 0)
    throwInvalid();
  position += size;
}

void BoundedJsonReader::readDigitRun(const char* limit) {
  const std::size_t start = position;
  while (position < length && isDigit(text[position]))
    ++position;
  if (position == start)
    throwInvalid();
  std::size_t significant = start;
  while (significant < position && text[significant] == '0')
    ++significant;
  const std::size_t digits = position - significant;
  const std::size_t limitDigits = std::strlen(limit);
  if (digits < limitDigits)
    return;
  if (digits == limitDigits && std::memcmp(text + significant, limit, digits) <= 0)
    return;
  throwBudget();
}

void BoundedJsonReader::readNumber() {
  static constexpr const char* integerLimit = "9223372036854775807";
  if (position < length && text[position] == '-')
    ++position;
  const std::size_t integerStart = position;
  readDigitRun(integerLimit);
  if (text[integerStart] == '0' && position - integerStart > 1)
    throwInvalid();
  if (position < length && text[position] == '.') {
    ++position;
    readDigitRun(integerLimit);
  }
  if (position < length && (text[position] == 'e' || text[position] == 'E')) {
    ++position;
    if (position < length && (text[position] == '+' || text[position] == '-'))
      ++position;
    readDigitRun("1000");
  }
}

juce::var bounded_json_detail::parseWithLimits(const char* text, std::size_t length, std::uint64_t byteLimit,
                                               const BoundedJsonLimits& limits) {
  if (length == 0 || length > byteLimit || length > maximumTextBytes)
    throwBudget();
  if (std::memchr(text, 0, length) != nullptr)
    throwInvalid();
  if (!isStrictUtf8(text, static_cast<int>(length)))
    throwInvalid();
  BoundedJsonReader reader(text, length, limits);
  reader.readDocument();
  return JsonValueBuilder(text, length).value();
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
