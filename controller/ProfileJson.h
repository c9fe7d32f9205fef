#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace sorvane::prototype {

// The controller-profile file's JSON: the one reader with the file's own
// rules (no value count, strings of at most 8191 bytes, 16 levels of
// nesting, numbers a 64-bit reader takes without overflow), and its first
// fault in the words the page shows. The reader refuses what JUCE's reader
// would let through silently: text after the document, a property named
// twice in one object and a surrogate escape without its other half.
struct ProfileJson {
  static constexpr std::size_t maxStringBytes = 8191;
  static constexpr int maxDepth = 16;

  juce::var value;
  // Empty when the bytes read.
  std::string error;
};

ProfileJson readProfileJson(std::string_view bytes);

} // namespace sorvane::prototype
