/*
 * Tests proposed keys against individual spectral tones and picks one they confirm.
 * recoverIndependentSourceKey estimates a common tuning offset from the secondary tones, requires
 * three pitch classes, then puts the proposals that have a key through hasIndependentModeDegrees.
 * That function searches time segments for the notes that tell major from minor, leaving out
 * secondary tones that may be overtones of the dominant ones. Cancellation gives the same empty
 * result as no confirmation, so a caller must read the flag to tell them apart.
 */
#include "analysis/key/IndependentSourceRecovery.h"

#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

double frequencyOf(double midi) {
  return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Expects a rounded note number. The second reduction handles negatives, whose remainder keeps its
// sign in C++: -1 gives -1 + 12 = 11, a valid index.
std::size_t pitchClassOf(double rounded) {
  const auto n = static_cast<long long>(rounded);
  return static_cast<std::size_t>(((n % 12) + 12) % 12);
}

bool inSegment(const NarrowbandTone& tone, std::uint64_t channel, std::uint64_t segment) {
  return tone.channel == channel && tone.frame / 71 == segment;
}

void note(std::uint8_t& state, bool passed) {
  if (state != checkPassed)
    state = passed ? checkPassed : checkFailed;
}

} // namespace

// Returns true at the first segment that meets all conditions; evidence is not added up across
// segments. Channels 0 and 1 and frames below 6 * 71 = 426 are examined. Cancellation also returns
// false, so the caller must poll the flag before relying on the answer.
bool hasIndependentModeDegrees(const NarrowbandTones& tones, double rate, double offset, MusicalKey key,
                               const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics, std::size_t candidate) {
  std::uint8_t ignored[3] = {};
  std::uint8_t& distinctState = diagnostics != nullptr ? diagnostics->distinctTonesState[candidate] : ignored[0];
  std::uint8_t& energyState = diagnostics != nullptr ? diagnostics->toneEnergyState[candidate] : ignored[1];
  std::uint8_t& separationState = diagnostics != nullptr ? diagnostics->degreeSeparationState[candidate] : ignored[2];
  const double binWidth = rate / 4096.0;
  const std::int32_t t = key.tonic;
  // Pitch classes count from C = 0. For A minor, t = 9: third 12 % 12 = 0 (C), sixth 17 % 12 = 5
  // (F), the other mode's third 13 % 12 = 1 (C sharp).
  const std::size_t third = static_cast<std::size_t>((t + (key.minor ? 3 : 4)) % 12);
  const std::size_t sixth = static_cast<std::size_t>((t + (key.minor ? 8 : 9)) % 12);
  const std::size_t otherThird = static_cast<std::size_t>((t + (key.minor ? 4 : 3)) % 12);
  for (std::uint64_t channel = 0; channel < 2; ++channel)
    for (std::uint64_t segment = 0; segment < 6; ++segment) {
      if (platform::isCancelled(cancel))
        return false;
      struct Noted {
        double frequency;
        std::uint64_t frame;
      };
      std::vector<Noted> sustained;
      std::vector<const NarrowbandTone*> dominant;
      for (const auto& q : tones.dominant)
        if (inSegment(q, channel, segment))
          dominant.push_back(&q);
      // A tone is sustained when another dominant one at least four frames later lies within one
      // bin. The break limits it to one entry, stored with its own frame and the mean of both
      // frequencies.
      for (const auto* q : dominant) {
        const double fq = frequencyOf(q->midi);
        for (const auto* r : dominant)
          if (r->frame >= q->frame + 4 && std::abs(frequencyOf(r->midi) - fq) <= binWidth) {
            sustained.push_back({(fq + frequencyOf(r->midi)) / 2.0, q->frame});
            break;
          }
      }
      bool distinct = false;
      for (std::size_t i = 0; i < sustained.size() && !distinct; ++i)
        for (std::size_t j = 0; j < sustained.size(); ++j) {
          // Frame numbers are unsigned, so the smaller is subtracted from the larger to avoid
          // wrapping.
          const auto gap = sustained[i].frame > sustained[j].frame ? sustained[i].frame - sustained[j].frame
                                                                   : sustained[j].frame - sustained[i].frame;
          if (gap >= 4 && std::abs(sustained[i].frequency - sustained[j].frequency) > 2.0 * binWidth) {
            distinct = true;
            break;
          }
        }
      note(distinctState, distinct);
      if (!distinct)
        continue;
      double dominantEnergy = 0.0;
      for (const auto* q : dominant)
        dominantEnergy += q->power;
      double highest = 0.0;
      for (const auto& s : sustained)
        highest = std::max(highest, s.frequency);
      // Fundamentals that explain over 95 % of the dominant energy. For equal tones at 400 and 600
      // Hz, 600 / 1 and 600 / 2 miss the 400, while 600 / 3 = 200 fits both as harmonics 2 and 3.
      std::vector<double> fundamentals;
      for (int k = 1; k <= 8; ++k) {
        const double base = highest / k;
        if (base < 25.0)
          continue;
        double held = 0.0;
        for (const auto* q : dominant) {
          const double ratio = frequencyOf(q->midi) / base;
          const double n = std::round(ratio);
          if (n >= 1.0 && std::abs(12.0 * std::log2(ratio / n)) < 0.06)
            held += q->power;
        }
        if (held > 0.95 * dominantEnergy)
          fundamentals.push_back(base);
      }
      // The degrees must hold under each possible fundamental, since nothing here tells which is
      // real. With none found, one trial runs without leaving out overtones.
      const std::size_t trials = std::max<std::size_t>(1, fundamentals.size());
      bool allPassed = true;
      for (std::size_t trial = 0; trial < trials && allPassed; ++trial) {
        const bool haveBase = !fundamentals.empty();
        const double base = haveBase ? fundamentals[trial] : 0.0;
        double secondaryEnergy = 0.0;
        double energy[3] = {0.0, 0.0, 0.0}; // third, sixth, other third
        std::vector<std::uint64_t> frames[2];
        for (const auto& tone : tones.secondary) {
          if (!inSegment(tone, channel, segment))
            continue;
          secondaryEnergy += tone.power;
          if (haveBase) {
            const double h = frequencyOf(tone.midi) / base;
            const double n = std::round(h);
            const double deviation = std::abs(12.0 * std::log2(h / n));
            const double semitones = 12.0 * std::log2(h);
            // Skips a tone closer to a harmonic of base than to a whole semitone step from it. An
            // exact fifth harmonic lies 27.86 semitones up, 0.14 from a step, and is skipped; an
            // exact octave is 0 from both and stays.
            if (n >= 1.0 && deviation < 0.06 && deviation < std::abs(semitones - std::round(semitones)))
              continue;
          }
          const double d = tone.midi - offset;
          const double n = std::round(d);
          if (std::abs(d - n) > 0.3)
            continue;
          // Weights a tone by its fit to the tuned semitone grid: 1 at the centre, 0.5 a quarter
          // semitone away.
          const double c = std::cos(std::numbers::pi * (d - n));
          const double weighted = c * c * tone.power;
          const std::size_t pc = pitchClassOf(n);
          if (pc == third) {
            energy[0] += weighted;
            frames[0].push_back(tone.frame);
          } else if (pc == sixth) {
            energy[1] += weighted;
            frames[1].push_back(tone.frame);
          } else if (pc == otherThird) {
            energy[2] += weighted;
          }
        }
        const bool enough = secondaryEnergy + dominantEnergy >= 0.01 * tones.totalPower && secondaryEnergy > 0.0;
        note(energyState, enough);
        if (!enough) {
          allPassed = false;
          break;
        }
        // Occurrences must span at least four frames, so one brief event cannot supply a degree.
        // The empty test must precede the dereference of minmax_element's iterators.
        const auto separated = [&](int degree) {
          if (energy[degree] < 0.03 * secondaryEnergy || frames[degree].empty())
            return false;
          const auto [low, high] = std::minmax_element(frames[degree].begin(), frames[degree].end());
          return *high - *low > 3;
        };
        // The sixth may replace the third, except when the third is weak and the opposite mode's
        // third is present, which speaks for the other mode.
        const bool thirdWeak = energy[0] < 0.03 * secondaryEnergy && energy[2] >= 0.03 * secondaryEnergy;
        const bool degreeSeparated = separated(0) || (!thirdWeak && separated(1));
        note(separationState, degreeSeparated);
        if (!degreeSeparated) {
          allPassed = false;
          break;
        }
      }
      if (allPassed)
        return true;
    }
  return false;
}

std::optional<KeyDetection> recoverIndependentSourceKey(const NarrowbandTones& tones, double rate,
                                                        const std::array<std::optional<KeyDetection>, 4>& candidates,
                                                        const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics) {
  const auto state = [](bool passed) { return passed ? checkPassed : checkFailed; };
  if (diagnostics != nullptr) {
    diagnostics->independentEvaluated = checkPassed;
    diagnostics->independentTonesState = state(!tones.dominant.empty() && !tones.secondary.empty());
    for (std::size_t k = 0; k < 4; ++k)
      if (candidates[k]) {
        diagnostics->independentCandidateKeys[k] = candidates[k]->key;
        diagnostics->independentCandidateHasKey[k] = candidates[k]->hasKey;
      }
  }
  if (tones.dominant.empty() || tones.secondary.empty())
    return std::nullopt;
  double c = 0.0;
  double s = 0.0;
  double w = 0.0;
  // Sums power-weighted unit vectors with the note number's fraction as angle, so 0.99 and 0.01
  // count as neighbours. Equal tones at 60.1 and 64.1 give concentration 1 and offset 0.1; equal
  // tones at 60.0 and 60.5 cancel out.
  for (std::size_t i = 0; i < tones.secondary.size(); ++i) {
    if (i % 256 == 0 && platform::isCancelled(cancel))
      return std::nullopt;
    const auto& tone = tones.secondary[i];
    c += tone.power * std::cos(2.0 * std::numbers::pi * tone.midi);
    s += tone.power * std::sin(2.0 * std::numbers::pi * tone.midi);
    w += tone.power;
  }
  if (diagnostics != nullptr)
    diagnostics->independentPowerState = state(w > 0.0);
  if (!(w > 0.0))
    return std::nullopt;
  const double concentration = std::hypot(c, s) / w;
  if (diagnostics != nullptr) {
    diagnostics->independentConcentration = concentration;
    diagnostics->independentTuningState = state(concentration >= 0.4);
  }
  if (concentration < 0.4)
    return std::nullopt;
  const double offset = std::atan2(s, c) / (2.0 * std::numbers::pi);

  std::array<double, 12> a{};
  std::array<double, 12> b{};
  std::array<double, 12> all{};
  const auto place = [&](const NarrowbandTone& tone, std::array<double, 12>& into) {
    const double d = tone.midi - offset;
    const double n = std::round(d);
    if (std::abs(d - n) > 0.3)
      return;
    const double cw = std::cos(std::numbers::pi * (d - n));
    const std::size_t pc = pitchClassOf(n);
    into[pc] += cw * cw * tone.power;
    all[pc] += cw * cw * tone.power;
  };
  for (const auto& tone : tones.secondary) {
    if (platform::isCancelled(cancel))
      return std::nullopt;
    place(tone, a);
  }
  for (const auto& tone : tones.dominant) {
    if (platform::isCancelled(cancel))
      return std::nullopt;
    place(tone, b);
  }
  int variety = 0;
  // With clear tuning, a class needs 3 % of either group's own sum, so quiet secondary notes are
  // not lost beside loud dominant ones. Otherwise both groups are pooled against total power /
  // 300.
  if (concentration >= 0.65) {
    double sa = 0.0;
    double sb = 0.0;
    for (std::size_t i = 0; i < 12; ++i) {
      sa += a[i];
      sb += b[i];
    }
    for (std::size_t i = 0; i < 12; ++i)
      if ((sa > 0.0 && a[i] >= 0.03 * sa) || (sb > 0.0 && b[i] >= 0.03 * sb))
        ++variety;
  } else {
    for (const double v : all)
      if (v >= tones.totalPower * 0.01 / 3.0)
        ++variety;
  }
  if (diagnostics != nullptr)
    diagnostics->independentVarietyState = state(variety >= 3);
  if (variety < 3)
    return std::nullopt;

  std::optional<KeyDetection> taken;
  double best = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& candidate = candidates[k];
    if (!candidate || !candidate->hasKey)
      continue;
    const bool confirmed = hasIndependentModeDegrees(tones, rate, offset, candidate->key, cancel, diagnostics, k);
    if (diagnostics != nullptr)
      diagnostics->candidateConfirmed[k] = confirmed;
    if (!confirmed)
      continue;
    // Second-pass proposals give up 0.04 in the comparison, while the returned score is unchanged.
    // 0.73 in slot 2 counts as 0.69 and loses to 0.70 in slot 0; a tie keeps the earlier slot.
    const double value = candidate->score - (k >= 2 ? 0.04 : 0.0);
    if (!taken || value > best) {
      taken = candidate;
      best = value;
      if (diagnostics != nullptr)
        diagnostics->passIndex = static_cast<std::int32_t>(k / 2);
    }
  }
  // A cancelled confirmation looks like a rejection, so a choice among partly tested candidates is
  // discarded.
  if (platform::isCancelled(cancel))
    return std::nullopt;
  if (taken)
    taken->uncertain = true;
  return taken;
}

} // namespace sorvane::engine::key_detail
