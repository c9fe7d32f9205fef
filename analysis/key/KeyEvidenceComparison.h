#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/KeyDiagnostics.h"
#include "analysis/key/TreeEnsemble.h"

#include <atomic>

namespace sorvane::engine::key_detail {

// Compares the chosen key with the whitened evidence of the windows: a key
// classifier may prefer the whitened best key ("classified profile choice");
// without a chosen key, a phase classifier may admit it when the phase
// evidence agrees ("phase-supported profile"). Fills `classifierEvidence`
// when given. A review whose model is absent leaves the result alone.
void compareKeyEvidence(const DecodedAudio& audio, const KeyProfileEvidence& evidence, KeyDetection& result,
                        const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics, ChannelLayout layout,
                        KeyClassifierEvidence* classifierEvidence, const KeyClassifierModels& models);

} // namespace sorvane::engine::key_detail
