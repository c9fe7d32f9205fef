/*
 * Scores a 12-bin pitch-class profile against the 24 major and minor keys, then adjusts or
 * overrides that order with further evidence. scoreKeys() returns a ranking sorted best first, and
 * later steps read entries 0 and 1 as winner and runner-up, so a step that changes scores must
 * sort again before it hands the ranking on. Frame rows supply evidence from the opening and
 * closing of the source, the note histogram from its bass. No mutable state is shared between the
 * functions.
 */
#include "analysis/key/KeyRanking.h"

#include "analysis/key/KeyTemplates.h"

#include <cmath>

namespace sorvane::engine::key_detail {
namespace {

constexpr Chroma probeMajor{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr Chroma probeMinor{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
// The sparse profiles of mode 1 are the phase key templates.
constexpr const Chroma& sparseMajor = majorPhaseTemplate;
constexpr const Chroma& sparseMinor = minorPhaseTemplate;
constexpr Chroma scaleMajor{1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
// Degree 11 counts half beside a full degree 10, so a raised seventh still speaks for minor, but
// less than the natural one.
constexpr Chroma scaleMinor{1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0.5};

struct Centred {
  Chroma values{};
  double squares = 0.0;
};

Centred centre(const Chroma& profile) {
  double mean = 0.0;
  for (const double v : profile)
    mean += v;
  mean /= 12.0;
  Centred c;
  for (std::size_t i = 0; i < 12; ++i) {
    c.values[i] = profile[i] - mean;
    c.squares += c.values[i] * c.values[i];
  }
  return c;
}

double sum(const Chroma& c) {
  double s = 0.0;
  for (const double v : c)
    s += v;
  return s;
}

// tonic + offset must not be negative: % keeps the sign and the cast would make a huge index.
// Tonic 9 with offset 4 gives bin 1.
std::size_t at(std::int32_t tonic, int offset) {
  return static_cast<std::size_t>((tonic + offset) % 12);
}

// Rows whose bins sum to at least a tenth of the reference.
struct ActiveRows {
  int first = -1;
  int last = -1;
};

// Both ends stay -1 when no row is loud enough, so callers test `first` before indexing. A single
// active row is first and last at once.
ActiveRows activeRows(const FrameChroma& frames, double reference) {
  ActiveRows rows;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i)
    if (sum(frames[static_cast<std::size_t>(i)]) >= 0.1 * reference) {
      if (rows.first < 0)
        rows.first = i;
      rows.last = i;
    }
  return rows;
}

std::size_t largestBin(const Chroma& c) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < 12; ++i)
    if (c[i] > c[best])
      best = i;
  return best;
}

const RankedKey* find(const KeyRanking& ranking, MusicalKey key) {
  for (const auto& entry : ranking)
    if (entry.key == key)
      return &entry;
  return nullptr;
}

double scoreOf(const KeyRanking& ranking, MusicalKey key) {
  const auto* entry = find(ranking, key);
  return entry != nullptr ? entry->score : 0.0;
}

} // namespace

void sortRankedKeys(KeyRanking& ranking) {
  for (std::size_t i = 1; i < ranking.size(); ++i) {
    const RankedKey entry = ranking[i];
    std::size_t j = i;
    while (j > 0 && ranking[j - 1].score < entry.score) {
      ranking[j] = ranking[j - 1];
      --j;
    }
    ranking[j] = entry;
  }
}

KeyRanking scoreKeys(const Chroma& profile, int mode) {
  Chroma v{};
  for (std::size_t i = 0; i < 12; ++i) {
    const double x = profile[i];
    v[i] = mode == 1 ? std::sqrt(x) * std::sqrt(std::sqrt(x)) : std::sqrt(x);
  }
  const Centred c = centre(v);
  const double mu = sum(v) / 12.0;
  const Centred profiles[2] = {centre(mode == 1 ? sparseMajor : probeMajor),
                               centre(mode == 1 ? sparseMinor : probeMinor)};
  const Centred scales[2] = {centre(scaleMajor), centre(scaleMinor)};
  KeyRanking ranking{};
  for (std::int32_t j = 0; j < 24; ++j) {
    const std::int32_t t = j % 12;
    const bool minor = j >= 12;
    double score = 0.0;
    // A flat or empty profile has no spread to divide by; its keys all keep score 0 and the stable
    // sort leaves them majors first, by tonic.
    if (c.squares > 1e-20) {
      // This is a correlation too, with weights 1, 0.8 and 0.9 on the triad and 0 elsewhere: they
      // sum to 2.7, and their centred squares are 2.45 - 2.7 * 2.7 / 12 = 1.8425. All three parts
      // therefore lie in -1 .. 1, and so does their mix, whose weights sum to 1.
      const double triad =
          (v[at(t, 0)] + 0.8 * v[at(t, minor ? 3 : 4)] + 0.9 * v[at(t, 7)] - 2.7 * mu) / std::sqrt(1.8425 * c.squares);
      const auto& r = profiles[minor ? 1 : 0];
      const auto& s = scales[minor ? 1 : 0];
      double profileDot = 0.0;
      double scaleDot = 0.0;
      for (std::size_t i = 0; i < 12; ++i) {
        const auto degree = static_cast<std::size_t>((static_cast<std::int32_t>(i) - t + 12) % 12);
        profileDot += c.values[i] * r.values[degree];
        scaleDot += c.values[i] * s.values[degree];
      }
      const double profileCorrelation = profileDot / std::sqrt(c.squares * r.squares);
      const double scaleCorrelation = scaleDot / std::sqrt(c.squares * s.squares);
      score = 0.28 * triad + 0.42 * profileCorrelation + 0.3 * scaleCorrelation;
    }
    ranking[static_cast<std::size_t>(j)] = {{t, minor}, score};
  }
  sortRankedKeys(ranking);
  return ranking;
}

// Each triad note needs its own 3 % besides the joint 65 %. With a sum of 10, root 4, fifth 4 and
// third 0.2 reach 82 % but fail on the third.
bool isTriadDominant(MusicalKey key, const Chroma& profile) {
  const double s = sum(profile);
  if (!(s > 0.0))
    return false;
  const double root = profile[at(key.tonic, 0)];
  const double third = profile[at(key.tonic, key.minor ? 3 : 4)];
  const double fifth = profile[at(key.tonic, 7)];
  return root >= 0.03 * s && third >= 0.03 * s && fifth >= 0.03 * s && root + third + fifth >= 0.65 * s;
}

bool isChromaDiverse(const Chroma& profile) {
  const double s = sum(profile);
  if (!(s > 0.0))
    return false;
  int held = 0;
  for (const double v : profile)
    if (v >= 0.03 * s)
      ++held;
  return held >= 3;
}

// Rows are weighted by their sum, so a few loud single-note rows can outweigh many quiet chords.
bool isMelodic(const FrameChroma& frames) {
  double total = 0.0;
  double dominated = 0.0;
  for (const auto& row : frames) {
    const double s = sum(row);
    total += s;
    if (row[largestBin(row)] >= 0.8 * s)
      dominated += s;
  }
  return total > 0.0 && dominated > 0.5 * total;
}

BoundaryCue computeBoundaryCue(const FrameChroma& frames, double reference) {
  const ActiveRows rows = activeRows(frames, reference);
  if (rows.first < 0)
    return {};
  const auto& first = frames[static_cast<std::size_t>(rows.first)];
  const auto& last = frames[static_cast<std::size_t>(rows.last)];
  const std::size_t a = largestBin(first);
  const std::size_t b = largestBin(last);
  const double firstSum = sum(first);
  const double lastSum = sum(last);
  if (a != b || first[a] < 0.65 * firstSum || last[b] < 0.65 * lastSum)
    return {};
  // Active rows hold at least a tenth of the reference, so a cue starts at 0.16, not near 0: with
  // reference 10 and a weaker end of 1, 0.2 * 2 / 2.5 = 0.16. The full 0.2 is reached at 1.25.
  return {static_cast<std::int32_t>(a), 0.2 * std::min(1.0, 2.0 * std::min(firstSum, lastSum) / (0.25 * reference))};
}

bool hasBoundaryTriad(const FrameChroma& frames, double reference, MusicalKey key) {
  const ActiveRows rows = activeRows(frames, reference);
  if (rows.first < 0)
    return false;
  return isTriadDominant(key, frames[static_cast<std::size_t>(rows.first)]) ||
         isTriadDominant(key, frames[static_cast<std::size_t>(rows.last)]);
}

bool isCloseContest(const KeyRanking& ranking) {
  return ranking[1].score >= 0.55 && ranking[0].score - ranking[1].score < 0.08;
}

void applyBoundaryCue(KeyRanking& ranking, BoundaryCue cue) {
  const double c = cue.confidence;
  if (c == 0.0)
    return;
  // Dividing by 1 + c keeps a score of 1 at 1. With c = 0.2, a 0.60 on the cue's tonic rises to
  // 0.667 while a 0.62 elsewhere drops to 0.517. Major and minor on that tonic gain alike.
  for (auto& entry : ranking)
    entry.score = entry.key.tonic == cue.tonic ? (entry.score + c) / (1.0 + c) : entry.score / (1.0 + c);
  sortRankedKeys(ranking);
}

// Lets the runner-up win a close contest when the other ranking also has it second, behind a
// different winner of the same mode as this one's, and its triad dominates the first or last
// active row. `ranking` is replaced only when true is returned.
bool applyRegisterAgreement(KeyRanking& ranking, const KeyRanking& other, const FrameChroma& frames, double reference) {
  if (!isCloseContest(ranking))
    return false;
  const MusicalKey a0 = ranking[0].key;
  const MusicalKey a1 = ranking[1].key;
  const MusicalKey b0 = other[0].key;
  if (b0 == a0 || !(other[1].key == a1) || b0.minor != a0.minor || a0.minor == a1.minor)
    return false;
  if (activeRows(frames, reference).first < 0 || !hasBoundaryTriad(frames, reference, a1))
    return false;
  // Averaged on a copy, since a third key may still come out on top. 0.62 and 0.30 give the winner
  // 0.46, 0.58 and 0.60 give the runner-up 0.59, which then leads.
  KeyRanking merged = ranking;
  for (auto& entry : merged) {
    const auto* match = find(other, entry.key);
    if (match != nullptr)
      entry.score = (entry.score + match->score) / 2.0;
  }
  sortRankedKeys(merged);
  if (!(merged[0].key == a1))
    return false;
  ranking = merged;
  return true;
}

std::optional<KeyDetection> admitProfileChoice(const KeyDetection& current, const KeyRanking& ranking,
                                               const Chroma& ordinaryChroma, const Chroma& balancedChroma,
                                               BoundaryCue cue) {
  if (!(current.score < 0.65) || cue.confidence > 0.0)
    return std::nullopt;
  const KeyRanking p = scoreKeys(ordinaryChroma, 0);
  const KeyRanking q = scoreKeys(balancedChroma, 1);
  double best = -2.0;
  const RankedKey* pick = nullptr;
  for (const auto& entry : ranking) {
    if (entry.score < 0.55 || (current.key.minor && !entry.key.minor))
      continue;
    // Favours keys that gain from the balanced profile over the ordinary one: 0.60 with q 0.58 and
    // p 0.50 gives 0.68 and beats 0.63 with 0.52 and 0.61, which gives 0.54. The value only
    // selects; the result carries the entry's own score.
    const double value = scoreOf(q, entry.key) + entry.score - scoreOf(p, entry.key);
    if (value > best) {
      best = value;
      pick = &entry;
    }
  }
  if (pick == nullptr || (current.hasKey && pick->key == current.key))
    return std::nullopt;
  KeyDetection admitted = current;
  admitted.key = pick->key;
  admitted.hasKey = true;
  admitted.alternativeKey = current.key;
  admitted.hasAlternativeKey = current.hasKey;
  admitted.score = pick->score;
  admitted.margin = 0.0;
  admitted.uncertain = true;
  return admitted;
}

bool disambiguateRelative(KeyRanking& ranking, const std::array<double, 128>& noteHistogram) {
  const MusicalKey k = ranking[0].key;
  const MusicalKey kr = ranking[1].key;
  const double g = ranking[0].score;
  const double h = ranking[1].score;
  if (!(kr == relativeKey(k)) || !(g - h < 0.08))
    return false;
  double total = 0.0;
  for (const double e : noteHistogram)
    total += e;
  double budget = 0.5 * total;
  Chroma bass{};
  // Fills the bass from the lowest note up until half the energy is used, splitting the note that
  // crosses the limit. Energies 3, 4 and 3 on notes 40, 45 and 52 leave a budget of 5, so bin 4
  // gets 3 and bin 9 gets 2.
  for (std::size_t note = 0; note < 128 && budget > 0.0; ++note) {
    const double take = std::min(noteHistogram[note], budget);
    bass[note % 12] += take;
    budget -= take;
  }
  const double s = sum(bass);
  if (!(s > 0.0))
    return false;
  int held = 0;
  for (const double v : bass)
    if (v >= 0.03 * s)
      ++held;
  if (held < 3)
    return false;
  const KeyRanking bassRanking = scoreKeys(bass, 0);
  if (bassRanking[0].score < 0.55 || !(bassRanking[0].key == k || bassRanking[0].key == kr))
    return false;
  const double e = scoreOf(bassRanking, k);
  const double r = scoreOf(bassRanking, kr);
  // Moves the gap halfway to the bass ranking's gap and keeps the sum of both scores. 0.62 and
  // 0.58 with bass scores 0.50 and 0.64 give delta -0.045, so 0.575 and 0.625, and the order
  // flips. True means the bass was applied, not that the winner changed.
  const double delta = ((e - r) - (g - h)) * 0.25;
  ranking[0].score = g + delta;
  ranking[1].score = h - delta;
  sortRankedKeys(ranking);
  return true;
}

} // namespace sorvane::engine::key_detail
