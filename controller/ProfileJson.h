#pragma once

#include "decoding/json/JsonReader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::prototype {

// The controller-profile file's JSON: the one reader with the file's own
// rules (no more values and keys than the largest valid file holds, strings
// of at most 8191 bytes, 16 levels of nesting, numbers a 64-bit reader takes
// without overflow), and its first
// fault in the words the page shows. A pass over every byte comes first and
// names the faults it can see without the grammar. The reader refuses what JUCE's reader
// would let through silently: text after the document, a property named
// twice in one object and a surrogate escape without its other half.
struct ProfileJson {
  static constexpr std::size_t maxStringBytes = 8191;
  static constexpr int maxDepth = 16;
  // The largest valid file: a root object with 3 keys and 3 values, and 64
  // profile objects with 5 keys and 5 values, 128 pad lists of 128 notes and
  // 18 action objects with 4 keys and 4 values.
  static constexpr std::uint64_t maxValues = 7 + 64 * (11 + 128 + 128 * 128 + 18 * 9);

  // The reader's own tree: a file's names enter no table that outlives it.
  JsonNode value;
  // Empty when the bytes read.
  std::string error;
};

ProfileJson readProfileJson(std::string_view bytes);

} // namespace sorvane::prototype
