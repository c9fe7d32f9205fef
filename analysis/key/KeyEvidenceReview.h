#pragma once

#include "analysis/key/KeyDiagnostics.h"
#include "analysis/key/TreeEnsemble.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace sorvane::engine::key_detail {

// A minor key is kept against its parallel major when both profile passes
// hold the minor third (at least 3 %) and not the major third.
bool hasConfirmedMinorThird(const KeyProfileEvidence& evidence, MusicalKey current, MusicalKey candidate);

// Whether the profile choice is open to a classifier review: an ordinary
// choice of pass 0 or 1 without a boundary cue on its tonic and with a
// well-defined tuning (strict: also below e^(-pi^2/200)).
bool isReviewableChoice(const KeyDetection& result, const KeyDiagnostics& diagnostics,
                        const KeyProfileEvidence& evidence, bool strict);

// The key classifier's verdict on the whitened evidence's best key l against
// the native key m: it must reach 0.4 and lead by at least 0.025.
bool classifierPrefersWhitenedKey(double whitenedProbability, double nativeProbability);

// Without a chosen key, the phase classifier admits the whitened best key
// when it is also the phase key and the probability reaches 0.85.
bool phaseAdmitsKey(std::int32_t whitenedBest, std::int32_t phaseKey, double probability);

// The one-hot relation of a shortlisted key i to the native key n: 5 no
// native key, 0 the same, 1 relative, 2 same tonic, 3 a fourth or fifth up
// in the same mode, 4 otherwise.
int shortlistRelation(std::int32_t candidate, std::int32_t native);

// The shortlist's pick by average probability (the lowest index on ties), or
// -1: it needs 0.4, a lead over the native key of 0.25 for an opening
// candidate (0.025 otherwise), and an eligible (opening) or candidate key.
std::int32_t chooseShortlistKey(const std::array<double, 24>& average, const KeyShortlist& shortlist);

// Writes the shortlist record and, when classifier evidence and the
// shortlist model are there, may move the key to a clearly more probable
// shortlisted key (the native key, the current key and the whitened
// evidence's best three).
void shortlistProfileChoice(const KeyProfileEvidence& evidence, const KeyClassifierEvidence* classifierEvidence,
                            bool strictReview, bool openingReview, KeyDetection& result,
                            const std::atomic<bool>* cancel, KeyDiagnostics& diagnostics, const TreeEnsemble* model);

} // namespace sorvane::engine::key_detail
