/*
 * Turns key evidence into the fixed-length number lists that the tree models read. One builder
 * describes a single candidate key relative to its tonic; the probability and shortlist functions
 * both start from its output. A separate path measures phase statistics of the audio and how well
 * single frames agree with their mean profile. Position is the only label a feature has, so the
 * order of writes must stay as the models were trained.
 */
#include "analysis/key/KeyClassifierFeatures.h"

#include "analysis/key/ClassifierEvidence.h"
#include "analysis/key/KeyEvidenceReview.h"
#include "analysis/key/KeyTemplates.h"
#include "analysis/key/PhaseStatistics.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::engine::key_detail {
namespace {

// Appends values in call order without a bounds check, so the number of put calls must not exceed
// keyFeatureCount.
class Writer {
public:
  explicit Writer(KeyFeatures& out) : out_(out) {}
  void put(double v) { out_[at_++] = v; }
  std::size_t written() const noexcept { return at_; }

private:
  KeyFeatures& out_;
  std::size_t at_ = 0;
};

// Makes features comparable between keys: with tonic 9 the order read is 9, 10, 11, 0, ..., 8, so
// slot 0 holds the root and slot 7 the fifth whatever the key.
void putRotated(Writer& w, const double* profile, std::int32_t tonic) {
  for (std::int32_t i = 0; i < 12; ++i)
    w.put(profile[(tonic + i) % 12]);
}

double highestOf(const double* values, std::size_t count) {
  return *std::max_element(values, values + count);
}

// Equal values resolve to the lowest index, so a tie between a major and a minor key goes to the
// major one.
std::int32_t firstBest(const std::array<double, 24>& values) {
  return static_cast<std::int32_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

} // namespace

// The count is fixed at 5 native values, 2 * 155 for the passes, 7 * 12 rotated whitened profiles,
// 7 + 7 key scores and gaps, and 2 vote values: 415 in all. The key index must lie in 0..23, since
// it is used directly as an offset.
KeyFeatures keyClassifierFeatures(std::int32_t keyIndex, const KeyProfileEvidence& evidence,
                                  std::span<const double> set) {
  KeyFeatures out{};
  Writer w(out);
  const bool minor = keyIndex >= 12;
  const std::int32_t tonic = keyIndex % 12;
  const std::int32_t third = minor ? 3 : 4;
  const std::int32_t otherThird = minor ? 4 : 3;
  w.put(minor ? 1.0 : 0.0);
  w.put(keyIndex == evidence.nativeKey ? 1.0 : 0.0);
  w.put(evidence.score);
  w.put(evidence.margin);
  w.put(evidence.nativeKey >= 0 ? 1.0 : 0.0);
  // A pass block holds eleven 12-value profiles at 0..131, ten plain values at 132..141 and 24 key
  // scores from 142. Each block yields 10 + 4 + 132 + 9 = 155 features.
  for (std::size_t b = 0; b < 2; ++b) {
    const double* block = set.data() + b * passFeatureSize;
    for (std::size_t i = 132; i < 142; ++i)
      w.put(block[i]);
    const double* scores = block + 142;
    const double own = scores[keyIndex];
    const double highest = highestOf(scores, 24);
    const bool anyScore = std::any_of(scores, scores + 24, [](double v) { return std::abs(v) > 1e-12; });
    w.put(own);
    w.put(own - highest);
    // Exact equality works because highest is a copy of one of these scores. Without anyScore, a
    // block of zeros would mark every key as its best.
    w.put(own == highest && anyScore ? 1.0 : 0.0);
    // The same tonic in the other mode: 9 gives 21, and 21 gives 9.
    w.put(scores[(keyIndex + 12) % 24]);
    for (std::size_t p = 0; p < 11; ++p)
      putRotated(w, block + 12 * p, tonic);
    // For index 21 the tonic is 9, so the triad is read at 9, 0 and 4 and the competing third at
    // 1. The three features are the triad's sum, its weakest tone and the lead of the key's own
    // third, which is negative when the other mode's third is stronger.
    for (std::size_t p = 0; p < 3; ++p) {
      const double* profile = block + 12 * p;
      const double root = profile[tonic];
      const double mid = profile[(tonic + third) % 12];
      const double fifth = profile[(tonic + 7) % 12];
      w.put(root + mid + fifth);
      w.put(std::min({root, mid, fifth}));
      w.put(mid - profile[(tonic + otherThird) % 12]);
    }
  }
  const double* whitened = set.data() + 2 * passFeatureSize;
  for (std::size_t p = 0; p < 7; ++p)
    putRotated(w, whitened + 12 * p, tonic);
  for (std::size_t p = 0; p < 7; ++p)
    w.put(whitened[whitenedKeyScoresAt + 24 * p + static_cast<std::size_t>(keyIndex)]);
  for (std::size_t p = 0; p < 7; ++p) {
    const double* list = whitened + whitenedKeyScoresAt + 24 * p;
    // The gap is 0 for the best key of the list and negative for the rest.
    w.put(list[keyIndex] - highestOf(list, 24));
  }
  w.put(whitened[bestKeyVotesAt + static_cast<std::size_t>(keyIndex)]);
  w.put(whitened[topThreeVotesAt + static_cast<std::size_t>(keyIndex)]);
  return out;
}

double keyProbability(const TreeEnsemble& model, std::int32_t keyIndex, const KeyProfileEvidence& evidence,
                      std::span<const double> primary, const std::vector<double>* secondary) {
  const double first = evaluateTreeEnsemble(model, keyClassifierFeatures(keyIndex, evidence, primary));
  if (secondary == nullptr)
    return first;
  return (first + evaluateTreeEnsemble(model, keyClassifierFeatures(keyIndex, evidence, *secondary))) / 2.0;
}

std::array<double, shortlistFeatureCount> shortlistFeatures(std::int32_t keyIndex, std::int32_t nativeKey,
                                                            const KeyProfileEvidence& evidence,
                                                            std::span<const double> set) {
  // The grid keeps the model's thresholds from reading noise in the last bits.
  constexpr double grid = 1099511627776.0; // 2^40
  const auto features = keyClassifierFeatures(keyIndex, evidence, set);
  std::array<double, shortlistFeatureCount> out{};
  for (std::size_t i = 0; i < keyFeatureCount; ++i) {
    const double scaled = features[i] * grid;
    // A NaN, or a value so large that scaling overflows, is passed through unrounded.
    out[i] = std::isfinite(scaled) ? std::round(scaled) / grid : features[i];
  }
  const int relation = shortlistRelation(keyIndex, nativeKey);
  // The relation selects one of the six slots after the key features, so it must be 0..5; a
  // relation of 2 sets slot 417.
  out[keyFeatureCount + static_cast<std::size_t>(relation)] = 1.0;
  return out;
}

ProfileAgreement profileAgreementFeatures(const std::vector<PitchClassFrame>& frames, const std::atomic<bool>* cancel) {
  ProfileAgreement out;
  // No frames gives zero features with completed still true, so callers can't use that flag to
  // tell whether there was any data.
  if (frames.empty())
    return out;
  PitchClassFrame mean{};
  // Frames are averaged before they are normalised, so those with more total energy weigh more in
  // the mean.
  for (const auto& frame : frames)
    for (std::size_t k = 0; k < 12; ++k)
      mean[k] += frame[k] / static_cast<double>(frames.size());
  double total = 0.0;
  for (const double v : mean)
    total += v;
  for (auto& v : mean)
    v /= std::max(total, 1e-12);
  const auto& references = phaseReferenceProfiles();
  auto c = correlateKeyProfiles(references, mean);
  out.bestKey = firstBest(c);
  double centre = 0.0;
  for (const double v : mean)
    centre += v / 12.0;
  double squares = 0.0;
  for (const double v : mean)
    squares += (v - centre) * (v - centre);
  // The spread of the mean profile scales the correlations after bestKey is chosen. One positive
  // divisor can't change their order, and the floor avoids dividing by zero on a flat mean.
  const double length = std::max(std::sqrt(squares), 1e-12);
  for (auto& v : c)
    v /= length;
  double agree = 0.0;
  double nearTop = 0.0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (f % 256 == 0 && platform::isCancelled(cancel)) {
      out.completed = false;
      return out;
    }
    PitchClassFrame n = frames[f];
    double sum = 0.0;
    for (const double v : n)
      sum += v;
    for (auto& v : n)
      v /= std::max(sum, 1e-12);
    const auto [low, high] = std::minmax_element(n.begin(), n.end());
    // A flat frame favours no key and gets no vote, yet it still counts in the divisors below and
    // so lowers both shares.
    if (!(*high - *low > 1e-12))
      continue;
    const auto s = correlateKeyProfiles(references, n);
    const double best = *std::max_element(s.begin(), s.end());
    const auto ties = std::count_if(s.begin(), s.end(), [&](double v) { return v >= best - 1e-12; });
    // Tied keys split the frame's vote: if two keys tie for best and bestKey is one of them, it
    // gains 0.5.
    if (s[static_cast<std::size_t>(out.bestKey)] >= best - 1e-12)
      agree += 1.0 / static_cast<double>(ties);
    auto sorted = s;
    std::sort(sorted.begin(), sorted.end());
    // In ascending order of 24 values, index 21 is the third highest, so this counts frames that
    // place bestKey in their top three.
    if (s[static_cast<std::size_t>(out.bestKey)] >= sorted[21] - 1e-12)
      nearTop += 1.0;
  }
  auto sortedMean = mean;
  std::sort(sortedMean.begin(), sortedMean.end());
  // Sorting drops the pitch classes and keeps only the shape of the profile. Slots 0..11 take it,
  // 12..16 the five highest correlations in ascending order, and 17 and 18 the two shares.
  std::copy(sortedMean.begin(), sortedMean.end(), out.features.begin());
  auto sortedCorrelations = c;
  std::sort(sortedCorrelations.begin(), sortedCorrelations.end());
  std::copy(sortedCorrelations.end() - 5, sortedCorrelations.end(), out.features.begin() + 12);
  out.features[17] = agree / static_cast<double>(frames.size());
  out.features[18] = nearTop / static_cast<double>(frames.size());
  return out;
}

// Every early return leaves valid false, possibly with some features already written, so callers
// must test valid before reading them.
PhaseEvidenceFeatures phaseEvidenceFeatures(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                            ChannelLayout layout, const std::vector<PitchClassFrame>& frames,
                                            const std::atomic<bool>* cancel) {
  PhaseEvidenceFeatures out;
  if (platform::isCancelled(cancel) || windows.empty() || windows.size() > 4 || frames.empty())
    return out;
  std::uint64_t held = 0;
  for (const auto& window : windows) {
    if (window.startFrame >= window.endFrame || window.endFrame > audio.frameCount())
      return out;
    held += window.endFrame - window.startFrame;
  }
  if (held > 36 * static_cast<std::uint64_t>(audio.sampleRate()))
    return out;
  constexpr std::array<std::size_t, 2> sizes{2048, 4096};
  std::array<PhaseStatisticsPair, 2> sums{};
  std::array<PhaseStatisticsPair, 2> minima{};
  // Starting at infinity lets the first measured value become the minimum.
  for (auto& m : minima)
    m.fill(std::numeric_limits<double>::infinity());
  std::size_t passes = 0;
  for (const auto& window : windows)
    for (unsigned c = layout.firstChannel; c < layout.firstChannel + layout.analysedChannels; ++c) {
      const auto signal = readChannelAt12000(audio, window, c, cancel);
      if (signal.empty() || platform::isCancelled(cancel))
        return out;
      for (std::size_t s = 0; s < 2; ++s) {
        const auto statistics = phaseStatistics(signal, sizes[s], cancel);
        if (platform::isCancelled(cancel))
          return out;
        for (std::size_t i = 0; i < statistics.size(); ++i) {
          sums[s][i] += statistics[i];
          minima[s][i] = std::min(minima[s][i], statistics[i]);
        }
      }
      // One pass is one channel of one window; two windows with two channels give a divisor of 4.
      ++passes;
    }
  std::size_t at = 0;
  for (std::size_t s = 0; s < 2; ++s) {
    for (const double v : sums[s])
      out.features[at++] = v / static_cast<double>(passes);
    for (const double v : minima[s])
      out.features[at++] = v;
  }
  const auto agreement = profileAgreementFeatures(frames, cancel);
  if (!agreement.completed)
    return out;
  std::copy(agreement.features.begin(), agreement.features.end(),
            out.features.begin() + static_cast<std::ptrdiff_t>(at));
  out.phaseKey = agreement.bestKey;
  // With no analysed channel the means would be 0 / 0 and the minima infinite, so this test also
  // rejects that case.
  out.valid = std::all_of(out.features.begin(), out.features.end(), [](double v) { return std::isfinite(v); }) &&
              !platform::isCancelled(cancel);
  return out;
}

} // namespace sorvane::engine::key_detail
