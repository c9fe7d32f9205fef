#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::dependencies::json {

enum class Kind : std::uint32_t { object, array, string, number, boolean, null };

// One node of a strictly read record. Values own their children; numbers keep
// only an unsigned decimal reading, never a floating-point one.
struct Value {
  Kind kind = Kind::null;
  std::map<std::string, Value> members;
  std::vector<Value> elements;
  std::string text;
  std::uint64_t integer = 0;
  bool isInteger = false;
  bool boolean = false;

  // Throws std::runtime_error "Missing dependency manifest field: " + key
  // when this is no object or has no such member.
  const Value& member(std::string_view key) const;
  // Throws std::runtime_error "Dependency manifest string required".
  std::string string() const;
};

// Throws std::runtime_error "Invalid dependency manifest JSON".
[[noreturn]] void failInvalid();

// The integer of a number that is an unsigned decimal fitting 64 bits;
// anything else throws std::runtime_error "Dependency manifest integer required".
std::uint64_t failNotInteger(const Value& value);

// The JSON reader's steps over bytes the caller keeps alive, for a caller
// that reads on after a value. Values may stand at depths 0 to 8; every value
// (keys excepted) counts against maxValues.
struct Parser {
  std::string_view text;
  std::size_t position = 0;
  std::size_t valueCount = 0;
  std::size_t maxValues = 0;

  Value parseValue(int depth);
  void skipWhiteSpace();
  bool atEnd() const { return position >= text.size(); }
};

// One whole document: a value and nothing after it but white space. Every
// failure is std::runtime_error "Invalid dependency manifest JSON".
Value parse(std::string_view text, std::size_t maxValues);

} // namespace sorvane::dependencies::json
