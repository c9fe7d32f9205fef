/*
 * Recognises two kinds of source that can yield a tempo without having a beat: one decaying event
 * and steady noise. Both tests run cheap level measurements first and return false at the first
 * sign against rejection, so the costlier pulse and spectrum checks run for few sources.
 * Cancellation also returns false, which means a false result alone does not prove that there is a
 * beat.
 */
#include "analysis/tempo/EventRejection.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/LoopChecks.h"
#include "analysis/tempo/RegularPulse.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/orlith/Fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sorvane::engine::tempo_detail {

// Double the tempo is accepted too, up to 400 BPM, since the event may carry its pulse at the
// faster level.
bool eventHasPulse(const DecodedAudio& /*audio*/, DetectionRange range, double rate, double bpm,
                   platform::CancelFlag cancel, TempoFeatureCache& cache) {
  const std::vector<double>& envelope = cache.envelope(TempoFeatureKind::plainOnset, range).envelope;
  return hasRegularPulse(envelope, rate, bpm, cancel, true) ||
         (2.0 * bpm <= 400.0 && hasRegularPulse(envelope, rate, 2.0 * bpm, cancel, true));
}

bool isSingleEvent(const DecodedAudio& audio, double bpm, platform::CancelFlag cancel, TempoFeatureCache& cache) {
  const std::uint64_t n = audio.frameCount();
  const std::uint32_t rate = audio.sampleRate();
  if (n < 2 * std::uint64_t{rate} || n > 30 * std::uint64_t{rate})
    return false;
  DetectionRange s{0, n};
  shortestRepetition(audio, s);
  const std::uint64_t length = s.endFrame - s.startFrame;
  // Judges one repetition, so a looped hit is measured once. It must last from 2 to 6.5 seconds.
  if (length < 2 * std::uint64_t{rate} || static_cast<double>(length) > 6.5 * rate)
    return false;

  const std::uint64_t block = std::max<std::uint64_t>(1, rate / 100);
  const std::size_t k = static_cast<std::size_t>((length + block - 1) / block);
  const AudioProcessingMemory::Scoped reservation(k * 16 + 8, "Analyzing tempo");
  const ChannelLevels levels = dcLevel(audio, s, cancel);
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  std::vector<double> energy(k), rms(k);
  double energySum = 0.0;
  for (std::size_t b = 0; b < k; ++b) {
    if (platform::isCancelled(cancel))
      return false;
    const std::uint64_t from = s.startFrame + b * block;
    const std::uint64_t to = std::min(s.endFrame, from + block);
    double sum = 0.0;
    for (std::uint64_t f = from; f < to; ++f)
      for (unsigned c = 0; c < channels; ++c) {
        const double v = samples[f * channels + c] - levels[c];
        sum += v * v;
      }
    energy[b] = sum / static_cast<double>((to - from) * channels);
    rms[b] = std::sqrt(energy[b]);
    energySum += energy[b];
  }
  if (!(energySum > 0.0))
    return false;
  double late = 0.0;
  for (std::size_t b = k / 2; b < k; ++b)
    late += energy[b];
  late /= static_cast<double>(k - k / 2);
  // A decaying event leaves little energy late: the second half must average less than a fifth of
  // the overall mean.
  if (late >= 0.2 * (energySum / static_cast<double>(k)))
    return false;

  std::vector<double> prefix(k + 1, 0.0);
  for (std::size_t b = 0; b < k; ++b)
    prefix[b + 1] = prefix[b] + rms[b];
  std::vector<double> smooth(k);
  double top = 0.0;
  std::size_t topAt = 0;
  for (std::size_t b = 0; b < k; ++b) {
    // Smooths over 30 blocks, about 300 ms. The divisor stays 30 at both ends, so levels there
    // come out lower.
    const std::size_t lo = b >= 14 ? b - 14 : 0;
    const std::size_t hi = std::min(k, b + 16);
    smooth[b] = (prefix[hi] - prefix[lo]) / 30.0;
    if (smooth[b] > top) {
      top = smooth[b];
      topAt = b;
    }
  }
  // The loudest point must lie in the first ninth: for 4 seconds, or 400 blocks, no later than
  // block 44.
  if (!(top > 0.0) || topAt > k / 9)
    return false;

  std::size_t attacks = 0;
  std::size_t lastAttack = 0;
  double lastValue = 0.0;
  for (std::size_t b = 0; b < k; ++b) {
    if (platform::isCancelled(cancel))
      return false;
    // The uneven comparisons count a flat top once, at its last block.
    const bool before = b == 0 || smooth[b] >= smooth[b - 1];
    const bool after = b + 1 >= k || smooth[b] > smooth[b + 1];
    if (!(before && after && smooth[b] >= 0.2 * top))
      continue;
    double lowest = smooth[b];
    // An attack must climb by a tenth of the top level from the lowest of the 15 blocks before it.
    // Block 0 has none before it, so its climb is 0 and it does not count.
    for (std::size_t j = b >= 15 ? b - 15 : 0; j < b; ++j)
      lowest = std::min(lowest, smooth[j]);
    if (smooth[b] - lowest < 0.1 * top)
      continue;
    // Peaks less than 15 blocks apart are one attack, placed at the higher of them. Peaks at
    // blocks 10 and 20 merge, while 10 and 30 make two and end the test.
    if (attacks > 0 && b - lastAttack < 15) {
      if (smooth[b] > lastValue) {
        lastAttack = b;
        lastValue = smooth[b];
      }
      continue;
    }
    ++attacks;
    lastAttack = b;
    lastValue = smooth[b];
  }
  if (attacks > 1)
    return false;

  const std::uint64_t audible = lastAudibleFrame(audio, s, cancel, 0.0001f);
  if (platform::isCancelled(cancel))
    return false;
  const double f = envelopeRate(rate);
  // Checks the first four fifths for a pulse, cut at the last audible frame so that silence does
  // not dilute it.
  const DetectionRange firstPart{s.startFrame, std::min(s.startFrame + length * 4 / 5, audible)};
  if (firstPart.endFrame > firstPart.startFrame && eventHasPulse(audio, firstPart, f, bpm, cancel, cache))
    return false;
  if (platform::isCancelled(cancel))
    return false;
  if (audible > s.startFrame) {
    const std::uint64_t h = s.startFrame + (audible - s.startFrame) / 2;
    // A pulse may emerge after the loud start, so the later half is tested alone if it lasts 2
    // seconds. Here the plain and the band envelope must both show the pulse before the event is
    // kept.
    if (audible - h >= 2 * std::uint64_t{rate} && eventHasPulse(audio, {h, audible}, f, bpm, cancel, cache)) {
      const auto band = bandEnergyEnvelope(audio, {h, audible}, cancel, 0.0, nullptr);
      if (hasRegularPulse(band, f, bpm, cancel, true) ||
          (2.0 * bpm <= 400.0 && hasRegularPulse(band, f, 2.0 * bpm, cancel, true)))
        return false;
    }
  }
  return !platform::isCancelled(cancel);
}

bool isSteadyNoise(const DecodedAudio& audio, platform::CancelFlag cancel) {
  const std::uint64_t n = audio.frameCount();
  const std::uint32_t rate = audio.sampleRate();
  if (n < 3 * std::uint64_t{rate} || n > 30 * std::uint64_t{rate})
    return false;
  const std::uint64_t c = n * 4 / 5;
  // The spectrum frames below need 2048 frames, and c - 2048 is unsigned and would wrap.
  if (c <= 2047)
    return false;
  const ChannelLevels levels = dcLevel(audio, {0, n}, cancel);
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  const auto value = [&](std::uint64_t f, unsigned ch) { return samples[f * channels + ch] - levels[ch]; };

  const std::uint64_t block = std::max<std::uint64_t>(1, rate / 10);
  double mean = 0.0, squares = 0.0;
  std::size_t blocks = 0;
  for (std::uint64_t from = 0; from < c; from += block) {
    if (platform::isCancelled(cancel))
      return false;
    const std::uint64_t to = std::min(c, from + block);
    double sum = 0.0;
    for (std::uint64_t f = from; f < to; ++f)
      for (unsigned ch = 0; ch < channels; ++ch)
        sum += value(f, ch) * value(f, ch);
    const double r = std::sqrt(sum / static_cast<double>((to - from) * channels));
    mean += r;
    squares += r * r;
    ++blocks;
  }
  mean /= static_cast<double>(blocks);
  squares /= static_cast<double>(blocks);
  if (!std::isfinite(mean) || !(mean > 0.0))
    return false;
  const double sigma = std::sqrt(std::max(0.0, squares - mean * mean));
  // Noise holds its level: the RMS of the 100 ms blocks may spread by less than 12 % of their
  // mean, so 0.1 allows under 0.012.
  if (sigma >= 0.12 * mean)
    return false;

  double s1 = 0.0, s2 = 0.0;
  for (std::uint64_t f = 0; f < c; ++f) {
    double meanSquare = 0.0, sum = 0.0;
    for (unsigned ch = 0; ch < channels; ++ch) {
      meanSquare += value(f, ch) * value(f, ch);
      sum += value(f, ch);
    }
    s1 += meanSquare / channels;
    const double m = sum / channels;
    s2 += m * m;
  }
  // The spectrum is taken from the channel average. If opposite channels cancel to under 1 % of
  // their power, that average says little about the source.
  if (!(s1 > 0.0) || 0.01 * s1 > s2)
    return false;

  std::vector<double> re(2048), im(2048), flatness;
  const auto& plan = orlith::fftPlan();
  for (std::uint64_t k = 0; k < 16; ++k) {
    if (platform::isCancelled(cancel))
      return false;
    // Spreads 16 frames evenly; the last starts at c - 2048 and so ends exactly at c.
    const std::uint64_t start = k * (c - 2048) / 15;
    for (std::size_t j = 0; j < 2048; ++j) {
      double sum = 0.0;
      for (unsigned ch = 0; ch < channels; ++ch)
        sum += value(start + j, ch);
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / 2047.0);
      re[j] = sum / channels * w;
      im[j] = 0.0;
    }
    plan.transform(re.data(), im.data(), 2048, false);
    double total = 0.0;
    std::vector<double> power(1025);
    for (std::size_t b = 0; b <= 1024; ++b) {
      power[b] = re[b] * re[b] + im[b] * im[b];
      total += power[b];
    }
    if (!std::isfinite(total) || !(total > 0.0))
      return false;
    // Keeps the logarithm finite for empty bins while staying far below the mean power.
    const double floor = std::max(total / 1025.0 * 1e-9, 1e-30);
    double logs = 0.0;
    for (double p : power)
      logs += std::log(floor + p);
    // Geometric over arithmetic mean of the power: near 1 for an even spectrum and near 0 when a
    // few tones hold the energy.
    const double value = std::exp(logs / 1025.0) / (total / 1025.0 + floor);
    if (!std::isfinite(value))
      return false;
    flatness.push_back(value);
  }
  std::sort(flatness.begin(), flatness.end());
  // The median of the 16 values, so a few unusual frames do not decide. Any frame that failed has
  // already returned, so both indices exist.
  return (flatness[7] + flatness[8]) / 2.0 > 0.15;
}

} // namespace sorvane::engine::tempo_detail
