#pragma once

#include "analysis/key/KeyDiagnostics.h"

#include <atomic>

namespace sorvane::engine::key_detail {

// A minor key is kept against its parallel major when both profile passes
// hold the minor third (at least 3 %) and not the major third.
bool hasConfirmedMinorThird(const KeyProfileEvidence& evidence, MusicalKey current, MusicalKey candidate);

// Whether the profile choice is open to a classifier review: an ordinary
// choice of pass 0 or 1 without a boundary cue on its tonic and with a
// well-defined tuning (strict: also below e^(-pi^2/200)).
bool isReviewableChoice(const KeyDetection& result, const KeyDiagnostics& diagnostics,
                        const KeyProfileEvidence& evidence, bool strict);

// Writes the shortlist record and, when classifier evidence and the
// shortlist model are there, may move the key to a clearly more probable
// shortlisted key.
void shortlistProfileChoice(const KeyProfileEvidence& evidence, const KeyClassifierEvidence* classifierEvidence,
                            bool strictReview, bool openingReview, KeyDetection& result,
                            const std::atomic<bool>* cancel, KeyDiagnostics& diagnostics);

} // namespace sorvane::engine::key_detail
