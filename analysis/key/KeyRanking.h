#pragma once

#include "analysis/key/KeyDiagnostics.h"
#include "analysis/key/ProfileEvidence.h"

#include <array>
#include <optional>

namespace sorvane::engine::key_detail {

using FrameChroma = std::array<Chroma, keyFrameSlots>;

// The opening and the closing of a source agree on a tonic.
struct BoundaryCue {
  std::int32_t tonic = -1;
  double confidence = 0.0; // 0 .. 0.2
};

// Ranks the 24 keys against a profile: mode 0 the probe-tone profiles on a
// square-root compressed profile, mode 1 sparse profiles on x^0.75.
KeyRanking scoreKeys(const Chroma& profile, int mode);
// Stable: equal scores keep their order.
void sortRankedKeys(KeyRanking& ranking);
bool isTriadDominant(MusicalKey key, const Chroma& profile);
bool isChromaDiverse(const Chroma& profile);
bool isMelodic(const FrameChroma& frames);
BoundaryCue computeBoundaryCue(const FrameChroma& frames, double reference);
bool hasBoundaryTriad(const FrameChroma& frames, double reference, MusicalKey key);
bool isCloseContest(const KeyRanking& ranking);
void applyBoundaryCue(KeyRanking& ranking, BoundaryCue cue);
bool applyRegisterAgreement(KeyRanking& ranking, const KeyRanking& other, const FrameChroma& frames, double reference);
std::optional<KeyDetection> admitProfileChoice(const KeyDetection& current, const KeyRanking& ranking,
                                               const Chroma& ordinaryChroma, const Chroma& balancedChroma,
                                               BoundaryCue cue);
bool disambiguateRelative(KeyRanking& ranking, const std::array<double, 128>& noteHistogram);

} // namespace sorvane::engine::key_detail
