/*
 * Turns the chroma frames and pass results of earlier stages into fixed-length number sets for the
 * key classifiers. Whitened frames are summed into profiles, key correlations and votes, while
 * each pass gives its own block of features. buildClassifierEvidence joins two pass blocks and the
 * whitened evidence into the primary set. With two analysed channels it then recomputes just the
 * opening and closing parts in reversed channel order for a secondary set. Positions are fixed, so
 * writers and readers must agree on every offset.
 */
#include "analysis/key/ClassifierEvidence.h"

#include "analysis/key/KeyTemplates.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace sorvane::engine::key_detail {
namespace {

// The floor on the divisor leaves an all-zero frame at zero instead of dividing by zero.
PitchClassFrame normalised(const PitchClassFrame& frame) {
  const double divisor = std::max(sumOf(frame), 1e-12);
  PitchClassFrame out{};
  for (std::size_t k = 0; k < 12; ++k)
    out[k] = frame[k] / divisor;
  return out;
}

template <std::size_t N> void store(std::array<double, N>& into, std::size_t at, const PitchClassFrame& values) {
  std::copy(values.begin(), values.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
}

PitchClassFrame load(const double* from) {
  PitchClassFrame out{};
  std::copy(from, from + 12, out.begin());
  return out;
}

// Normalises profile `p` of the whitened evidence in place and stores its
// key correlations.
void finishProfile(WhitenedEvidence& evidence, std::size_t p) {
  // Profile p fills 12 places from 12 * p and its correlations 24 places from 84 + 24 * p. Profile
  // 3 thus sits at 36 to 47 with its scores at 156 to 179, and the scores of profile 6 end at 251,
  // just before the votes.
  const auto profile = normalised(load(evidence.data() + 12 * p));
  store(evidence, 12 * p, profile);
  const auto c = keyCorrelations(profile);
  std::copy(c.begin(), c.end(), evidence.begin() + static_cast<std::ptrdiff_t>(whitenedKeyScoresAt + 24 * p));
}

struct KeptRows {
  std::vector<PitchClassFrame> rows;
  double threshold = 0.0;
};

KeptRows keptRows(const std::vector<std::array<double, 12>>& frameRows) {
  double largest = 0.0;
  for (const auto& row : frameRows)
    largest = std::max(largest, sumOf(row));
  KeptRows kept;
  // A row is kept from 5% of the largest row sum upwards, so a largest sum of 2.0 sets the limit
  // at 0.1. The floor of 1e-8 drops every row when all are practically silent.
  kept.threshold = std::max(1e-8, 0.05 * largest);
  for (const auto& row : frameRows)
    if (sumOf(row) >= kept.threshold)
      kept.rows.push_back(normalised(row));
  return kept;
}

// A fifth of the frames, rounded down, but at least one: 12 gives 2, and 3 gives 1.
std::uint64_t boundaryCount(std::uint64_t n) {
  return std::max<std::uint64_t>(1, n / 5);
}

} // namespace

std::array<double, 24> keyCorrelations(const PitchClassFrame& profile) {
  const double mean = sumOf(profile) / 12.0;
  double squares = 0.0;
  for (const double v : profile)
    squares += (v - mean) * (v - mean);
  const double length = std::max(std::sqrt(squares), 1e-20);
  // The reference profiles are the templates centred and scaled to unit
  // length, so the correlation is their dot product with the centred profile.
  const auto& references = phaseReferenceProfiles();
  std::array<double, 24> out{};
  for (std::size_t i = 0; i < 24; ++i) {
    double dot = 0.0;
    for (std::size_t k = 0; k < 12; ++k)
      dot += (profile[k] - mean) * references[i][k];
    out[i] = dot / length;
  }
  return out;
}

WhitenedEvidence whitenedEvidence(const std::vector<PitchClassFrame>& frames) {
  WhitenedEvidence evidence{};
  const std::size_t count = frames.size();
  const std::size_t h = std::max<std::size_t>(1, count / 5);
  // One frame's weight in the votes. Flat frames cast no vote but still count here, so the votes
  // can add up to less than their full total.
  const double share = 1.0 / static_cast<double>(std::max<std::size_t>(1, count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& x = frames[i];
    const auto n = normalised(x);
    for (std::size_t k = 0; k < 12; ++k) {
      evidence[k] += x[k];
      evidence[12 + k] += n[k];
      // Takes the root of the raw value, not the normalised one, so the frames must not hold
      // negative values.
      evidence[24 + k] += std::sqrt(x[k]);
      if (i < h)
        evidence[36 + k] += n[k];
      if (i + h >= count)
        evidence[48 + k] += n[k];
      if (n[k] > 0.05)
        evidence[60 + k] += 1.0;
      if (n[k] > 0.1)
        evidence[72 + k] += 1.0;
    }
    const auto [low, high] = std::minmax_element(n.begin(), n.end());
    // A flat frame leaves only rounding noise after centring, and its correlations would cast
    // arbitrary votes.
    if (!(*high - *low > 1e-12))
      continue;
    const auto c = keyCorrelations(n);
    // Keys within 1e-12 of the best share its vote: with four frames, two tied keys get 0.125
    // each.
    const double best = *std::max_element(c.begin(), c.end()) - 1e-12;
    const auto ties = std::count_if(c.begin(), c.end(), [&](double v) { return v >= best; });
    auto sorted = c;
    std::sort(sorted.begin(), sorted.end());
    // Sorted ascending, index 21 of 24 is the third largest. Keys tied with it also get a full
    // share, so more than three can be credited.
    const double third = sorted[21] - 1e-12;
    for (std::size_t key = 0; key < 24; ++key) {
      if (c[key] >= best)
        evidence[bestKeyVotesAt + key] += (1.0 / static_cast<double>(ties)) * share;
      if (c[key] >= third)
        evidence[topThreeVotesAt + key] += share;
    }
  }
  // Runs only after the loop, because normalising in place would spoil sums that are still
  // growing.
  for (std::size_t p = 0; p < 7; ++p)
    finishProfile(evidence, p);
  return evidence;
}

PassFeatures passFeatures(const KeyPassEvidence& evidence) {
  PassFeatures out{};
  store(out, 0, normalised(evidence.ordinaryChroma));
  store(out, 12, normalised(evidence.balancedChroma));
  store(out, 24, normalised(evidence.supportedChroma));

  // The notes laid end to end in note order; each quarter of that line
  // becomes one register profile.
  double total = 0.0;
  for (const double v : evidence.noteHistogram)
    total += v;
  std::array<PitchClassFrame, 4> registers{};
  double start = 0.0;
  for (std::size_t note = 0; note < 128; ++note) {
    const double end = start + evidence.noteHistogram[note];
    // With a total of 8 each quarter is 2 wide. If note 60 covers 1 to 5 on the line, it adds 1, 2
    // and 1 to the first three registers, all at pitch class 0.
    for (std::size_t w = 0; w < 4; ++w) {
      const double low = static_cast<double>(w) * total / 4.0;
      const double high = static_cast<double>(w + 1) * total / 4.0;
      const double overlap = std::min(end, high) - std::max(start, low);
      if (overlap > 0.0)
        registers[w][note % 12] += overlap;
    }
    start = end;
  }
  for (std::size_t w = 0; w < 4; ++w)
    store(out, 36 + 12 * w, normalised(registers[w]));

  const auto kept = keptRows(evidence.frameChromaRows);
  const std::size_t n = kept.rows.size();
  // When no row is kept, positions 84 to 138 stay zero, including the tuning and support values
  // copied below.
  if (n > 0) {
    const std::size_t g = boundaryCount(n);
    std::vector<double> largest(n);
    for (std::size_t r = 0; r < n; ++r) {
      const auto& row = kept.rows[r];
      for (std::size_t k = 0; k < 12; ++k) {
        out[84 + k] += row[k] / static_cast<double>(n);
        if (row[k] > 0.1)
          out[96 + k] += 1.0 / static_cast<double>(n);
        if (r < g)
          out[108 + k] += row[k];
        // The subtraction cannot wrap, since boundaryCount never exceeds n once n is at least 1.
        if (r >= n - g)
          out[120 + k] += row[k];
      }
      largest[r] = *std::max_element(row.begin(), row.end());
    }
    // Covers opening and closing together, 108 to 131, turning both sums into means over g rows.
    for (std::size_t k = 0; k < 24; ++k)
      out[108 + k] /= static_cast<double>(g);
    out[132] = evidence.tuningConcentration;
    out[133] = evidence.supportShare;
    out[134] = evidence.supportState;
    out[135] = static_cast<double>(n);
    double loud = 0.0;
    double mean = 0.0;
    for (const double v : largest) {
      loud += v >= 0.8 ? 1.0 : 0.0;
      mean += v;
    }
    mean /= static_cast<double>(n);
    double spread = 0.0;
    for (const double v : largest)
      spread += (v - mean) * (v - mean);
    out[136] = loud / static_cast<double>(n);
    out[137] = mean;
    out[138] = std::sqrt(spread / static_cast<double>(n));
  }

  double histogramSum = 0.0;
  for (const double v : evidence.fineTuningHistogram)
    histogramSum += v;
  const double divisor = std::max(histogramSum, 1e-12);
  for (int k = 1; k <= 3; ++k) {
    std::complex<double> sum;
    // The length of the histogram's k-th circular harmonic, which ignores where on the circle the
    // weight lies. All weight in one bin gives 1 for each k; equal weight in bins 0 and 36 gives 0
    // for k = 1 and 1 for k = 2.
    for (std::size_t t = 0; t < 72; ++t)
      sum += (evidence.fineTuningHistogram[t] / divisor) *
             std::polar(1.0, 2.0 * std::numbers::pi * k * static_cast<double>(t) / 72.0);
    out[138 + static_cast<std::size_t>(k)] = std::abs(sum);
  }
  std::copy(evidence.keyScores.begin(), evidence.keyScores.end(), out.begin() + 142);
  return out;
}

bool canConvertTo44100(std::uint32_t rate) {
  if (rate == 0)
    return false;
  const std::uint64_t g = std::gcd<std::uint64_t>(44100, rate);
  // 48000 shares 300 with 44100 and reduces to 147 and 160, which passes. 44101 shares no factor,
  // so it stays far above the limit.
  return std::max<std::uint64_t>(44100 / g, rate / g) <= 4096;
}

WhitenedEvidence channelOrderedEvidence(const WhitenedEvidence& evidence, const std::vector<PitchClassFrame>& frames,
                                        const std::vector<DetectionRange>& windows, const DecodedAudio& audio,
                                        ChannelLayout layout, bool convertLowRates) {
  WhitenedEvidence out = evidence;
  if (layout.analysedChannels == 1)
    return out;
  const std::uint32_t rate = audio.sampleRate();
  std::uint64_t up = 1;
  // Without low-rate conversion, rates are only divided by a whole number: 96000 gives 2, 48000
  // gives 1. The ratio has to match how the frames were taken, or the walk throws on a stream of
  // the wrong length.
  std::uint64_t down = std::max<std::uint64_t>(1, rate / 44100);
  if (convertLowRates && rate < 44100 && canConvertTo44100(rate)) {
    const std::uint64_t g = std::gcd<std::uint64_t>(44100, rate);
    up = 44100 / g;
    down = rate / g;
  }
  BoundaryProfileAccumulator boundary(boundaryCount(frames.size()), frames.size());
  walkReversedChannelSpans(frames, windows, layout.analysedChannels, up, down,
                           [&](const PitchClassFrame& frame) { boundary.add(frame); });
  // Only profiles 3 and 4 depend on frame order. The other sums and votes stay valid, so just
  // these two are replaced and their correlations redone.
  store(out, 36, boundary.opening());
  store(out, 48, boundary.closing());
  finishProfile(out, 3);
  finishProfile(out, 4);
  return out;
}

void buildClassifierEvidence(KeyClassifierEvidence& record, const KeyProfileEvidence& evidence,
                             const WhitenedEvidence& whitened, const std::vector<PitchClassFrame>& frames,
                             const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                             ChannelLayout layout, bool convertedLowRates) {
  record.present = true;
  // Cleared first and set again only at the very end, so a walk that throws leaves no half-built
  // secondary set.
  record.secondary.reset();
  std::array<PassFeatures, 2> blocks{passFeatures(evidence.passes[0]), passFeatures(evidence.passes[1])};
  const auto fill = [](std::vector<double>& set, const std::array<PassFeatures, 2>& passes, const WhitenedEvidence& w) {
    set.clear();
    set.reserve(evidenceSetSize);
    for (const auto& block : passes)
      set.insert(set.end(), block.begin(), block.end());
    set.insert(set.end(), w.begin(), w.end());
  };
  // Copies the blocks before the loop below overwrites parts of them for the secondary set.
  fill(record.primary, blocks, whitened);
  if (layout.analysedChannels != 2)
    return;
  // Rounded up, unlike the whitened ratio: 44100 gives 56099 / 12000 = 4.
  const std::uint64_t down = (static_cast<std::uint64_t>(audio.sampleRate()) + 11999) / 12000;
  for (std::size_t p = 0; p < 2; ++p) {
    const auto& rows = evidence.passes[p].frameChromaRows;
    auto& block = blocks[p];
    std::fill(block.begin() + 108, block.begin() + 132, 0.0);
    double largest = 0.0;
    for (const auto& row : rows)
      largest = std::max(largest, sumOf(row));
    // Must stay the same rule as in keptRows, so that both sets count the same rows as loud.
    const double threshold = std::max(1e-8, 0.05 * largest);
    const auto loud = static_cast<std::uint64_t>(
        std::count_if(rows.begin(), rows.end(), [&](const auto& row) { return sumOf(row) >= threshold; }));
    LoudBoundaryProfileAccumulator boundary(threshold, boundaryCount(loud), loud);
    // The walk gets the quiet rows too, because it checks the stream against the windows; the
    // accumulator skips them.
    walkReversedChannelSpans(rows, windows, layout.analysedChannels, 1, down,
                             [&](const PitchClassFrame& row) { boundary.add(row); });
    store(block, 108, boundary.opening());
    store(block, 120, boundary.closing());
  }
  auto secondary = std::make_unique<std::vector<double>>();
  fill(*secondary, blocks, channelOrderedEvidence(whitened, frames, windows, audio, layout, convertedLowRates));
  record.secondary = std::move(secondary);
}

} // namespace sorvane::engine::key_detail
