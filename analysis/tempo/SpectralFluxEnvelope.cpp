/*
 * Turns a range of audio into an onset envelope scaled to 0..1. The samples are freed of their
 * channel offsets, scaled by the peak, averaged down and cut into Hann-windowed frames, and each
 * spectrum is compared with the one before. That comparison feeds two curves: flux, which becomes
 * the result, and ratio, which only serves to count onsets and so decides whether there is a
 * result. A third curve, the spectral centroid, singles out glides. The previous spectra are
 * carried along by swapping buffers, so frames must be visited in time order.
 */
#include "analysis/tempo/SpectralFluxEnvelope.h"

#include "analysis/tempo/BandEnergyEnvelope.h"
#include "analysis/tempo/DecimatedFrame.h"
#include "analysis/tempo/LevelEstimates.h"
#include "analysis/tempo/Periodicity.h"
#include "analysis/tempo/PeriodicityTempo.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "engine/orlith/Fft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sorvane::engine::tempo_detail {

namespace {

// Mean over the 21 frames around j; wrapping in loop mode, else only frames
// inside the envelope count.
double localMean(const std::vector<double>& v, std::size_t j, bool loop) {
  // Signed arithmetic is needed because k can start below zero; adding g after the first remainder
  // brings a negative one back into range. With g = 100, k = -3 reads entry 97.
  const auto g = static_cast<std::ptrdiff_t>(v.size());
  double sum = 0.0;
  std::size_t count = 0;
  for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) - 10; k <= static_cast<std::ptrdiff_t>(j) + 10; ++k) {
    if (loop) {
      sum += v[static_cast<std::size_t>(((k % g) + g) % g)];
      ++count;
    } else if (k >= 0 && k < g) {
      sum += v[static_cast<std::size_t>(k)];
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// The centroid is in octaves, so a steady glide changes by similar amounts of one sign over each
// step. The 10th and 90th percentiles must share a sign, with the smaller above 60 % of the
// larger, and the median change scaled to the whole envelope must exceed half an octave. Fewer
// than 100 usable differences count as no glide.
bool isSteadyGlide(const std::vector<double>& centroid, std::size_t step) {
  std::vector<double> differences;
  for (std::size_t j = step; j < centroid.size(); ++j)
    if (std::isfinite(centroid[j]) && std::isfinite(centroid[j - step]))
      differences.push_back(centroid[j] - centroid[j - step]);
  if (differences.size() < 100)
    return false;
  std::sort(differences.begin(), differences.end());
  const std::size_t count = differences.size();
  const double p10 = differences[count / 10];
  const double p90 = differences[9 * count / 10];
  const double median = differences[count / 2];
  return p10 * p90 > 0.0 && std::min(std::abs(p10), std::abs(p90)) > 0.6 * std::max(std::abs(p10), std::abs(p90)) &&
         std::abs(median) * static_cast<double>(centroid.size()) / static_cast<double>(step) > 0.5;
}

} // namespace

std::vector<double> spectralFluxEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                         bool loop, std::size_t frameLength) {
  const std::uint32_t rate = audio.sampleRate();
  if (range.endFrame <= range.startFrame || range.endFrame > audio.frameCount() || frameLength < 4)
    return {};
  const std::uint64_t hop = envelopeHop(rate);
  const std::uint64_t length = range.endFrame - range.startFrame;
  const std::size_t g = static_cast<std::size_t>((length + hop - 1) / hop);
  if (g <= 2)
    return {};
  // Integer division keeps the decimated rate of a source of 8 kHz or more from falling below 8
  // kHz: 48000 Hz is divided by 6 to 8000 Hz, 44100 Hz by 5 to 8820 Hz.
  const std::uint64_t decimation = std::max<std::uint64_t>(1, rate / 8000);
  const std::size_t p = static_cast<std::size_t>(length / decimation);
  const std::size_t n = frameLength;
  const std::size_t half = n / 2;
  if (p == 0)
    return {};

  const ChannelLevels offsets = channelOffsets(audio, range, cancel);
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  double peak = 0.0;
  for (std::uint64_t f = range.startFrame; f < range.endFrame; ++f) {
    if (f % 4096 == 0 && platform::isCancelled(cancel))
      return {};
    for (unsigned c = 0; c < channels; ++c)
      peak = std::max(peak, std::abs(samples[f * channels + c] - offsets[c]));
  }
  if (peak < 1e-8)
    return {};

  const AudioProcessingMemory::Scoped reservation(8 * static_cast<std::uint64_t>(p), "Analyzing tempo");
  std::vector<DecimatedFrame> y(p);
  const double scale = 1.0 / static_cast<double>(decimation);
  for (std::size_t v = 0; v < p; ++v) {
    if (v % 256 == 0 && platform::isCancelled(cancel))
      return {};
    // Averaging each block damps the high frequencies that would otherwise alias, and dividing by
    // the peak makes the fixed thresholds further down independent of the recording level. There
    // is room for two channels.
    double sum[2] = {};
    const std::uint64_t base = range.startFrame + v * decimation;
    for (std::uint64_t s = 0; s < decimation; ++s)
      for (unsigned c = 0; c < channels; ++c)
        sum[c] += (samples[(base + s) * channels + c] - offsets[c]) / peak;
    y[v].channel0 = static_cast<float>(scale * sum[0]);
    if (channels == 2)
      y[v].channel1 = static_cast<float>(scale * sum[1]);
  }

  std::vector<double> window(n);
  for (std::size_t i = 0; i < n; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
  std::vector<double> flux(g, 0.0), ratio(g, 0.0);
  std::vector<double> centroid(g, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> power(half + 1), magnitude(half + 1), previousMagnitude(half + 1);
  std::vector<double> compressed(half + 1), previousCompressed(half + 1);
  std::vector<double> re(n), im(n);
  const auto& plan = orlith::fftPlan();
  // A plain frame starts at its hop position, but its flux belongs to its centre. For 1024 points,
  // a decimation of 6 and a hop of 240 the shift is 6144 / 480 = 12 entries.
  const std::size_t centreOffset = static_cast<std::size_t>(n * decimation / (2 * hop));

  for (std::size_t iteration = 0;; ++iteration) {
    std::size_t frame = 0, output = 0, first = 0;
    if (loop) {
      if (iteration > g)
        break;
      // The loop makes g + 1 passes and starts with the last frame, which yields no flux yet but
      // lets entry 0 be compared with entry g - 1 across the seam.
      frame = (iteration + g - 1) % g;
      output = frame;
    } else {
      frame = iteration;
      first = static_cast<std::size_t>(frame * hop / decimation);
      if (first + n > p)
        break;
      output = frame + centreOffset;
    }
    if (platform::isCancelled(cancel))
      return {};
    std::fill(power.begin(), power.end(), 0.0);
    const std::size_t centre = static_cast<std::size_t>(frame * hop / decimation);
    for (unsigned c = 0; c < channels; ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t index = first + i;
        if (loop) {
          const auto wrapped =
              static_cast<std::ptrdiff_t>(centre) - static_cast<std::ptrdiff_t>(half) + static_cast<std::ptrdiff_t>(i);
          const auto period = static_cast<std::ptrdiff_t>(p);
          index = static_cast<std::size_t>(((wrapped % period) + period) % period);
        }
        re[i] = static_cast<double>(y[index][c]) * window[i];
        im[i] = 0.0;
      }
      plan.transform(re.data(), im.data(), n, false);
      for (std::size_t k = 0; k <= half; ++k)
        power[k] += re[k] * re[k] + im[k] * im[k];
    }
    if (output >= g)
      continue;
    double total = 0.0, weighted = 0.0;
    for (std::size_t k = 1; k <= half; ++k) {
      total += power[k];
      weighted += static_cast<double>(k) * power[k];
    }
    // A nearly silent frame keeps its NaN centroid, which the glide test then skips.
    if (total > 1e-20)
      centroid[output] = std::log2(weighted / total);
    for (std::size_t k = 0; k <= half; ++k) {
      magnitude[k] = std::sqrt(power[k] / channels) / static_cast<double>(n);
      compressed[k] = std::log(1.0 + 1000.0 * magnitude[k]);
    }
    if (iteration >= 1) {
      double linear = 0.0, rise = 0.0, compressedSum = 0.0, magnitudeSum = 0.0;
      // Each bin is measured against the loudest of three adjacent bins of the previous frame, so
      // a partial that drifts by one bin does not count as a rise. Bins 0 and half are left out
      // because they lack a neighbour.
      for (std::size_t k = 1; k < half; ++k) {
        linear += std::max(
            0.0, magnitude[k] - std::max({previousMagnitude[k - 1], previousMagnitude[k], previousMagnitude[k + 1]}));
        rise += std::max(
            0.0, compressed[k] -
                     std::max({previousCompressed[k - 1], previousCompressed[k], previousCompressed[k + 1]}) - 0.002);
      }
      for (std::size_t k = 0; k <= half; ++k) {
        compressedSum += compressed[k];
        magnitudeSum += magnitude[k];
      }
      flux[output] += rise;
      // Takes off a share of the whole compressed spectrum, so that small fluctuations spread over
      // many bins do not add up to an onset.
      flux[output] = std::max(0.0, flux[output] - 0.001 * compressedSum);
      ratio[output] = magnitudeSum > 0.0 ? linear / magnitudeSum : 0.0;
    }
    std::swap(magnitude, previousMagnitude);
    std::swap(compressed, previousCompressed);
  }

  const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(rate / hop) / 10);
  if (isSteadyGlide(centroid, step)) {
    // A gliding tone keeps moving into new bins and can produce flux without any beat, so it goes
    // on only if the band energy shows a tempo.
    const auto band = bandEnergyEnvelope(audio, range, cancel, 0.0, nullptr);
    const auto periodicity = analysePeriodicity(band, envelopeRate(rate), cancel);
    if (!pickPeriodicityTempo(periodicity, 0.0, 0.14).hasTempo())
      return {};
  }

  // Onsets closer than 75 ms count once; at 48000 Hz and a hop of 240 that is 15 entries.
  const std::size_t gap = static_cast<std::size_t>(std::floor(rate * 0.075 / static_cast<double>(hop)));
  const std::size_t margin = loop ? 0 : 1;
  std::size_t onsets = 0, nextAllowed = 0;
  for (std::size_t j = margin; j + margin < g; ++j) {
    if (j < nextAllowed)
      continue;
    const double before = ratio[(j + g - 1) % g];
    const double after = ratio[(j + 1) % g];
    if (ratio[j] > localMean(ratio, j, loop) + 0.001 && ratio[j] >= before && ratio[j] > after) {
      ++onsets;
      nextAllowed = j + gap;
    }
  }
  if (onsets < (loop ? 2u : 4u))
    return {};

  std::vector<double> whitened(g);
  double largest = 0.0;
  for (std::size_t j = 0; j < g; ++j) {
    whitened[j] = std::max(0.0, flux[j] - localMean(flux, j, loop));
    largest = std::max(largest, whitened[j]);
  }
  if (largest <= 1e-8)
    return bandEnergyEnvelope(audio, range, cancel, 0.0, nullptr);
  std::vector<double> out(g, 0.0);
  // The weighted mean cannot exceed the largest value, so the results stay within 0..1, and the
  // root lifts weak onsets. Without a loop the first and last entries stay 0, as they lack a
  // neighbour.
  for (std::size_t j = margin; j + margin < g; ++j)
    out[j] = std::sqrt((0.25 * whitened[(j + g - 1) % g] + 0.5 * whitened[j] + 0.25 * whitened[(j + 1) % g]) / largest);
  return out;
}

std::vector<double> fluxEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel,
                                 bool loop) {
  return spectralFluxEnvelope(audio, range, cancel, loop, 1024);
}

std::vector<double> wideFluxEnvelope(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  return spectralFluxEnvelope(audio, range, cancel, true, 4096);
}

} // namespace sorvane::engine::tempo_detail
