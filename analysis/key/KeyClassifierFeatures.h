#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/ChannelSpanWalk.h"
#include "analysis/key/KeyDiagnostics.h"
#include "analysis/key/TreeEnsemble.h"

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

namespace sorvane::engine::key_detail {

inline constexpr std::size_t keyFeatureCount = 415;
inline constexpr std::size_t shortlistFeatureCount = 421;
inline constexpr std::size_t phaseFeatureCount = 227;

using KeyFeatures = std::array<double, keyFeatureCount>;

// What the key classifier reads about one key index over one evidence set:
// the native choice, both pass blocks and the whitened evidence, each
// profile rotated to start on the key's tonic.
KeyFeatures keyClassifierFeatures(std::int32_t keyIndex, const KeyProfileEvidence& evidence,
                                  std::span<const double> set);

// The key classifier's probability for a key index, averaged over the
// secondary set when there is one.
double keyProbability(const TreeEnsemble& model, std::int32_t keyIndex, const KeyProfileEvidence& evidence,
                      std::span<const double> primary, const std::vector<double>* secondary);

// The shortlist classifier's inputs: the key features on a 2^-40 grid, then
// the one-hot relation to the native key.
std::array<double, shortlistFeatureCount> shortlistFeatures(std::int32_t keyIndex, std::int32_t nativeKey,
                                                            const KeyProfileEvidence& evidence,
                                                            std::span<const double> set);

struct ProfileAgreement {
  std::array<double, 19> features{};
  std::int32_t bestKey = 0;
  bool completed = true; // false when the cancel flag stopped it
};

// How often the frames agree with the best key of their mean profile.
ProfileAgreement profileAgreementFeatures(const std::vector<PitchClassFrame>& frames, const std::atomic<bool>* cancel);

struct PhaseEvidenceFeatures {
  std::array<double, phaseFeatureCount> features{};
  std::int32_t phaseKey = -1;
  bool valid = false;
};

// Means and minima of the phase statistics over every window and analysed
// channel at both FFT sizes, then the profile agreement of the frames. Only
// for one to four windows inside the source of at most 36 s together.
PhaseEvidenceFeatures phaseEvidenceFeatures(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                            ChannelLayout layout, const std::vector<PitchClassFrame>& frames,
                                            const std::atomic<bool>* cancel);

} // namespace sorvane::engine::key_detail
