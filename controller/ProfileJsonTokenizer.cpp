#include "controller/ProfileJsonTokenizer.h"

#include <array>
#include <cstddef>

namespace sorvane::prototype {

namespace {

constexpr const char* malformedNumber = "JSON contains a malformed number token";
constexpr const char* integerTooLarge = "JSON contains an integer magnitude larger than signed 64-bit parsing supports";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits with leading zeros removed must fit in a signed 64-bit magnitude.
bool fitsSigned64(std::string_view digits) {
  std::size_t first = 0;
  while (first < digits.size() && digits[first] == '0')
    ++first;
  const std::string_view significant = digits.substr(first);
  if (significant.size() > 19)
    return false;
  return significant.size() < 19 || significant <= std::string_view("9223372036854775807");
}

std::size_t digitRun(std::string_view bytes, std::size_t from) {
  std::size_t end = from;
  while (end < bytes.size() && isDigit(bytes[end]))
    ++end;
  return end;
}

// Checks the number starting at pos and returns the index just past it.
std::optional<std::string> scanNumber(std::string_view bytes, std::size_t& pos) {
  std::size_t i = pos;
  if (bytes[i] == '-')
    ++i;
  const std::size_t intStart = i;
  const std::size_t intEnd = digitRun(bytes, intStart);
  if (intEnd == intStart)
    return malformedNumber;
  if (bytes[intStart] == '0' && intEnd - intStart > 1)
    return malformedNumber;
  if (!fitsSigned64(bytes.substr(intStart, intEnd - intStart)))
    return integerTooLarge;
  i = intEnd;
  if (i < bytes.size() && bytes[i] == '.') {
    const std::size_t fracEnd = digitRun(bytes, i + 1);
    if (fracEnd == i + 1)
      return malformedNumber;
    if (!fitsSigned64(bytes.substr(i + 1, fracEnd - i - 1)))
      return integerTooLarge;
    i = fracEnd;
  }
  if (i < bytes.size() && (bytes[i] == 'e' || bytes[i] == 'E')) {
    ++i;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-'))
      ++i;
    const std::size_t expEnd = digitRun(bytes, i);
    if (expEnd == i)
      return malformedNumber;
    const std::string_view digits = bytes.substr(i, expEnd - i);
    if (!fitsSigned64(digits))
      return integerTooLarge;
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == '0')
      ++first;
    const std::string_view significant = digits.substr(first);
    if (significant.size() > 4 || (significant.size() == 4 && significant > std::string_view("1000")))
      return "JSON exponent exceeds the parsing budget";
    i = expEnd;
  }
  if (i < bytes.size()) {
    const char next = bytes[i];
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != ',' && next != ']' && next != '}')
      return malformedNumber;
  }
  pos = i;
  return std::nullopt;
}

} // namespace

std::optional<std::string> ProfileJsonTokenizer::scan(std::string_view bytes) {
  struct Bracket {
    char open = 0;
    bool expectsName = false;
  };
  std::array<Bracket, maxDepth> stack{};
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  std::size_t stringBytes = 0;

  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (inString) {
      if (++stringBytes > maxStringBytes + 1)
        return "JSON string exceeds the parsing budget";
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      ++i;
      continue;
    }
    Bracket* inner = depth > 0 ? &stack[depth - 1] : nullptr;
    const bool inObject = inner != nullptr && inner->open == '{';
    switch (c) {
    case '"':
      if (inObject && inner->expectsName && i + 1 < bytes.size() && bytes[i + 1] == '"')
        return "JSON object property names must not be empty";
      inString = true;
      stringBytes = 0;
      break;
    case '\'':
      return "JSON strings must use double quotes";
    case '[':
    case '{':
      if (depth == maxDepth)
        return "JSON nesting exceeds the parsing budget";
      stack[depth++] = Bracket{c, c == '{'};
      break;
    case ']':
    case '}':
      if (depth == 0)
        return "JSON contains an unmatched closing bracket";
      --depth;
      break;
    case ':':
      if (inObject)
        inner->expectsName = false;
      break;
    case ',':
      if (inObject)
        inner->expectsName = true;
      break;
    default:
      if (c == '-' || isDigit(c)) {
        if (auto error = scanNumber(bytes, i))
          return error;
        continue;
      }
      break;
    }
    ++i;
  }
  return std::nullopt;
}

} // namespace sorvane::prototype
