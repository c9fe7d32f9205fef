/*
 * Decides whether a range carries a pulse at a given tempo, from a spectral-flux envelope in which
 * steady tones count for little. hasComplexFluxPulse brings the range to 44.1 kHz where needed,
 * and complexFluxEnvelope reduces it to 200 values per second, which the analysis record keeps.
 * Two tests then read that envelope: the beat pattern must repeat, and the onset peaks must follow
 * the tempo. The envelope does not depend on the tempo, so a record that still holds it can serve
 * another tempo without new transforms.
 */
#include "analysis/tempo/ComplexFluxPulse.h"

#include "analysis/tempo/RegularPulse.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/SampleRateConversion.h"
#include "engine/orlith/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sorvane::engine::tempo_detail {

namespace {

constexpr std::size_t frameLength = 2048;
constexpr std::size_t halfLength = 1024;
constexpr std::uint32_t fluxRate = 44100;

bool repeatsAndFollows(const std::vector<double>& envelope, double bpm, platform::CancelFlag cancel) {
  return fluxPatternRepeats(envelope, bpm, cancel) && onsetPeaksFollowTempo(envelope, 200.0, bpm, cancel, 1);
}

} // namespace

// Centres are quarter tones around 440 Hz rounded to spectrum bins. Each band rises from the
// centre below it and falls to the centre above, so the first and last centres serve just as
// edges.
std::vector<FluxBand> quarterToneBands() {
  std::vector<std::uint64_t> centres;
  for (int i = -100; i <= 127; ++i) {
    const double f = 440.0 * std::pow(2.0, i / 24.0);
    if (f < 30.0 || f > 17000.0)
      continue;
    const auto bin = static_cast<std::uint64_t>(std::round(f * 2048.0 / 44100.0));
    // Low quarter tones lie closer together than the bins and round to the same one. Dropping
    // repeats keeps the centres strictly rising, so no slope below divides by zero.
    if (centres.empty() || centres.back() != bin)
      centres.push_back(bin);
  }
  std::vector<FluxBand> bands;
  for (std::size_t i = 1; i + 1 < centres.size(); ++i) {
    const std::uint64_t lower = centres[i - 1], centre = centres[i], upper = centres[i + 1];
    FluxBand band;
    band.firstBin = lower + 1;
    band.lastBin = upper - 1;
    double sum = 0.0;
    for (std::uint64_t k = band.firstBin; k <= band.lastBin; ++k) {
      // With centres 40, 41 and 43, the middle band covers bins 41 and 42 with weights 1 and 0.5,
      // which become 2/3 and 1/3 after division by their sum.
      const double w = k <= centre ? static_cast<double>(k - lower) / static_cast<double>(centre - lower)
                                   : static_cast<double>(upper - k) / static_cast<double>(upper - centre);
      band.weights.push_back(w);
      sum += w;
    }
    for (double& w : band.weights)
      w /= sum;
    bands.push_back(std::move(band));
  }
  return bands;
}

// Returns an empty envelope on cancellation or for more than two channels, and zeros for silence.
// Otherwise each value is the mean over the channels of their weighted band rises.
std::vector<double> complexFluxEnvelope(std::span<const float> samples, unsigned channels, platform::CancelFlag cancel,
                                        const ChannelLevels& offsets) {
  if (channels != 1 && channels != 2)
    return {};
  const std::size_t frames = samples.size() / channels;
  // Rounded up, so a started hop gets a value: 44100 frames give 200 values and 44101 give 201.
  const std::size_t count = (frames * 200 + 44099) / 44100;
  std::vector<double> envelope(count, 0.0);
  double peak = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i % 4096 == 0 && platform::isCancelled(cancel))
      return {};
    // One peak for all channels makes the result independent of the overall level while keeping
    // the balance between channels.
    peak = std::max(peak, std::abs(samples[i] - offsets[i % channels]));
  }
  if (samples.empty() || peak <= 1e-12)
    return envelope;

  const auto bands = quarterToneBands();
  const std::size_t bandCount = bands.size();
  std::array<double, frameLength> window;
  for (std::size_t m = 0; m < frameLength; ++m)
    window[m] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(m) / 2047.0);
  // Rings indexed by frame number. Scoring frame u - 1 needs energies back to u - 3 and phases
  // from u - 2 to u, hence four and three slots. A second channel overwrites what it needs before
  // its first score at u = 3.
  std::vector<std::vector<double>> energies(4, std::vector<double>(bandCount, 0.0));
  std::vector<std::array<double, halfLength>> irregularity(3);
  for (auto& slot : irregularity)
    slot.fill(0.0);
  std::array<double, frameLength> re, im;
  std::array<double, halfLength> magnitude;
  const auto& plan = orlith::fftPlan();

  const auto score = [&](std::size_t u, std::size_t target, std::size_t reference, std::size_t phaseFrom) {
    const auto& now = energies[target % 4];
    const auto& before = energies[reference % 4];
    for (std::size_t b = 0; b < bandCount; ++b) {
      double ref = before[b];
      // Comparing with the loudest of the band and its two neighbours keeps a tone that glides
      // into the next band from counting as a rise.
      if (b > 0)
        ref = std::max(ref, before[b - 1]);
      if (b + 1 < bandCount)
        ref = std::max(ref, before[b + 1]);
      const double rise = std::max(0.0, now[b] - ref);
      if (!(rise > 0.0))
        continue;
      double weight = 1.0;
      // The bins reach one past the band on both sides. The lowest centre is bin 1, so firstBin is
      // at least 2 and the subtraction cannot wrap.
      const std::uint64_t from = bands[b].firstBin - 1;
      const std::uint64_t to = std::min<std::uint64_t>(halfLength - 1, bands[b].lastBin + 1);
      for (std::uint64_t bin = from; bin <= to; ++bin) {
        double phase = 0.0;
        // Each bin takes its largest irregularity over the frames, and the band takes the smallest
        // of these. One bin with steady phase in all frames is therefore enough to hold the whole
        // band down.
        for (std::size_t slot = phaseFrom; slot <= u; ++slot)
          phase = std::max(phase, irregularity[slot % 3][bin]);
        weight = std::min(weight, phase);
      }
      envelope[target] += weight * rise / channels;
    }
  };

  for (unsigned c = 0; c < channels; ++c) {
    for (std::size_t u = 0; u < count; ++u) {
      if (platform::isCancelled(cancel))
        return {};
      // The hop is 220.5 samples, so the centre is computed from u each time and rounding does not
      // add up: frames 1 and 2 are centred at 220 and 441.
      const auto centre = static_cast<std::ptrdiff_t>(u * 44100 / 200);
      for (std::size_t m = 0; m < frameLength; ++m) {
        const std::ptrdiff_t k = centre - 1024 + static_cast<std::ptrdiff_t>(m);
        double v = 0.0;
        if (k >= 0 && static_cast<std::size_t>(k) < frames)
          v = (samples[static_cast<std::size_t>(k) * channels + c] - offsets[c]) / peak;
        // Rotates the frame so that its centre lands at index 0, which makes phases relative to
        // the centre. The second modulo is needed because % keeps the sign of a negative offset:
        // -1024 becomes 1024.
        const std::size_t position = static_cast<std::size_t>(((k - centre) % 2048 + 2048) % 2048);
        re[position] = v * window[m];
        im[position] = 0.0;
      }
      plan.transform(re.data(), im.data(), frameLength, false);
      double argument[halfLength];
      for (std::size_t m = 0; m < halfLength; ++m) {
        magnitude[m] = std::sqrt(re[m] * re[m] + im[m] * im[m]);
        argument[m] = std::atan2(im[m], re[m]);
      }
      auto& pd = irregularity[u % 3];
      // The phase step between neighbouring bins, wrapped and scaled to 0 to 1. A steady tone
      // gives nearly 0 around its peak, while a click 512 samples off centre turns a quarter
      // circle per bin and gives 0.5.
      for (std::size_t m = 0; m + 1 < halfLength; ++m)
        pd[m] = std::abs(std::remainder(argument[m] - argument[m + 1], 2.0 * std::numbers::pi)) / std::numbers::pi;
      pd[halfLength - 1] = 0.0;
      auto& e = energies[u % 4];
      for (std::size_t b = 0; b < bandCount; ++b) {
        double sum = 0.0;
        for (std::size_t k = 0; k < bands[b].weights.size(); ++k)
          sum += bands[b].weights[k] * magnitude[bands[b].firstBin + k];
        e[b] = std::log10(1.0 + sum);
      }
      if (u >= 3)
        score(u, u - 1, u - 3, u - 2);
    }
    // The last frame has no successor to supply a third phase, so it is scored after the loop with
    // two.
    if (count >= 3)
      score(count - 1, count - 1, count - 3, count - 2);
  }
  if (count > 0)
    envelope[0] = 0.0;
  if (count > 1)
    envelope[1] = 0.0;
  return envelope;
}

bool fluxPatternRepeats(std::span<const double> v, double bpm, platform::CancelFlag cancel) {
  const std::size_t n = v.size();
  if (n < 40)
    return false;
  std::vector<double> prefix(n + 1, 0.0);
  // The first and last 20 values, 100 ms each, stay out of the sums and later out of the onsets,
  // so effects at the range's edges cannot count as beats.
  for (std::size_t i = 0; i < n; ++i)
    prefix[i + 1] = prefix[i] + (i >= 20 && i + 20 < n ? v[i] : 0.0);
  std::vector<double> y(n, 0.0);
  for (std::size_t i = 20; i + 20 < n; ++i) {
    // Unsigned: i - 40 would wrap below the window's first usable index.
    const std::size_t lo = i >= 60 ? i - 40 : 20;
    const std::size_t hi = std::min(n - 21, i + 40);
    // Removes a local mean over 81 values. The divisor stays 81 where the window is cut short, so
    // less is subtracted near the ends.
    y[i] = std::max(0.0, v[i] - (prefix[hi + 1] - prefix[lo]) / 81.0);
  }
  std::vector<std::size_t> peaks;
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (y[i] > y[i - 1] && y[i] >= y[i + 1])
      peaks.push_back(i);
  std::stable_sort(peaks.begin(), peaks.end(), [&y](std::size_t a, std::size_t b) { return y[a] > y[b]; });
  std::vector<std::size_t> kept;
  for (std::size_t i : peaks) {
    if (platform::isCancelled(cancel))
      return false;
    // Peaks come strongest first, so the first one below 0.5 ends the search.
    if (y[i] < 0.5 || kept.size() == 3)
      break;
    // Twelve values are 60 ms; closer peaks count as one onset.
    if (std::all_of(kept.begin(), kept.end(), [i](std::size_t k) { return (i > k ? i - k : k - i) >= 12; }))
      kept.push_back(i);
  }
  if (kept.size() < 3)
    return false;
  // The square root evens out the onsets, so that a single loud one does not decide the pattern.
  for (double& value : y)
    value = std::sqrt(value);
  for (double m : {0.5, 1.0, 2.0, 4.0}) {
    for (int l = -8; l <= 8; ++l) {
      if (platform::isCancelled(cancel))
        return false;
      // A beat lasts 12000 / bpm values. At 120 BPM that is 100, tried from 96 to 104 and also at
      // half, twice and four times the length.
      const double period = (1.0 + 0.005 * l) * (12000.0 / bpm) * m;
      // At least three cycles must fit, so that both even and odd cycles are filled.
      if (period < 8.0 || period > static_cast<double>(n) / 3.0)
        continue;
      double sums[2][16] = {}, counts[2][16] = {};
      for (std::size_t j = 0; j < n; ++j) {
        if (j % 256 == 0 && platform::isCancelled(cancel))
          return false;
        const auto jj = static_cast<double>(j);
        // Position within the cycle in sixteenths; the cap catches rounding up to 16. With a
        // period of 100, value 130 goes to bin 4 of the odd row.
        const auto bin = std::min<std::size_t>(15, static_cast<std::size_t>(std::fmod(jj, period) * 16.0 / period));
        const auto row = static_cast<std::size_t>(jj / period) % 2;
        sums[row][bin] += y[j];
        counts[row][bin] += 1.0;
      }
      double h0[16], h1[16], combined[16];
      double mean0 = 0.0, mean1 = 0.0, meanAll = 0.0;
      for (std::size_t k = 0; k < 16; ++k) {
        h0[k] = sums[0][k] / std::max(1.0, counts[0][k]);
        h1[k] = sums[1][k] / std::max(1.0, counts[1][k]);
        combined[k] = (sums[0][k] + sums[1][k]) / std::max(1.0, counts[0][k] + counts[1][k]);
        mean0 += h0[k] / 16.0;
        mean1 += h1[k] / 16.0;
        meanAll += combined[k] / 16.0;
      }
      double covariance = 0.0;
      for (std::size_t k = 0; k < 16; ++k)
        covariance += (h1[k] - mean1) * (h0[k] - mean0);
      // Even and odd cycles must vary together, measured against the squared mean level. Flat
      // patterns give a covariance of 0; if both hold a single bin of 1, it is 0.94 against a
      // threshold of 0.0225. The small floor stops an all-zero pattern from passing.
      if (covariance >= 0.36 * std::max(16.0 * meanAll * meanAll, 1e-24))
        return true;
    }
  }
  return false;
}

bool hasComplexFluxPulse(const DecodedAudio& audio, DetectionRange range, double bpm, platform::CancelFlag cancel,
                         IndependentPulseAnalysis* analysis) {
  const std::uint32_t rate = audio.sampleRate();
  if (!std::isfinite(bpm) || bpm <= 0.0 || range.startFrame >= range.endFrame || audio.frameCount() < range.endFrame ||
      rate < 8000 || rate > 192000 || platform::isCancelled(cancel))
    return false;
  IndependentPulseAnalysis local;
  IndependentPulseAnalysis& record = analysis != nullptr ? *analysis : local;
  record.bind(range);
  if (record.complexFlux)
    return repeatsAndFollows(*record.complexFlux, bpm, cancel);

  const std::uint64_t frames = range.endFrame - range.startFrame;
  const std::uint64_t converted = convertedFrameCount(frames, rate, fluxRate);
  ChannelLevels offsets = channelOffsets(audio, range, cancel);
  const unsigned channels = audio.channelCount();
  const std::uint64_t values = (converted * 200 + 44099) / 44100;
  const std::uint64_t bufferBytes = rate == fluxRate ? 0 : converted * channels * 4;
  std::uint64_t base = 262144;
  if (rate != fluxRate) {
    // When the rate is reduced, the reservation grows with the ratio; raising the rate counts as a
    // ratio of 1.
    const double ratio = std::min(44100.0 / rate, 1.0);
    base = (2 * static_cast<std::uint64_t>(std::ceil(32.0 / (ratio * 0.94))) + 1) * 8200 + 2359296;
  }
  // Taken before the buffers are allocated and held until the function returns.
  const AudioProcessingMemory::Scoped reservation(base + 56 * values + bufferBytes, "Analyzing tempo");

  const auto all = audio.samples();
  std::span<const float> input = all.subspan(range.startFrame * channels, frames * channels);
  std::vector<float> buffer;
  if (rate != fluxRate) {
    buffer.reserve(static_cast<std::size_t>(converted * channels));
    const ChannelLevels readOffsets = offsets;
    const bool shift = readOffsets[0] != 0.0 || readOffsets[1] != 0.0;
    try {
      convertSampleSpan(
          frames, channels, rate, fluxRate,
          [&](std::uint64_t first, std::span<float> out) {
            const auto from = all.subspan((range.startFrame + first) * channels, out.size());
            for (std::size_t i = 0; i < out.size(); ++i)
              out[i] = shift ? static_cast<float>(from[i] - readOffsets[i % channels]) : from[i];
          },
          [&](std::span<const float> out) { buffer.insert(buffer.end(), out.begin(), out.end()); },
          [cancel] { return platform::isCancelled(cancel); }, 0, 2);
    } catch (const std::runtime_error&) {
      // The converter polls the same flag, so an exception while it is set is treated as
      // cancellation. Other failures go on to the caller.
      if (platform::isCancelled(cancel))
        return false;
      throw;
    }
    input = buffer;
    // The offsets were already removed while reading for the conversion; keeping them would
    // subtract them twice.
    offsets = {};
  }
  record.complexFlux = complexFluxEnvelope(input, channels, cancel, offsets);
  if (platform::isCancelled(cancel))
    return false;
  return repeatsAndFollows(*record.complexFlux, bpm, cancel);
}

} // namespace sorvane::engine::tempo_detail
