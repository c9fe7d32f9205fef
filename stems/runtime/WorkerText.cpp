/*
 * Raises errors as std::runtime_error and converts views by explicit length, needing no
 * terminator.
 */
#include "stems/runtime/WorkerText.h"

#include <stdexcept>

namespace sorvane::stems {

void fail(const std::string& text) {
  throw std::runtime_error(text);
}

juce::String text(std::string_view value) {
  return juce::String::fromUTF8(value.data(), static_cast<int>(value.size()));
}

} // namespace sorvane::stems
