/*
 * Validates and converts text views that cross the engine's C boundary.
 */
#include "stems/engineapi/EngineText.h"

#include <cstring>

namespace sorvane::demucs::engine {

bool isEngineText(const DemucsTextView& text, std::size_t limit) noexcept {
  // The limit is tested before memchr, so an oversized length is never scanned. A non-null view of
  // size 0 passes.
  return text.data != nullptr && text.size <= limit &&
         std::memchr(text.data, '\0', static_cast<std::size_t>(text.size)) == nullptr;
}

std::string_view engineTextOf(const DemucsTextView& text) noexcept {
  if (text.data == nullptr)
    return {};
  return {text.data, static_cast<std::size_t>(text.size)};
}

} // namespace sorvane::demucs::engine
