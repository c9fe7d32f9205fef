#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::prototype {

struct JsonMember;

// One value of a document the reader built; members keep their written order.
struct JsonNode {
  enum class Kind : std::uint8_t { object, array, string, number, boolean, null };

  Kind kind = Kind::null;
  // A string's UTF-8 bytes, or a number exactly as written.
  std::string text;
  bool boolean = false;
  std::vector<JsonMember> members;
  std::vector<JsonNode> elements;

  bool isObject() const noexcept { return kind == Kind::object; }
  bool isArray() const noexcept { return kind == Kind::array; }
  bool isString() const noexcept { return kind == Kind::string; }
  bool isNumber() const noexcept { return kind == Kind::number; }
  bool isBoolean() const noexcept { return kind == Kind::boolean; }
  bool isNull() const noexcept { return kind == Kind::null; }

  // The value of an object's member, or nullptr. Names are compared as
  // bytes and kept in no table, so a document's names cost nothing after it.
  const JsonNode* find(std::string_view key) const noexcept;
  // The member's value, or null when there is none (find tells the two
  // apart).
  const JsonNode& operator[](std::string_view key) const noexcept;
  // An array's element, or null past its end.
  const JsonNode& element(std::size_t index) const noexcept;
  // Elements of an array, members of an object, else 0.
  std::size_t size() const noexcept;
  // True for an object with these members and no others.
  bool hasExactlyMembers(std::initializer_list<std::string_view> keys) const noexcept;
  // A number written without a point or an exponent, when it fits 64 bits.
  std::optional<std::int64_t> integer() const noexcept;
  // Any number (infinite beyond a double's range, as strtod gives it).
  std::optional<double> number() const noexcept;

  // Values our code adds to a record it passes on.
  static JsonNode ofText(std::string text);
  static JsonNode ofInteger(std::int64_t value);
  static JsonNode ofBoolean(bool value);
  static JsonNode ofObject();
  static JsonNode ofArray();
  // Replaces the member of that name, or adds it last.
  void set(std::string_view key, JsonNode value);
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

// What one record format allows. The grammar, the refusal of repeated keys,
// of text after the document and of unpaired surrogate escapes are the same
// for all; the counts differ with the files: decoder provenance and tempo
// tags come from outside and are held to small ones, the controller-profile
// file is one larger file of ours, and the release records carry unsigned
// 64-bit counters and whatever bytes their signer wrote.
struct JsonReaderRules {
  std::uint64_t maxValues = std::numeric_limits<std::uint64_t>::max();
  bool keysCount = false;                                               // object keys count against maxValues as well
  int maxContainerDepth = 15;                                           // objects and arrays open at depths 0 to this
  int maxValueDepth = 16;                                               // any value stands at depths 0 to this
  std::size_t maxStringBytes = std::numeric_limits<std::size_t>::max(); // between the quotes, escapes as written
  // Digit runs within a signed 64-bit magnitude and exponents to 1000, so
  // that every integer converts without overflow and every other number
  // converts in bounded time; 1e999 still lies beyond a double.
  bool boundedNumbers = false;
  bool emptyKeys = false;
  bool nulEscapes = false; // "\u0000"
};

enum class JsonFault : std::uint8_t {
  invalid,
  // The budgets.
  tooManyValues,
  tooDeep,
  stringTooLong,
  numberTooLarge,
  exponentTooLarge,
  // Faults that some formats name on their own.
  malformedNumber,
  emptyKey,
  repeatedKey,
  unpairedSurrogate,
  afterDocument,
};

// The first fault of a text: its kind, the byte where it was found and, for
// a repeated key, the key as decoded.
class JsonReadError : public std::runtime_error {
public:
  JsonReadError(JsonFault fault, std::size_t position, std::string key = {});

  bool isBudget() const noexcept;

  JsonFault fault;
  std::size_t position;
  std::string key;
};

// The one JSON reader: strict grammar over bytes the caller keeps alive,
// escapes decoded to UTF-8 with surrogate pairs joined. Bytes are taken as
// they are; a format that wants valid UTF-8 checks it first. Throws
// JsonReadError. One per parse, on the stack.
class JsonReader {
public:
  JsonReader(std::string_view text, const JsonReaderRules& rules, std::size_t position = 0) noexcept
      : text_(text), rules_(rules), position_(position) {}

  // One value and then only white space to the end.
  JsonNode readDocument();
  // One value at the position, standing at the given depth; what follows it
  // is left to the caller.
  JsonNode readValue(int depth = 0);
  void skipWhiteSpace() noexcept;

  std::size_t position() const noexcept { return position_; }
  std::uint64_t valueCount() const noexcept { return count_; }

private:
  [[noreturn]] void fail(JsonFault fault) const;
  void countValue();
  void readContainer(JsonNode& node, int depth);
  std::string readString(bool isKey);
  std::uint32_t readEscapedUnit();
  void readNumber(JsonNode& node);
  void readDigitRun(bool isExponent);
  void readLiteral(std::string_view word);
  bool atEnd() const noexcept { return position_ >= text_.size(); }

  std::string_view text_;
  JsonReaderRules rules_;
  std::size_t position_ = 0;
  std::uint64_t count_ = 0;
};

} // namespace sorvane::prototype
