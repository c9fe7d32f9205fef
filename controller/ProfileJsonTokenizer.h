#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::prototype {

// One bounded pass over JSON bytes before the JSON reader sees them: strings,
// nesting and numbers stay within what the reader may allocate for. Whether
// brackets pair up and strings close is left to the reader.
class ProfileJsonTokenizer {
public:
  static constexpr std::size_t maxStringBytes = 8191;
  static constexpr std::size_t maxDepth = 16;

  // The first budget or token fault, or nothing when the bytes pass.
  static std::optional<std::string> scan(std::string_view bytes);
};

} // namespace sorvane::prototype
