/*
 * Tries to find a key from tuning-corrected audio and reports one only when several profiles agree
 * on it. recoverSourceKey first has estimateSourceTuning measure how far steady partials sit from
 * the semitone grid, then builds a whitened profile at that offset along with its sharp and flat
 * variants. rankKeys orders the 24 keys for those three profiles, while scoreKeys handles the
 * independent one. Cancellation or a failed test ends the attempt before the first write to the
 * result.
 */
#include "analysis/key/SourceKeyRecovery.h"

#include "analysis/key/KeyRanking.h"
#include "analysis/key/KeyTemplates.h"
#include "analysis/key/SpectralPitchObservations.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

std::size_t pitchClassOf(double rounded) {
  // The remainder keeps the sign of n, so -1 stays -1 until 12 is added and it becomes 11; the
  // outer remainder brings 12 and above back into 0 to 11.
  const auto n = static_cast<long long>(rounded);
  return static_cast<std::size_t>(((n % 12) + 12) % 12);
}

DetectionWindows windowsOf(const KeyDetection& result) {
  DetectionWindows windows;
  windows.windows = result.windows;
  windows.rangeFrames = result.rangeFrames;
  windows.analysedFrames = result.analysedFrames;
  windows.coversWholeRange = result.coversWholeRange;
  return windows;
}

} // namespace

KeyRanking rankKeys(const PitchClassProfile& profile) {
  double mean = 0.0;
  for (const double v : profile)
    mean += v;
  mean /= 12.0;
  // Not divided by 12: this is the squared length of the centred profile, which is what the
  // correlation needs.
  double variance = 0.0;
  for (const double v : profile)
    variance += (v - mean) * (v - mean);
  // The reference profiles are centred and of unit length, so the
  // correlation is their dot product with the centred profile over its length.
  const auto dots = correlateKeyProfiles(phaseReferenceProfiles(), profile);
  KeyRanking ranking{};
  for (std::int32_t i = 0; i < 24; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // A flat or empty profile has no spread, so its keys score 0 instead of dividing by 0.
    ranking[at] = {MusicalKey::fromIndex(i), variance > 1e-20 ? dots[at] / std::sqrt(variance) : 0.0};
  }
  sortRankedKeys(ranking);
  return ranking;
}

SourceTuning estimateSourceTuning(const DecodedAudio& audio, const DetectionWindows& windows,
                                  const std::atomic<bool>* cancel, ChannelLayout layout) {
  // Rounds up, so the reduced rate stays at or below 12000 Hz: 44100 gives a factor of 4 and 11025
  // Hz.
  const std::uint32_t factor = (audio.sampleRate() + 11999) / 12000;
  const double rate = static_cast<double>(audio.sampleRate()) / factor;
  const auto taps = designDecimationFilter(factor);
  const auto half = static_cast<std::int64_t>(taps.size() / 2);
  std::vector<FramePitch> pitches;
  pitches.reserve(3408);
  double band = 0.0;
  SpectralAnalyzer analyzer;
  std::vector<double> frame(4096);
  const float* data = audio.samples().data();
  const std::uint64_t channels = audio.channelCount();
  for (std::size_t w = 0; w < windows.windows.size(); ++w) {
    const auto& window = windows.windows[w];
    for (unsigned c = layout.firstChannel; c < layout.firstChannel + layout.analysedChannels; ++c) {
      const auto first = static_cast<std::int64_t>(window.startFrame);
      const auto last = static_cast<std::int64_t>(window.endFrame) - 1;
      const std::uint64_t count = (window.endFrame - window.startFrame + factor - 1) / factor;
      std::uint64_t hopIndex = 0;
      for (std::uint64_t start = 0; start + 4096 <= count; start += 1024, ++hopIndex) {
        // Frames overlap by 3072 samples, so after the first only the newest 1024 are filtered and
        // the rest move down. Start 0 refills the whole frame, which keeps out samples of the
        // previous window or channel.
        const std::uint64_t keep = start == 0 ? 0 : 3072;
        if (keep > 0)
          std::copy(frame.begin() + 1024, frame.end(), frame.begin());
        for (std::uint64_t i = keep; i < 4096; ++i) {
          if (i % 256 == 0 && platform::isCancelled(cancel))
            return {};
          // Centres the filter on its source frame. The clamp below repeats the window's edge
          // frames where the taps reach past them.
          const std::int64_t base = first + static_cast<std::int64_t>((start + i) * factor) - half;
          double sum = 0.0;
          for (std::size_t k = 0; k < taps.size(); ++k) {
            const std::int64_t f = std::clamp(base + static_cast<std::int64_t>(k), first, last);
            sum += taps[k] * static_cast<double>(data[static_cast<std::uint64_t>(f) * channels + c]);
          }
          frame[i] = sum;
        }
        if (platform::isCancelled(cancel))
          return {};
        const double power = analyzeSpectralPeaks(analyzer, frame.data(), rate, 0);
        band += power;
        extractFramePitches(analyzer.peaks(), power, hopIndex, c, &windows.windows[w], pitches);
      }
    }
  }
  double cs = 0.0;
  double sn = 0.0;
  double weight = 0.0;
  std::vector<bool> stable(pitches.size(), false);
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    if (platform::isCancelled(cancel))
      return {};
    const auto& p = pitches[i];
    // A pitch is stable if another with the same second and reference, one step away in first,
    // lies within 0.2 semitone. The search is quadratic, hence the cancel check for each outer
    // pitch.
    for (std::size_t j = 0; j < pitches.size() && !stable[i]; ++j) {
      const auto& q = pitches[j];
      if (q.second == p.second && q.reference == p.reference && (q.first + 1 == p.first || p.first + 1 == q.first) &&
          std::abs(q.pitch - p.pitch) < 0.2)
        stable[i] = true;
    }
    if (stable[i]) {
      // One semitone is a full circle, so 60.1 and 47.1 point the same way and only the distance
      // from the grid counts.
      cs += p.power * std::cos(2.0 * std::numbers::pi * p.pitch);
      sn += p.power * std::sin(2.0 * std::numbers::pi * p.pitch);
      weight += p.power;
    }
  }
  // The vector length over the weight is 1 when the pitches agree and near 0 when they scatter.
  // The weight test comes first so that no division by 0 can happen.
  if (!(weight > 0.0) || std::sqrt(cs * cs + sn * sn) / weight < 0.4)
    return {};
  const double offset = std::atan2(sn, cs) / (2.0 * std::numbers::pi);
  PitchClassProfile profile{};
  double placed = 0.0;
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    if (!stable[i])
      continue;
    const double v = pitches[i].pitch - offset;
    const double n = std::round(v);
    if (std::abs(v - n) < 0.2) {
      profile[pitchClassOf(n)] += pitches[i].power;
      placed += pitches[i].power;
    }
  }
  // The band sum covers every analysed frame, so a few steady partials amid much other sound do
  // not reach the 30% needed.
  if (placed >= 0.3 * band && isChromaDiverse(profile))
    return {offset, true};
  return {};
}

void recoverSourceKey(const DecodedAudio& audio, const PitchClassProfile& independentProfile, KeyDetection& result,
                      const std::atomic<bool>* cancel, KeyDiagnostics* diagnostics, ChannelLayout layout) {
  const AudioProcessingMemory::Scoped reservation(8388608, "Recovering source key");
  const DetectionWindows windows = windowsOf(result);
  const auto tuning = estimateSourceTuning(audio, windows, cancel, layout);
  if (!tuning.found || platform::isCancelled(cancel))
    return;
  TuningShiftedProfiles shifted;
  const auto whitened =
      accumulateWhitenedProfile(audio, windows, cancel, layout, tuning.offsetSemitones, &shifted, nullptr, 0.0);
  if (!whitened.completed || platform::isCancelled(cancel))
    return;
  const KeyRanking ranking = rankKeys(whitened.total);
  if (ranking[0].score < 0.55)
    return;
  const MusicalKey best = ranking[0].key;
  if (!(scoreKeys(independentProfile, 0)[0].key == best) || !(rankKeys(shifted.sharp)[0].key == best) ||
      !(rankKeys(shifted.flat)[0].key == best))
    return;
  // Nothing is written above this point, so the caller sees either its old values or this whole
  // set.
  result.status = KeyDetectionStatus::suggestion;
  result.hasKey = true;
  result.key = best;
  result.hasAlternativeKey = true;
  result.alternativeKey = ranking[1].key;
  result.score = ranking[0].score;
  result.margin = ranking[0].score - ranking[1].score;
  // An offset of -0.12 semitone becomes -12 cents.
  result.tuningCents = 100.0 * tuning.offsetSemitones;
  result.uncertain = true;
  if (diagnostics != nullptr) {
    diagnostics->reason = "harmonic family recovery";
    diagnostics->passIndex = 0;
    diagnostics->detail = "whitened profile with independent harmonic families";
    diagnostics->rankedCount = 24;
    diagnostics->ranked = ranking;
  }
}

} // namespace sorvane::engine::key_detail
