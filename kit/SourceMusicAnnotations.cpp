/*
 * Checks that the tempo and key values agree with their states, treating tempo and key separately.
 */
#include "kit/SourceMusicAnnotations.h"

#include <cmath>

namespace sorvane::domain {

bool SourceMusicAnnotations::isValid() const noexcept {
  const auto tempo = static_cast<std::uint8_t>(tempoState);
  const auto key = static_cast<std::uint8_t>(keyState);
  if (tempo > 2 || key > 2)
    return false;
  if (tempoState == AnnotationState::confirmed) {
    if (!std::isfinite(confirmedBpm) || confirmedBpm < 20.0 || confirmedBpm > 300.0)
      return false;
  } else if (!(confirmedBpm == 0.0)) {
    // The negated comparison also refuses NaN, which is not equal to 0.0.
    return false;
  }
  if (keyState == AnnotationState::confirmed)
    return keyTonic < 12;
  return keyTonic == 0 && keyMode == 0;
}

} // namespace sorvane::domain
