#pragma once

#include "analysis/MusicDetectionWindows.h"

#include <cstdint>
#include <vector>

namespace sorvane::engine {

enum class KeyDetectionStatus : std::int32_t { suggestion = 0, noClearKey = 1, cancelled = 2 };

// A tonic pitch class (0 = C .. 11 = B) and its mode. Stages address the 24
// keys by index: the tonic for major, tonic + 12 for minor, -1 for none.
struct MusicalKey {
  std::int32_t tonic = 0;
  bool minor = false;

  std::int32_t index() const noexcept { return tonic + (minor ? 12 : 0); }
  static MusicalKey fromIndex(std::int32_t index) noexcept { return {index % 12, index >= 12}; }
  friend bool operator==(const MusicalKey&, const MusicalKey&) = default;
};

// The other-mode key that shares the scale: a major sixth up from a major
// tonic, a minor third up from a minor one.
inline MusicalKey relativeKey(MusicalKey key) noexcept {
  return {(key.tonic + (key.minor ? 3 : 9)) % 12, !key.minor};
}

struct KeyDetection {
  KeyDetectionStatus status = KeyDetectionStatus::noClearKey;
  std::vector<DetectionRange> windows; // in frames of the caller's source
  std::uint64_t rangeFrames = 0;
  std::uint64_t analysedFrames = 0;
  bool coversWholeRange = false;
  MusicalKey key; // kept, but meaningless, when hasKey is false
  bool hasKey = false;
  MusicalKey alternativeKey;
  bool hasAlternativeKey = false;
  double tuningCents = 0.0;
  double score = 0.0;
  double margin = 0.0;
  bool uncertain = false;

  std::int32_t keyIndex() const noexcept { return hasKey ? key.index() : -1; }
};

// Withdrawing keeps `key` and `tuningCents` so a caller can still see what
// was ruled out.
inline void withdrawKey(KeyDetection& result) noexcept {
  result.status = KeyDetectionStatus::noClearKey;
  result.hasKey = false;
  result.hasAlternativeKey = false;
  result.score = 0.0;
  result.margin = 0.0;
  result.uncertain = false;
}

inline KeyDetection cancelledKeyDetection(std::uint64_t rangeFrames) {
  KeyDetection result;
  result.status = KeyDetectionStatus::cancelled;
  result.rangeFrames = rangeFrames;
  return result;
}

} // namespace sorvane::engine
