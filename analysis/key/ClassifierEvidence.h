#pragma once

#include "analysis/key/ChannelLayout.h"
#include "analysis/key/ChannelSpanWalk.h"
#include "analysis/key/KeyDiagnostics.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sorvane::engine::key_detail {

// Fixed-length summaries of the earlier stages that the classifiers read by
// position. Whitened evidence: seven profiles (sum, normalised sum, square
// roots, opening, closing, counts above 0.05 and 0.1), their 24 key
// correlations each, then best-key and top-three votes.
inline constexpr std::size_t whitenedEvidenceSize = 300;
inline constexpr std::size_t passFeatureSize = 166;
inline constexpr std::size_t evidenceSetSize = 2 * passFeatureSize + whitenedEvidenceSize;
inline constexpr std::size_t whitenedKeyScoresAt = 84;
inline constexpr std::size_t bestKeyVotesAt = 252;
inline constexpr std::size_t topThreeVotesAt = 276;

using WhitenedEvidence = std::array<double, whitenedEvidenceSize>;
using PassFeatures = std::array<double, passFeatureSize>;

// Pearson correlation of the profile with each key's phase template, by key
// index.
std::array<double, 24> keyCorrelations(const PitchClassFrame& profile);

WhitenedEvidence whitenedEvidence(const std::vector<PitchClassFrame>& frames);

PassFeatures passFeatures(const KeyPassEvidence& evidence);

// Whether a rate reduces against 44100 Hz to factors of at most 4096.
bool canConvertTo44100(std::uint32_t rate);

// The whitened evidence with its opening and closing profiles recomputed in
// the order that visits each window's channels from the last to the first.
WhitenedEvidence channelOrderedEvidence(const WhitenedEvidence& evidence, const std::vector<PitchClassFrame>& frames,
                                        const std::vector<DetectionRange>& windows, const DecodedAudio& audio,
                                        ChannelLayout layout, bool convertLowRates);

// Resets and fills the record: the primary set, and with two analysed
// channels a secondary set whose time-ordered parts are recomputed channel
// by channel. `convertedLowRates` says how the whitened frames were taken.
void buildClassifierEvidence(KeyClassifierEvidence& record, const KeyProfileEvidence& evidence,
                             const WhitenedEvidence& whitened, const std::vector<PitchClassFrame>& frames,
                             const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                             ChannelLayout layout, bool convertedLowRates = true);

} // namespace sorvane::engine::key_detail
