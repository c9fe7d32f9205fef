#pragma once

#include <cstdint>

namespace sorvane::domain {

enum class AnnotationState : std::uint8_t { none = 0, unknown = 1, confirmed = 2 };

// The tempo and key the user confirmed for a sample source. All zero by default.
struct SourceMusicAnnotations {
  AnnotationState tempoState = AnnotationState::none;
  double confirmedBpm = 0.0; // finite, 20 to 300 when confirmed; else exactly 0.0
  AnnotationState keyState = AnnotationState::none;
  std::uint8_t keyTonic = 0; // 0 to 11 (C to B) when confirmed; else 0
  std::uint8_t keyMode = 0;  // 0 major, 1 minor; 0 when the key is not confirmed

  // Both states 0 to 2 and the tempo and key fields consistent with them.
  // Never throws.
  bool isValid() const noexcept;

  friend bool operator==(const SourceMusicAnnotations&, const SourceMusicAnnotations&) = default;
};

} // namespace sorvane::domain
