/*
 * Turns the bytes of a profile file into a JSON tree or one error text. preScan walks the raw
 * bytes first, tracking just strings, brackets and numbers, and its fault wins; bytes that pass go
 * to JsonReader, which checks the grammar and builds the tree. A JsonReadError thrown there is put
 * into words by faultText, so both stages report through the same error field.
 */
#include "controller/ProfileJson.h"

#include <array>
#include <optional>

namespace sorvane::prototype {

namespace {

// Said alike by the pre-scan and the reader.
constexpr const char* malformedNumberText = "JSON contains a malformed number token";
constexpr const char* numberTooLargeText =
    "JSON contains an integer magnitude larger than signed 64-bit parsing supports";
constexpr const char* exponentTooLargeText = "JSON exponent exceeds the parsing budget";

// Quotes the name in the message just when it has at most 64 bytes, all of them printable ASCII
// other than the double quote and the backslash. Other names get the general wording, so control
// characters and long text stay out of the message.
std::string repeatedName(const std::string& name) {
  const bool showable =
      name.size() <= 64 && name.find_first_not_of(" !#$%&'()*+,-./0123456789:;<=>?@"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`"
                                                  "abcdefghijklmnopqrstuvwxyz{|}~") == std::string::npos;
  return showable ? "JSON object contains the property \"" + name + "\" more than once"
                  : "JSON object contains a property name more than once";
}

// The byte at the fault picks between wordings that share one fault code. A fault at the end of
// the input has no such byte and uses '\0', which matches none of the tests.
std::string faultText(const JsonReadError& error, std::string_view bytes) {
  const char at = error.position < bytes.size() ? bytes[error.position] : '\0';
  switch (error.fault) {
  case JsonFault::stringTooLong:
    return "JSON string exceeds the parsing budget";
  case JsonFault::tooDeep:
    return "JSON nesting exceeds the parsing budget";
  case JsonFault::malformedNumber:
    return malformedNumberText;
  case JsonFault::numberTooLarge:
    return numberTooLargeText;
  case JsonFault::exponentTooLarge:
    return exponentTooLargeText;
  case JsonFault::emptyKey:
    return "JSON object property names must not be empty";
  case JsonFault::repeatedKey:
    return repeatedName(error.key);
  case JsonFault::unpairedSurrogate:
    return "JSON contains an unpaired UTF-16 surrogate escape";
  case JsonFault::afterDocument:
    if (at == ']' || at == '}')
      return "JSON contains an unmatched closing bracket";
    if (at == '[' || at == '{')
      return "JSON contains a second document after the first";
    return "JSON contains data after the document";
  case JsonFault::invalid:
    // A closing bracket where the document should start stands at depth 0.
    if ((at == ']' || at == '}') && bytes.find_first_not_of(" \t\r\n") == error.position)
      return "JSON contains an unmatched closing bracket";
    break;
  case JsonFault::tooManyValues:
    return "JSON value count exceeds the parsing budget";
  }
  if (at == '\'')
    return "JSON strings must use double quotes";
  return std::string("Invalid controller-profile JSON: ") + error.what();
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// One digit run of a number: the 19-digit signed 64-bit limit, leading zeros
// not counted.
bool withinSignedDigits(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  // Zeros alone leave an empty run, which counts as within the limit.
  const std::string_view significant = first == std::string_view::npos ? std::string_view() : digits.substr(first);
  constexpr std::string_view largest = "9223372036854775807";
  // Runs of equal length compare as text in the same order as by value, so nothing is converted
  // and nothing can overflow. 9223372036854775807 passes and 9223372036854775808 does not. The
  // sign is not seen here, so the same bound holds for negative numbers.
  return significant.size() < largest.size() || (significant.size() == largest.size() && significant <= largest);
}

std::size_t digitsFrom(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && isDigit(bytes[at]))
    ++at;
  return at;
}

// A number token at `at`; its end, or the error text.
std::optional<std::string> scanNumber(std::string_view bytes, std::size_t& at) {
  if (bytes[at] == '-')
    ++at;
  const std::size_t integer = at;
  at = digitsFrom(bytes, at);
  // Refuses a lone "-" and a leading zero as in "01", while "0" by itself passes.
  if (at == integer || (bytes[integer] == '0' && at - integer > 1))
    return malformedNumberText;
  if (!withinSignedDigits(bytes.substr(integer, at - integer)))
    return numberTooLargeText;
  if (at < bytes.size() && bytes[at] == '.') {
    const std::size_t fraction = ++at;
    at = digitsFrom(bytes, at);
    if (at == fraction)
      return malformedNumberText;
    // The fraction is measured as an integer of its own: "05" in 1.05 counts as 5, but trailing
    // zeros count as digits, so a 1 followed by 19 zeros is too large.
    if (!withinSignedDigits(bytes.substr(fraction, at - fraction)))
      return numberTooLargeText;
  }
  if (at < bytes.size() && (bytes[at] == 'e' || bytes[at] == 'E')) {
    ++at;
    if (at < bytes.size() && (bytes[at] == '+' || bytes[at] == '-'))
      ++at;
    const std::size_t exponent = at;
    at = digitsFrom(bytes, at);
    if (at == exponent)
      return malformedNumberText;
    // The 64-bit limit is tested before the budget of 1000, so a 20-digit exponent without leading
    // zeros gets the integer message and 1001 the exponent message.
    const std::string_view digits = bytes.substr(exponent, at - exponent);
    if (!withinSignedDigits(digits))
      return numberTooLargeText;
    const auto first = digits.find_first_not_of('0');
    const std::string_view significant = first == std::string_view::npos ? std::string_view() : digits.substr(first);
    // With four digits on both sides the text comparison is numeric. e0001000 passes as 1000;
    // e1001 and e-1001 are both refused, since the sign was stepped over.
    if (significant.size() > 4 || (significant.size() == 4 && significant > "1000"))
      return exponentTooLargeText;
  }
  // A number may end the input or be followed by whitespace, a comma or a closing bracket; "12x"
  // is malformed.
  if (at < bytes.size()) {
    const char next = bytes[at];
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != ',' && next != ']' && next != '}')
      return malformedNumberText;
  }
  return std::nullopt;
}

// The faults a walk over every byte can name before the grammar is read:
// string and nesting budgets, empty names, single quotes, numbers and any
// closing bracket at depth 0, in the order they stand in the file.
std::optional<std::string> preScan(std::string_view bytes) {
  struct Open {
    bool isObject = false;
    // True from '{' or ',' until the next ':', which tells a name from a value, so the empty value
    // in {"a":""} is not taken for an empty name.
    bool expectsName = false;
  };
  std::array<Open, ProfileJson::maxDepth> open{};
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '"') {
      if (depth > 0 && open[depth - 1].isObject && open[depth - 1].expectsName && i + 1 < bytes.size() &&
          bytes[i + 1] == '"')
        return "JSON object property names must not be empty";
      std::size_t count = 0;
      bool escaped = false;
      for (++i; i < bytes.size(); ++i) {
        if (++count > ProfileJson::maxStringBytes + 1)
          return "JSON string exceeds the parsing budget";
        if (escaped) {
          escaped = false;
        } else if (bytes[i] == '\\') {
          escaped = true;
        } else if (bytes[i] == '"') {
          break;
        }
      }
      // Steps past the closing quote. An unterminated string also ends the walk here without an
      // error, leaving that fault to the reader.
      ++i;
      continue;
    }
    if (c == '\'')
      return "JSON strings must use double quotes";
    if (c == '[' || c == '{') {
      if (depth >= open.size())
        return "JSON nesting exceeds the parsing budget";
      open[depth++] = {c == '{', c == '{'};
    } else if (c == ']' || c == '}') {
      if (depth == 0)
        return "JSON contains an unmatched closing bracket";
      // The kind of bracket is not compared with its opener; pairing is grammar and is left to the
      // reader.
      --depth;
    } else if (depth > 0 && open[depth - 1].isObject && (c == ':' || c == ',')) {
      open[depth - 1].expectsName = c == ',';
    } else if (c == '-' || isDigit(c)) {
      if (auto error = scanNumber(bytes, i))
        return error;
      continue; // the byte after the number is read as any other
    }
    ++i;
  }
  return std::nullopt;
}

} // namespace

ProfileJson readProfileJson(std::string_view bytes) {
  // Names and values share one budget, which comes to 7 + 64 * 16685 = 1067847.
  const JsonReaderRules rules{.maxValues = ProfileJson::maxValues,
                              .keysCount = true,
                              .maxContainerDepth = ProfileJson::maxDepth - 1,
                              .maxValueDepth = ProfileJson::maxDepth,
                              .maxStringBytes = ProfileJson::maxStringBytes,
                              .boundedNumbers = true};
  // Running first over the whole input means a fault found here is reported even when a grammar
  // fault stands earlier: {,"a":01} gives the malformed-number text.
  if (auto error = preScan(bytes))
    return {{}, *error};
  try {
    return {JsonReader(bytes, rules).readDocument(), {}};
  } catch (const JsonReadError& error) {
    return {{}, faultText(error, bytes)};
  }
}

} // namespace sorvane::prototype
