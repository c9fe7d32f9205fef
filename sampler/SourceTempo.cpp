/*
 * Picks a source's tempo by precedence, with the annotation's state ahead of the tempo stored on
 * the sample.
 */
#include "sampler/SourceTempo.h"

#include <cmath>

namespace sorvane::prototype {

std::optional<double> sourceTempoOf(const LoadedSample& source) {
  const auto annotations = source.source.annotations();
  if (annotations.tempoState == domain::AnnotationState::unknown)
    return std::nullopt;
  // Returned as it stands; the range test below applies just to the sample's own tempo.
  if (annotations.tempoState == domain::AnnotationState::confirmed)
    return annotations.confirmedBpm;
  if (source.tempo && std::isfinite(*source.tempo) && *source.tempo >= 20.0 && *source.tempo <= 300.0)
    return source.tempo;
  return std::nullopt;
}

} // namespace sorvane::prototype
