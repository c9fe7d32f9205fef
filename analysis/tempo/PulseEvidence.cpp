/*
 * Decides whether a range of audio shows a pulse that supports a given tempo. The range is
 * levelled, decimated and put through a chain of tests that stops at the first positive one: phase
 * contrast of the flux, harmonic change, then onset peaks; the complex flux comes last. A steady
 * tone overrules them all. Results that do not depend on the tempo are stored in the shared
 * record, which has to be bound to the range before any field is read.
 */
#include "analysis/tempo/PulseEvidence.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/ComplexFluxPulse.h"
#include "analysis/tempo/DecimatedFrame.h"
#include "analysis/tempo/HarmonicChange.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/PhaseWeightedFlux.h"
#include "analysis/tempo/RegularPulse.h"
#include "analysis/tempo/SteadyTone.h"
#include "decoding/memory/AudioProcessingMemory.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine::tempo_detail {

// Square root of the rise above an 81-value moving mean, taken from prefix sums. The divisor stays
// 81 at the ends, so the baseline is lower there: a constant 1 gives 0 inside but sqrt(1 - 41/81)
// = 0.70 at the first value.
std::vector<double> positiveLocalExcess(std::span<const double> v) {
  const std::size_t n = v.size();
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    prefix[i + 1] = prefix[i] + v[i];
  std::vector<double> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t lo = k >= 40 ? k - 40 : 0;
    const std::size_t hi = std::min(n - 1, k + 40);
    out[k] = std::sqrt(std::max(0.0, v[k] - (prefix[hi + 1] - prefix[lo]) / 81.0));
  }
  return out;
}

// Folds the envelope at periods around the tempo into 16 phase bins and returns the largest
// deviation-to-mean ratio. An even spread gives 0; everything in one bin gives about 3.87.
// Cancellation gives 0, whatever was found before.
double pulsePhaseContrast(std::span<const double> envelope, double envelopeRate, double bpm,
                          platform::CancelFlag cancel) {
  if (envelope.empty())
    return 0.0;
  const auto u = positiveLocalExcess(envelope);
  const auto n = static_cast<double>(u.size());
  double best = 0.0;
  for (int i = -8; i <= 8; ++i) {
    if (platform::isCancelled(cancel))
      return 0.0;
    for (double m : {0.5, 1.0, 2.0, 4.0}) {
      // Covers 4 % either way in steps of 0.5 %. At 200 values per second and 120 BPM the beat is
      // 100 values, and i = 8 makes it 104.
      const double period = (envelopeRate * 60.0 / bpm) * m * (1.0 + 0.005 * i);
      // Each bin needs at least half a value per period, and the envelope at least three periods.
      if (period < 8.0 || period > n / 3.0)
        continue;
      double sums[16] = {};
      double counts[16] = {};
      for (std::size_t j = 0; j < u.size(); ++j) {
        const auto bin = std::min<std::size_t>(
            15, static_cast<std::size_t>(std::fmod(static_cast<double>(j), period) * 16.0 / period));
        sums[bin] += u[j];
        counts[bin] += 1.0;
      }
      double mean = 0.0;
      for (std::size_t b = 0; b < 16; ++b) {
        // Averages per bin, so a phase visited more often does not look stronger.
        sums[b] /= std::max(1.0, counts[b]);
        mean += sums[b];
      }
      mean /= 16.0;
      double deviation = 0.0;
      for (double bin : sums)
        deviation += (bin - mean) * (bin - mean);
      deviation = std::sqrt(deviation / 16.0);
      best = std::max(best, deviation / std::max(1e-12, mean));
      // Stops at the same 0.6 the caller tests for, so a result above it is not necessarily the
      // maximum. A higher threshold there needs a higher one here.
      if (best >= 0.6)
        return best;
    }
  }
  return best;
}

bool decimatedPulseEvidence(const DecodedAudio& audio, DetectionRange range, double bpm, platform::CancelFlag cancel,
                            IndependentPulseAnalysis& analysis) {
  const std::uint32_t rate = audio.sampleRate();
  // 44100 Hz gives 5, hence 8820 values per second; rates below 16000 Hz are not decimated.
  const std::uint64_t decimation = std::max<std::uint64_t>(1, rate / 8000);
  const std::uint64_t hop = envelopeHop(rate);
  if (range.startFrame >= range.endFrame || range.endFrame > audio.frameCount())
    return false;
  const std::uint64_t length = range.endFrame - range.startFrame;
  const std::uint64_t f = length / decimation;
  const std::uint64_t fluxValues = decimation * f / hop;
  const AudioProcessingMemory::Scoped reservation(8 * (f + 4 * (fluxValues + 1542)), "Analyzing tempo");
  const ChannelLevels offsets = channelOffsets(audio, range, cancel);

  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  // The energy of the first tenth and first half is gathered along with the peak, to recognise
  // front-loaded ranges later.
  double peak = 0.0, total = 0.0, early = 0.0, firstHalf = 0.0;
  const std::uint64_t earlyEnd = range.startFrame + length / 10;
  const std::uint64_t halfEnd = range.startFrame + length / 2;
  for (std::uint64_t frame = range.startFrame; frame < range.endFrame; ++frame) {
    if (frame % 4096 == 0 && platform::isCancelled(cancel))
      return false;
    for (unsigned c = 0; c < channels; ++c) {
      const double v = samples[frame * channels + c] - offsets[c];
      peak = std::max(peak, std::abs(v));
      const double square = v * v;
      total += square;
      if (frame < earlyEnd)
        early += square;
      if (frame < halfEnd)
        firstHalf += square;
    }
  }
  // Returns before the division by the peak. If the tone field is still empty, pulseEvidence goes
  // on to its complex flux test.
  if (peak < 1e-8)
    return false;

  // Each value is the mean of one block, scaled by the peak. Frames that do not fill a last block
  // are dropped: 1,000,003 frames at decimation 5 leave 3 over.
  std::vector<DecimatedFrame> decimated(static_cast<std::size_t>(f));
  for (std::uint64_t w = 0; w < f; ++w) {
    if (w % 256 == 0 && platform::isCancelled(cancel))
      return false;
    double sum[2] = {};
    const std::uint64_t base = range.startFrame + decimation * w;
    for (std::uint64_t k = 0; k < decimation; ++k)
      for (unsigned c = 0; c < channels; ++c)
        sum[c] += (samples[(base + k) * channels + c] - offsets[c]) / peak;
    decimated[w].channel0 = static_cast<float>(sum[0] / static_cast<double>(decimation));
    if (channels == 2)
      decimated[w].channel1 = static_cast<float>(sum[1] / static_cast<double>(decimation));
  }
  const double decimatedRate = static_cast<double>(rate) / static_cast<double>(decimation);

  // A tone found in the decimated signal has to be confirmed on the source audio. The check for a
  // tone after silence runs in either case unless that confirmation already succeeded.
  if (!analysis.steadyTone) {
    const bool tone = isSteadyTone(decimated.size(), channels, decimatedRate, ToneView(decimated), cancel);
    if (tone)
      analysis.steadyTone = isSteadyToneRange(audio, range, cancel) || isSteadyToneAfterSilence(audio, range, cancel);
    else
      analysis.steadyTone = isSteadyToneAfterSilence(audio, range, cancel);
  }
  if (*analysis.steadyTone || platform::isCancelled(cancel))
    return false;

  if (!analysis.fullBandFlux) {
    // The companion serves only to derive the peakiness and is then discarded; the main envelope
    // stays in the record for other tempi.
    std::vector<double> companion;
    analysis.fullBandFlux = phaseWeightedFlux(decimated, decimation, hop, channels, cancel, false, &companion);
    const auto excess = positiveLocalExcess(companion);
    double sum = 0.0;
    for (double v : excess)
      sum += v;
    analysis.fluxPeakiness = excess.empty() ? 0.0 : sum / static_cast<double>(excess.size());
  }
  const double fluxRate = envelopeRate(rate);
  const double contrast = pulsePhaseContrast(*analysis.fullBandFlux, fluxRate, bpm, cancel);
  // The contrast is a ratio and can be high on a nearly flat envelope, so the peakiness adds an
  // absolute floor.
  if (contrast >= 0.6 && analysis.fluxPeakiness >= 0.0015)
    return true;
  if (platform::isCancelled(cancel))
    return false;

  // Skips the harmonic tests when half the energy lies in the first tenth or 90 % in the first
  // half, as with a single decaying hit.
  if (early < 0.5 * total && firstHalf < 0.9 * total) {
    if (!analysis.harmonicChange) {
      analysis.harmonicChange.emplace();
      analysis.harmonicChangePeak =
          measureHarmonicChange(decimated, rate, decimation, channels, cancel, *analysis.harmonicChange);
    }
    // A large enough change counts at any tempo; a smaller one has to fall on the beat grid of
    // this tempo.
    if (analysis.harmonicChangePeak >= 0.5)
      return true;
    if (harmonicChangeOnBeatGrid(*analysis.harmonicChange, 64.0, bpm, cancel))
      return true;
  }

  if (platform::isCancelled(cancel))
    return false;
  const AudioProcessingMemory::Scoped onsetReservation(8 * (f + 7 * fluxValues), "Analyzing tempo");
  // A separate envelope without the edge bins, so the full-band one cannot be reused.
  if (!analysis.innerBandFlux)
    analysis.innerBandFlux = phaseWeightedFlux(decimated, decimation, hop, channels, cancel, true, nullptr);
  return onsetPeaksFollowTempo(*analysis.innerBandFlux, fluxRate, bpm, cancel, 0);
}

bool pulseEvidence(const DecodedAudio& audio, DetectionRange range, double bpm, platform::CancelFlag cancel,
                   IndependentPulseAnalysis* analysis) {
  // Without a caller's record the intermediate results last for this call only.
  IndependentPulseAnalysis local;
  IndependentPulseAnalysis& record = analysis != nullptr ? *analysis : local;
  record.bind(range);
  const bool decimated = decimatedPulseEvidence(audio, range, bpm, cancel, record);
  // A false result above can mean a tone or merely no evidence. Only the record tells them apart,
  // and a tone must not reach the fallback.
  if (record.steadyTone && *record.steadyTone)
    return false;
  if (decimated)
    return true;
  return hasComplexFluxPulse(audio, range, bpm, cancel, &record);
}

} // namespace sorvane::engine::tempo_detail
