/*
 * Measures how strongly the sound rises from hop to hop, as an envelope for finding onsets. Each
 * channel is split into three bands, each band's level is averaged over ten hops, and rises in
 * these levels are added up, scaled to a peak of 1 and smoothed. The first 14 hops are silenced
 * because filters and averages start from zero, except for one clear transient at the start of a
 * short range. An unusable range, a cancel or too weak a result gives an empty envelope.
 */
#include "analysis/tempo/BandEnergyEnvelope.h"

#include "analysis/tempo/LevelEstimates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sorvane::engine::tempo_detail {

std::vector<double> bandEnergyEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                       double levelFloor, std::optional<std::uint64_t>* leadingOnset) {
  if (leadingOnset != nullptr)
    leadingOnset->reset();
  const std::uint32_t rate = audio.sampleRate();
  if (range.endFrame <= range.startFrame || range.endFrame > audio.frameCount())
    return {};
  const std::uint64_t hop = envelopeHop(rate);
  const std::uint64_t length = range.endFrame - range.startFrame;
  const std::uint64_t hops = (length + hop - 1) / hop;
  const bool leading =
      leadingOnset != nullptr && range.startFrame == 0 && length < static_cast<std::uint64_t>(std::floor(2.5 * rate));
  const double alphaLow = 1.0 - std::exp(-2.0 * std::numbers::pi * 150.0 / rate);
  const double alphaMid = 1.0 - std::exp(-2.0 * std::numbers::pi * 1200.0 / rate);
  const unsigned channels = audio.channelCount();
  const ChannelLevels offsets = channelOffsets(audio, range, cancel);
  const auto samples = audio.samples();

  std::vector<double> envelope(hops, 0.0);
  std::array<double, 30> raw{};
  double low[2] = {}, mid[2] = {};
  std::array<std::array<double, 10>, 3> rings{};
  std::array<double, 3> sums{}, previous{};
  double level = 0.0;
  for (std::uint64_t i = 0; i < hops; ++i) {
    if (platform::isCancelled(cancel))
      return {};
    const std::uint64_t from = range.startFrame + i * hop;
    const std::uint64_t to = std::min(range.endFrame, from + hop);
    double energies[3] = {};
    for (std::uint64_t f = from; f < to; ++f)
      for (unsigned c = 0; c < channels; ++c) {
        const double v = samples[f * channels + c] - offsets[c];
        if (leading && i < 30)
          raw[i] += v * v;
        // The bands are what lies below 150 Hz, between 150 and 1200 Hz, and above; the three
        // signals add up to v again.
        low[c] += alphaLow * (v - low[c]);
        mid[c] += alphaMid * (v - mid[c]);
        energies[0] += low[c] * low[c];
        energies[1] += (mid[c] - low[c]) * (mid[c] - low[c]);
        energies[2] += (v - mid[c]) * (v - mid[c]);
      }
    double bandLevel = 0.0;
    for (std::size_t b = 0; b < 3; ++b) {
      const double e = energies[b] / channels;
      // A running sum: the slot still holds the energy of ten hops ago, which leaves as the new
      // one enters. Rounding can push the sum just below zero, hence the clamp before the root.
      sums[b] += e - rings[b][i % 10];
      rings[b][i % 10] = e;
      const double rms = std::sqrt(std::max(0.0, sums[b]) / (10.0 * static_cast<double>(hop)));
      // Only rises beyond 8 % count: from 1.0, a step to 1.05 adds nothing and one to 1.2 adds
      // 0.12.
      envelope[i] += std::max(0.0, rms - 1.08 * previous[b]);
      previous[b] = rms;
      bandLevel += rms;
    }
    if (i >= 15)
      level = std::max(level, bandLevel);
  }

  const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(hops, 14));
  double transient = 0.0;
  std::size_t transientFrame = 0;
  // j is at most 13 and the loop below reads up to j + 15 = 28, so 30 hops keep it inside the
  // measured part of raw.
  if (leading && hops >= 30) {
    std::size_t j = 0;
    for (std::size_t k = 1; k < head; ++k)
      if (raw[k] > raw[j])
        j = k;
    double later = 0.0;
    for (std::size_t k = j + 8; k <= j + 15; ++k)
      later += raw[k];
    // The loudest early hop must hold over four times the mean energy found 8 to 15 hops later, so
    // a steady sound that merely starts here does not pass.
    if (raw[j] > 4.0 * (later / 8.0)) {
      for (std::size_t k = 0; k < head; ++k)
        if (envelope[k] > transient) {
          transient = envelope[k];
          transientFrame = k;
        }
      // The smoothing below skips hop 0, so a peak there would stay unsmoothed.
      transientFrame = std::max<std::size_t>(transientFrame, 1);
    }
  }
  for (std::size_t k = 0; k < head; ++k)
    envelope[k] = 0.0;
  if (transient > 0.0)
    envelope[transientFrame] = transient;

  double largest = 0.0;
  for (double v : envelope)
    largest = std::max(largest, v);
  // With fewer than 16 hops level is still 0 and only the absolute limit applies.
  if (largest <= 1e-8 || largest < levelFloor * level)
    return {};
  for (double& v : envelope)
    v /= largest;
  std::vector<double> out = envelope;
  for (std::size_t i = 1; i + 1 < envelope.size(); ++i)
    out[i] = 0.25 * envelope[i - 1] + 0.5 * envelope[i] + 0.25 * envelope[i + 1];
  // A transient is only set when leadingOnset was given, so it needs no null check. Of equal
  // values the earliest hop wins.
  if (transient > 0.0) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < head; ++k)
      if (out[k] > out[best])
        best = k;
    *leadingOnset = best;
  }
  return out;
}

} // namespace sorvane::engine::tempo_detail
