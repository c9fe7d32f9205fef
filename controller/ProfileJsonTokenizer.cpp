/*
 * Checks the raw bytes of a profile file in a single pass without building a value, and rewrites
 * surrogate-pair escapes as UTF-8. scan keeps a stack of open brackets with a set of decoded names
 * for each level, and returns the first fault it meets or nothing. pairAt is the shared test for a
 * valid pair: scan uses it to refuse lone halves, decodedName to compare names, and
 * joinSurrogatePairs to replace the escapes.
 */
#include "controller/ProfileJsonTokenizer.h"

#include "decoding/json/JsonText.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <set>

namespace sorvane::prototype {

namespace {

constexpr const char* malformedNumber = "JSON contains a malformed number token";
// Also the answer for an oversized fraction or exponent run, as each run is tested like an
// integer.
constexpr const char* integerTooLarge = "JSON contains an integer magnitude larger than signed 64-bit parsing supports";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits with leading zeros removed must fit in a signed 64-bit magnitude.
bool fitsSigned64(std::string_view digits) {
  std::size_t first = 0;
  while (first < digits.size() && digits[first] == '0')
    ++first;
  // Empty when the digits are all zeros, which then passes as shorter than 19 digits.
  const std::string_view significant = digits.substr(first);
  if (significant.size() > 19)
    return false;
  // At 19 digits the text order equals the numeric order, so no conversion that could overflow is
  // needed.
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
  // Works on a copy of the position, so pos moves only when the whole number is accepted.
  std::size_t i = pos;
  if (bytes[i] == '-')
    ++i;
  const std::size_t intStart = i;
  const std::size_t intEnd = digitRun(bytes, intStart);
  if (intEnd == intStart)
    return malformedNumber;
  // "0" and "0.5" pass this test, "01" and "-01" do not.
  if (bytes[intStart] == '0' && intEnd - intStart > 1)
    return malformedNumber;
  if (!fitsSigned64(bytes.substr(intStart, intEnd - intStart)))
    return integerTooLarge;
  i = intEnd;
  if (i < bytes.size() && bytes[i] == '.') {
    const std::size_t fracEnd = digitRun(bytes, i + 1);
    if (fracEnd == i + 1)
      return malformedNumber;
    // Leading zeros of the fraction are ignored but trailing ones count, so 0.001 is tested as 1.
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
    // The exponent's sign has been skipped, so the budget bounds its magnitude: 1e1000 and 1e-1000
    // pass, 1e1001 and 1e-1001 fail.
    if (significant.size() > 4 || (significant.size() == 4 && significant > std::string_view("1000")))
      return "JSON exponent exceeds the parsing budget";
    i = expEnd;
  }
  if (i < bytes.size()) {
    const char next = bytes[i];
    // Anything else directly after the digits, such as the "x" in "12x", makes the token
    // malformed.
    if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != ',' && next != ']' && next != '}')
      return malformedNumber;
  }
  pos = i;
  return std::nullopt;
}

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The code point of the pair whose high half's "\\" is at `at`, or -1.
long pairAt(std::string_view bytes, std::size_t at) {
  // A pair takes 12 bytes, six for each half. The length test comes first because the index reads
  // after it rely on it; the caller vouches for the backslash at `at` itself.
  if (bytes.size() - at < 12 || bytes[at + 1] != 'u' || bytes[at + 6] != '\\' || bytes[at + 7] != 'u')
    return -1;
  const int high = jsonHexUnit(bytes, at + 2);
  const int low = jsonHexUnit(bytes, at + 8);
  if (high < 0 || low < 0 || !isHighSurrogate(static_cast<std::uint32_t>(high)) ||
      !isLowSurrogate(static_cast<std::uint32_t>(low)))
    return -1;
  return joinSurrogates(static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(low));
}

// A property name between its quotes as the JSON reader decodes it, so that
// two spellings of one name compare equal.
std::string decodedName(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash with nothing after it is kept as it stands.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char escape = raw[++i];
    if (escape == 'u') {
      if (const long joined = pairAt(raw, i - 1); joined >= 0) {
        appendUtf8(out, static_cast<std::uint32_t>(joined));
        i += 10;
      } else if (const int unit = jsonHexUnit(raw, i + 1); unit >= 0) {
        appendUtf8(out, static_cast<std::uint32_t>(unit));
        i += 4;
      } else {
        out += escape;
      }
    } else if (escape == 'a') {
      out += '\a';
    } else if (const char plain = jsonEscapedCharacter(escape); plain != 0) {
      out += plain;
    } else {
      // An escape without a known meaning yields the character after the backslash.
      out += escape;
    }
  }
  return out;
}

// Names over 64 bytes, or holding a quote, a backslash or a byte outside printable ASCII, are left
// out of the message.
std::string repeatedName(const std::string& name) {
  const bool showable =
      name.size() <= 64 && name.find_first_not_of(" !#$%&'()*+,-./0123456789:;<=>?@"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`"
                                                  "abcdefghijklmnopqrstuvwxyz{|}~") == std::string::npos;
  return showable ? "JSON object contains the property \"" + name + "\" more than once"
                  : "JSON object contains a property name more than once";
}

} // namespace

std::optional<std::string> ProfileJsonTokenizer::scan(std::string_view bytes) {
  struct Bracket {
    char open = 0;
    // Set by '{' and ',' and cleared by ':', so a string in an object is known as a name or a
    // value without a full parser.
    bool expectsName = false;
  };
  std::array<Bracket, maxDepth> stack{};
  // The property names seen so far in each open object.
  std::array<std::set<std::string>, maxDepth> names{};
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  bool ended = false; // the outermost bracket has closed
  std::size_t stringBytes = 0;
  std::size_t nameStart = std::string_view::npos; // inside a property name, its first byte
  std::size_t pairedLow = std::string_view::npos; // the "u" of a low half already paired

  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (inString) {
      // The closing quote is counted too, hence the + 1. Escapes count by their raw bytes, not by
      // the character they stand for.
      if (++stringBytes > maxStringBytes + 1)
        return "JSON string exceeds the parsing budget";
      if (escaped) {
        escaped = false;
        if (c == 'u') {
          // -1 for missing digits is neither half.
          const auto unit = static_cast<std::uint32_t>(jsonHexUnit(bytes, i + 1));
          if (i == pairedLow)
            pairedLow = std::string_view::npos;
          else if (isLowSurrogate(unit) || (isHighSurrogate(unit) && pairAt(bytes, i - 1) < 0))
            return "JSON contains an unpaired UTF-16 surrogate escape";
          else if (isHighSurrogate(unit))
            pairedLow = i + 6;
        }
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        if (nameStart != std::string_view::npos) {
          // Decoding waits for the closing quote, by which time each surrogate escape in the name
          // has been checked. depth - 1 is the object that owns the name.
          auto name = decodedName(bytes.substr(nameStart, i - nameStart));
          if (!names[depth - 1].insert(name).second)
            return repeatedName(name);
          nameStart = std::string_view::npos;
        }
      }
      ++i;
      continue;
    }
    // Closing brackets are let through to the switch, which reports them as unmatched at depth 0.
    // Otherwise just whitespace may follow the outermost bracket.
    if (ended && depth == 0 && c != ']' && c != '}') {
      if (c == '{' || c == '[')
        return "JSON contains a second document after the first";
      if (!isJsonSpace(c))
        return "JSON contains data after the document";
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
      // Only names are recorded; string values and array elements leave nameStart at npos and
      // never enter the sets.
      if (inObject && inner->expectsName)
        nameStart = i + 1;
      break;
    case '\'':
      return "JSON strings must use double quotes";
    case '[':
    case '{':
      if (depth == maxDepth)
        return "JSON nesting exceeds the parsing budget";
      // Siblings reuse the slot of their depth, so it is emptied on opening: in [{"a":1},{"a":2}]
      // the second "a" is not a repeat.
      names[depth].clear();
      stack[depth++] = Bracket{c, c == '{'};
      break;
    case ']':
    case '}':
      if (depth == 0)
        return "JSON contains an unmatched closing bracket";
      // Set when the depth returns to 0, which from then on turns further content into a fault.
      ended = --depth == 0;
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
        // scanNumber has already moved i to the byte after the number, and that byte, perhaps a
        // comma or bracket, still has to go through the switch.
        continue;
      }
      break;
    }
    ++i;
  }
  return std::nullopt;
}

// A plain text search that does not track strings or escaped backslashes, so true means a high
// half may be present, not that a valid pair is. A low half alone gives false.
bool ProfileJsonTokenizer::hasSurrogateEscape(std::string_view bytes) noexcept {
  for (auto at = bytes.find("\\u"); at != std::string_view::npos; at = bytes.find("\\u", at + 1))
    if (isHighSurrogate(static_cast<std::uint32_t>(jsonHexUnit(bytes, at + 2))))
      return true;
  return false;
}

std::string ProfileJsonTokenizer::joinSurrogatePairs(std::string_view bytes) {
  std::string out;
  // Enough for the whole result, since a 12-byte pair shrinks to 4 bytes of UTF-8 and the rest is
  // copied unchanged.
  out.reserve(bytes.size());
  bool inString = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (inString && c == '\\') {
      if (const long joined = pairAt(bytes, i); joined >= 0) {
        appendUtf8(out, static_cast<std::uint32_t>(joined));
        i += 11;
        continue;
      }
      // Other escapes are copied as two bytes at once. That keeps an escaped quote from flipping
      // inString, and the second backslash of an escaped one from being read as the start of a
      // pair.
      out += c;
      if (i + 1 < bytes.size())
        out += bytes[++i];
      continue;
    }
    if (c == '"')
      inString = !inString;
    out += c;
  }
  return out;
}

} // namespace sorvane::prototype
