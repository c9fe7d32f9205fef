#pragma once

#include "analysis/key/KeyDiagnostics.h"
#include "analysis/key/SpectralPitchObservations.h"

#include <array>
#include <atomic>
#include <optional>

namespace sorvane::engine::key_detail {

// Accepts one of the profile choice's unsupported proposals (pass 0 slot 0,
// pass 0 slot 1, pass 1 slot 0, pass 1 slot 1) only when the concentrated
// tones of the first pass confirm its mode: its third or sixth sounds as an
// independent tone at separated moments of a segment that also holds two
// distinct sustained tones.
std::optional<KeyDetection> recoverIndependentSourceKey(const NarrowbandTones& tones, double rate,
                                                        const std::array<std::optional<KeyDetection>, 4>& candidates,
                                                        const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics);

// Writes candidate `candidate`'s segment states into `diagnostics` (may be
// null); a state that passed in one segment stays passed.
bool hasIndependentModeDegrees(const NarrowbandTones& tones, double rate, double tuningOffset, MusicalKey key,
                               const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics = nullptr,
                               std::size_t candidate = 0);

} // namespace sorvane::engine::key_detail
