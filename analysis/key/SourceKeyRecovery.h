#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/KeyDiagnostics.h"
#include "analysis/key/WhitenedProfiles.h"

#include <atomic>

namespace sorvane::engine::key_detail {

struct SourceTuning {
  double offsetSemitones = 0.0;
  bool found = false;
};

// The 24 keys by correlation with the phase key templates, best first.
KeyRanking rankKeys(const PitchClassProfile& profile);

// The tuning of partials that persist from one frame to the next, when they
// agree on it and span at least three pitch classes.
SourceTuning estimateSourceTuning(const DecodedAudio& audio, const DetectionWindows& windows,
                                  const std::atomic<bool>* cancel, ChannelLayout layout);

// A last attempt at a key: a tuning-corrected whitened profile whose best key
// the same profile a fifth of a semitone sharp and flat and the independent
// pitch profile all agree on. Leaves the result alone otherwise.
void recoverSourceKey(const DecodedAudio& audio, const PitchClassProfile& independentProfile, KeyDetection& result,
                      const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics, ChannelLayout layout);

} // namespace sorvane::engine::key_detail
