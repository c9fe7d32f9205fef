#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::prototype {

// One bounded pass over JSON bytes before the JSON reader sees them: strings,
// nesting and numbers stay within what the reader may allocate for, and what
// that reader would let through silently is refused: text after the
// document, a property named twice in one object, and a UTF-16 surrogate
// escape without its other half. Whether brackets pair up and strings close
// is left to the reader.
class ProfileJsonTokenizer {
public:
  static constexpr std::size_t maxStringBytes = 8191;
  static constexpr std::size_t maxDepth = 16;

  // The first budget or token fault, or nothing when the bytes pass.
  static std::optional<std::string> scan(std::string_view bytes);

  // The bytes with every escaped surrogate pair written as the UTF-8 of its
  // character, which the JSON reader would otherwise keep as two halves.
  // For bytes that scan() passed.
  static std::string joinSurrogatePairs(std::string_view bytes);
  static bool hasSurrogateEscape(std::string_view bytes) noexcept;
};

} // namespace sorvane::prototype
