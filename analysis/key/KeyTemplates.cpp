/*
 * Builds 24 unit-length key references from the two phase templates, once on first use, and
 * correlates profiles with them.
 */
#include "analysis/key/KeyTemplates.h"

#include <cmath>

namespace sorvane::engine::key_detail {
namespace {

ReferenceProfiles buildReferences() {
  ReferenceProfiles references{};
  for (int index = 0; index < 24; ++index) {
    const auto& source = index < 12 ? majorPhaseTemplate : minorPhaseTemplate;
    const int tonic = index % 12;
    std::array<double, 12> profile{};
    double mean = 0.0;
    for (int i = 0; i < 12; ++i) {
      // Rotates the template so that its degree 0 lands on the tonic; index 14 is minor on tonic
      // 2, where degree 3 goes to bin 5.
      profile[static_cast<std::size_t>((i + tonic) % 12)] = source[static_cast<std::size_t>(i)];
      mean += source[static_cast<std::size_t>(i)];
    }
    mean /= 12.0;
    double squares = 0.0;
    for (auto& v : profile) {
      v -= mean;
      squares += v * v;
    }
    const double length = std::sqrt(squares);
    for (auto& v : profile)
      v /= length;
    references[static_cast<std::size_t>(index)] = profile;
  }
  return references;
}

} // namespace

const ReferenceProfiles& phaseReferenceProfiles() {
  static const ReferenceProfiles references = buildReferences();
  return references;
}

// The references are already centred and of unit length, but the profile's own length is not
// divided out: doubling a profile doubles its scores, so compare them within one profile or
// normalise first.
std::array<double, 24> correlateKeyProfiles(const ReferenceProfiles& references,
                                            const std::array<double, 12>& profile) {
  double mean = 0.0;
  for (const double v : profile)
    mean += v;
  mean /= 12.0;
  std::array<double, 24> scores{};
  for (std::size_t i = 0; i < 24; ++i) {
    double sum = 0.0;
    for (std::size_t k = 0; k < 12; ++k)
      sum += (profile[k] - mean) * references[i][k];
    scores[i] = sum;
  }
  return scores;
}

} // namespace sorvane::engine::key_detail
