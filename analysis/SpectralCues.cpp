/*
 * Finds hits by feeding two detectors into one bounded store, then scoring, sorting and merging
 * what it holds. Samples are scaled by the range's own peak, so fixed thresholds suit quiet and
 * loud material alike. The time-domain detector runs over the opening before the spectral loop and
 * over the end after it, because the loop rejects peaks too near either edge. A spectral peak is
 * judged one frame late, against recent flux, and then traced back to its attack. Scores against
 * the whole range have to wait until the loop has filled the histogram.
 */
#include "analysis/SpectralCues.h"

#include "engine/orlith/Fft.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sorvane::engine {
namespace {

// The literal 47 in the band mapping is this count minus one, so the two must change together.
constexpr int bandCount = 48;
constexpr std::size_t storeCapacity = 16384;
constexpr std::size_t fluxRingSize = 128;
constexpr std::size_t histogramBins = 512;

// Edge hits arrive with their score already equal to their strength. Spectral hits arrive with
// score 0 and carry their novelty, from which the score is worked out once the whole range has
// been seen.
struct CueCandidate {
  std::uint64_t peakFrame;
  std::uint64_t attackFrame;
  double strength;
  double score;
  double novelty;
  bool edgeTransient;
};

// a is stronger: greater strength, or equal with an earlier peak.
bool stronger(const CueCandidate& a, const CueCandidate& b) {
  return a.strength > b.strength || (a.strength == b.strength && a.peakFrame < b.peakFrame);
}

// Keeps the 16384 strongest candidates in a heap with the weakest on top.
class CandidateStore {
public:
  CandidateStore(std::uint64_t start, std::uint64_t end) : start_(start), end_(end) { items_.reserve(storeCapacity); }

  void offer(const CueCandidate& candidate) {
    if (candidate.peakFrame <= start_ || candidate.peakFrame >= end_)
      return;
    // Counted before the capacity test, so refused and evicted candidates stay in the total. That
    // is how the result learns that it was truncated.
    ++count_;
    if (items_.size() < storeCapacity) {
      items_.push_back(candidate);
      std::push_heap(items_.begin(), items_.end(), stronger);
      return;
    }
    // The front is the weakest kept candidate. At equal strength the earlier peak wins, so a later
    // equal one is refused.
    if (stronger(candidate, items_.front())) {
      std::pop_heap(items_.begin(), items_.end(), stronger);
      items_.back() = candidate;
      std::push_heap(items_.begin(), items_.end(), stronger);
    }
  }

  // Hands out the heap's own storage. Sorting it in another order breaks the heap, so no offer may
  // follow.
  std::vector<CueCandidate>& items() { return items_; }
  std::uint64_t count() const { return count_; }

private:
  std::uint64_t start_;
  std::uint64_t end_;
  std::vector<CueCandidate> items_;
  std::uint64_t count_ = 0;
};

// Interleaved samples of the range divided by its peak.
struct Signal {
  const float* samples;
  unsigned channels;
  std::uint64_t start;
  std::uint64_t end;
  double inversePeak;
  std::uint32_t rate;

  // The frame is absolute, not relative to start, and is not range-checked; callers keep it inside
  // the source.
  double at(std::uint64_t frame, unsigned channel) const noexcept {
    return static_cast<double>(samples[frame * channels + channel]) * inversePeak;
  }
};

CueAnalysis cancelledResult() {
  CueAnalysis result;
  result.cancelled = true;
  return result;
}

// Looks back up to 30 ms from peak p for the frame where the rise begins, using the mean energy of
// short blocks. It returns p itself when there is no room, no clear rise or a cancel, so the
// attack is never after the peak. The two vectors are scratch space reused between calls.
std::uint64_t attackSearch(const Signal& x, std::uint64_t p, bool highBand, const std::atomic<bool>* cancel,
                           std::vector<double>& energies, std::vector<double>& sorted) {
  const std::uint64_t r = x.rate;
  const std::uint64_t span = (30 * r + 999) / 1000;
  // Blocks last about half a millisecond but at least 8 frames. At 48000 Hz the span is 1440
  // frames and a block 24.
  const std::uint64_t h = std::max<std::uint64_t>(8, (r + 1999) / 2000);
  // Starting one frame after the range start leaves the high-band difference a previous frame
  // inside the range.
  const std::uint64_t w0 = std::max(x.start + 1, p > span ? p - span : 0);
  if (w0 >= p)
    return p;
  const auto measure = [&](std::uint64_t j) {
    double a = 0.0;
    for (unsigned c = 0; c < x.channels; ++c) {
      // For hits in high bands the sample-to-sample difference is measured, which plays down slow
      // low-frequency movement that would hide the attack.
      const double v = highBand ? x.at(j, c) - (j <= x.start ? x.at(j, c) : x.at(j - 1, c)) : x.at(j, c);
      a = std::max(a, std::abs(v));
    }
    return a;
  };
  const std::uint64_t blocks = (p - w0) / h; // K
  energies.clear();
  for (std::uint64_t k = 0; k <= blocks; ++k) {
    if (platform::isCancelled(cancel))
      return p;
    const std::uint64_t from = w0 + k * h;
    // The last block is cut off after p, so it may be as short as one frame but is never empty.
    // With 1440 frames before p there are 61 blocks, the last holding p alone.
    const std::uint64_t to = std::min(w0 + (k + 1) * h, p + 1);
    double sum = 0.0;
    for (std::uint64_t j = from; j < to; ++j) {
      const double a = measure(j);
      sum += a * a;
    }
    energies.push_back(sum / static_cast<double>(to - from));
  }
  sorted.assign(energies.begin(), energies.end());
  // The noise floor is the block energy one fifth of the way up the sorted list, index 12 of 61.
  // Sorting a copy keeps the energies in time order for the walk back.
  const auto floorIndex = static_cast<std::ptrdiff_t>(blocks / 5);
  std::nth_element(sorted.begin(), sorted.begin() + floorIndex, sorted.end());
  const double noiseFloor = sorted[static_cast<std::size_t>(floorIndex)];

  // The loudest block is sought only in the last 12 ms, 24 blocks back at 48000 Hz, so an earlier
  // and louder hit in the span is not taken for this one.
  const std::uint64_t window = ((12 * r) / 1000) / h;
  const std::uint64_t reach = std::min(window, blocks);
  std::uint64_t loudest = blocks - reach;
  for (std::uint64_t k = blocks - reach; k <= blocks; ++k)
    if (energies[k] > energies[loudest])
      loudest = k;
  // Without a rise of more than a quarter over the floor there is no attack to trace. The tiny
  // constant keeps digital silence from passing.
  if (energies[loudest] <= 1.25 * noiseFloor + 0.00000000000001)
    return p;
  // The attack begins where energy leaves the floor by 1% of the rise. A floor of 0.01 and a
  // loudest block of 0.11 give 0.011.
  const double theta = noiseFloor + 0.01 * (energies[loudest] - noiseFloor);
  std::uint64_t first = loudest;
  while (first > 0 && energies[first - 1] > theta)
    --first;
  const std::uint64_t from = w0 + first * h;
  const std::uint64_t to = std::min(w0 + (first + 1) * h, p + 1);
  // Theta is a mean square, so its root is the matching amplitude. The block's mean lies above
  // theta, so some frame in it should exceed this level; the block start is the fallback.
  const double level = std::sqrt(theta);
  for (std::uint64_t j = from; j < to; ++j)
    if (measure(j) > level)
      return j;
  return std::min(from, p);
}

// The second-difference detector over [a, b).
void edgeTransients(const Signal& x, std::uint64_t a, std::uint64_t b, const std::atomic<bool>* cancel,
                    CandidateStore& store) {
  const std::uint64_t r = x.rate;
  // Blocks of about 2 ms, 96 frames at 48000 Hz; f is the shorter stretch that seeds the baseline.
  const std::uint64_t d = std::max<std::uint64_t>(1, (r + 499) / 500);
  const std::uint64_t f = std::max<std::uint64_t>(3, (r + 1999) / 2000);
  // The second difference of a given waveform shrinks with the square of the sample rate. This
  // factor undoes that, so the thresholds hold at other rates.
  const double g = (static_cast<double>(r) / 48000.0) * (static_cast<double>(r) / 48000.0);
  const auto m = [&](std::uint64_t j) {
    if (j < x.start + 2)
      return 0.0;
    double v = 0.0;
    for (unsigned c = 0; c < x.channels; ++c)
      v = std::max(v, std::abs(x.at(j, c) - 2.0 * x.at(j - 1, c) + x.at(j - 2, c)) * g);
    return v;
  };
  // Starts up to eight blocks before a, so that the ring holds real energies by the time a is
  // reached. At the range start there is nothing earlier, and the first few frames serve only as
  // the baseline. The caller must pass b > a, or the division below has no frames.
  const std::uint64_t i0 = std::max(x.start, a > 8 * d ? a - 8 * d : 0);
  const std::uint64_t baselineEnd = i0 + std::min(f, b - i0);
  double baseline = 0.0;
  for (std::uint64_t j = i0; j < baselineEnd; ++j)
    baseline += m(j) * m(j);
  baseline /= static_cast<double>(baselineEnd - i0);
  std::array<double, 8> ring;
  ring.fill(baseline);
  std::size_t write = 0;
  bool wasLoud = false;
  for (std::uint64_t from = baselineEnd; from < b; from += d) {
    if (platform::isCancelled(cancel))
      return;
    const std::uint64_t to = std::min(from + d, b);
    double mean = 0.0;
    for (const double e : ring)
      mean += e;
    // The background is the mean of the last eight blocks, floored so that near silence does not
    // make tiny noise look loud. A block is loud at over nine times this energy, and v is the same
    // limit as an amplitude.
    const double e0 = std::max(0.000001, mean / 8.0);
    const double u = 9.0 * e0;
    const double v = std::sqrt(u);
    double energy = 0.0;
    double largest = -1.0;
    std::uint64_t blockPeak = from;
    // b stands for no crossing found yet.
    std::uint64_t crossing = b;
    for (std::uint64_t j = from; j < to; ++j) {
      const double value = m(j);
      energy += value * value;
      if (value > largest) {
        largest = value;
        blockPeak = j;
      }
      if (crossing == b && value > v)
        crossing = j;
    }
    energy /= static_cast<double>(to - from);
    const bool loud = energy > u;
    // Only the first of a run of loud blocks reports a hit. Requiring the crossing at or after a
    // drops hits found while warming up on earlier frames.
    if (loud && !wasLoud && crossing != b && crossing >= a && blockPeak > x.start) {
      const double rho = energy / e0;
      // Since rho is above 9 here, an edge hit has a strength of more than 0.75.
      const double confidence = rho / (rho + 3.0);
      store.offer({blockPeak, crossing, confidence, confidence, 0.0, true});
    }
    ring[write] = energy;
    write = (write + 1) % ring.size();
    wasLoud = loud;
  }
}

struct Parameters {
  std::uint64_t n;
  std::uint64_t hop;
  std::uint64_t history;
  double top;
  double bottom;
};

// Picks the smallest power of two from 128 to 8192 that lasts at least 21 ms, where the cap
// allows. At 48000 Hz, 1008 rounds up to n 1024, with hop 256 and history 7. The history never
// drops below 3, because the detector reads two frames back.
Parameters parametersFor(std::uint32_t rate) {
  Parameters p{};
  const double r = rate;
  p.n = 128;
  while (0.021 * r > static_cast<double>(p.n) && p.n < 8192)
    p.n *= 2;
  p.hop = std::max<std::uint64_t>(1, p.n / 4);
  p.history =
      std::max<std::uint64_t>(3, static_cast<std::uint64_t>(std::ceil(0.03 * r / static_cast<double>(p.hop))) + 1);
  p.top = std::max(1.0, std::min(r / 2.0, 20000.0));
  p.bottom = std::min(p.top / 4.0, 45.0);
  return p;
}

// Rank quantile of a short list, ascending order.
struct FluxRing {
  std::array<double, fluxRingSize> values{};
  std::size_t count = 0;
  std::size_t write = 0;

  // Estimates the usual flux from at most 128 recent frames, as the median plus 1.5 times its
  // distance to the upper quartile. A median of 0.02 and a quartile of 0.04 give 0.05. Only the
  // first count values are filled, so only those are sorted.
  double threshold() const {
    if (count == 0)
      return 0.01;
    std::array<double, fluxRingSize> sorted;
    std::copy_n(values.begin(), count, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
    const double q50 = sorted[(count - 1) / 2];
    const double q75 = sorted[3 * (count - 1) / 4];
    return std::max(0.01, q50 + 1.5 * (q75 - q50));
  }
  void push(double value) {
    values[write] = value;
    write = (write + 1) % fluxRingSize;
    count = std::min(count + 1, fluxRingSize);
  }
};

struct Histogram {
  std::array<std::uint64_t, histogramBins> bins{};
  std::uint64_t total = 0;

  // Fixed bins keep memory constant however long the range is, and the square root gives small
  // flux finer steps. Flux 0.08 becomes 0.01, root 0.1, bin 51.
  void add(double flux) {
    const double s = std::clamp(flux / 8.0, 0.0, 1.0);
    const auto bin =
        std::min<std::size_t>(histogramBins - 1, static_cast<std::size_t>(std::floor(512.0 * std::sqrt(s))));
    ++bins[bin];
    ++total;
  }
  // Returns the upper edge of the bin that reaches the rank, still divided by 8, so the caller
  // multiplies back. Bin 51 gives (52/512)² × 8, about 0.083.
  double quantile(double q) const {
    if (total == 0)
      return 0.0;
    const auto target =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * q)));
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < histogramBins; ++i) {
      sum += bins[i];
      if (sum >= target) {
        const double top = static_cast<double>(i + 1) / 512.0;
        return top * top;
      }
    }
    return 1.0;
  }
};

} // namespace

CueAnalysis analyzeSpectralCues(const DecodedAudio& audio, const domain::SampleEditSettings& edit,
                                const std::atomic<bool>* cancel) {
  const std::uint32_t rate = audio.sampleRate();
  if (rate < 8000 || rate > 192000)
    throw std::invalid_argument("Spectral cue analysis requires an 8000..192000 Hz source");
  edit.validateForSource(audio.frameCount());
  if (platform::isCancelled(cancel))
    return cancelledResult();
  const std::uint64_t start = edit.trimStart;
  const std::uint64_t end = edit.effectiveTrimEnd(audio.frameCount());
  const unsigned channels = audio.channelCount();
  const float* samples = audio.samples().data();

  double peak = 0.0;
  for (std::uint64_t j = start; j < end; ++j) {
    if ((j - start) % 1024 == 0 && platform::isCancelled(cancel))
      return cancelledResult();
    for (unsigned c = 0; c < channels; ++c)
      peak = std::max(peak, static_cast<double>(std::abs(samples[j * channels + c])));
  }
  // Near silence, or too few frames for a second difference, gives an empty result. It also keeps
  // the division by the peak sound.
  if (peak < 0.00001 || end - start < 3)
    return {};

  const Signal x{samples, channels, start, end, 1.0 / peak, rate};
  const Parameters par = parametersFor(rate);
  const std::uint64_t n = par.n;
  const std::uint64_t half = n / 2;

  std::vector<double> window(n);
  for (std::uint64_t i = 0; i < n; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
  // Bin k's band and fraction; bands of bins above the top frequency are 48.
  std::vector<int> binBand(half, bandCount);
  std::vector<double> binFraction(half, 0.0);
  std::array<double, bandCount> bandWeight{};
  const double logSpan = std::log(par.top / par.bottom);
  std::uint64_t usedBins = 1;
  for (std::uint64_t k = 1; k < half; ++k) {
    const double f = static_cast<double>(k) * rate / static_cast<double>(n);
    if (f > par.top)
      continue;
    usedBins = k + 1;
    // Each bin is shared between two neighbouring bands by its place on a log scale. At 48000 Hz
    // bin 1 lands at 0.31 and bin 2 at 5.66, so bands 2 to 4 receive no bin and have weight 0.
    const double u = std::clamp(47.0 * std::log(f / par.bottom) / logSpan, 0.0, 47.0);
    const double whole = std::floor(u);
    const int band = static_cast<int>(whole);
    binBand[k] = band;
    binFraction[k] = u - whole;
    bandWeight[static_cast<std::size_t>(band)] += 1.0 - binFraction[k];
    if (band + 1 < bandCount)
      bandWeight[static_cast<std::size_t>(band) + 1] += binFraction[k];
  }
  std::array<double, bandCount> centre{};
  for (int b = 0; b < bandCount; ++b)
    centre[static_cast<std::size_t>(b)] = par.bottom * std::pow(par.top / par.bottom, b / 47.0);

  const auto& fft = orlith::fftPlan();
  std::vector<double> re(n);
  std::vector<double> im(n);
  std::vector<std::array<double, bandCount>> history(par.history);
  std::vector<double> attackEnergies;
  std::vector<double> attackSorted;
  CandidateStore store(start, end);

  const std::uint64_t leadEnd = start + std::min(end - start, n);
  edgeTransients(x, start, leadEnd, cancel, store);

  FluxRing flux;
  Histogram histogram;
  double threshold = 0.01;
  double novelty1 = 0.0; // M(t - 1)
  double novelty2 = 0.0; // M(t - 2)
  int dominant1 = 0;     // D(t - 1)
  std::uint64_t pending = start;
  const double normal = 2.0 / static_cast<double>(n);

  // One channel's band values, or a stereo pair's from one packed transform.
  std::array<double, bandCount> energyA{};
  std::array<double, bandCount> energyB{};
  const auto bandValues = [&](const std::array<double, bandCount>& energy, std::array<double, bandCount>& into) {
    for (int b = 0; b < bandCount; ++b) {
      // Dividing by the weight turns the sum into a mean power, so wide bands do not win by bin
      // count. Taking the larger channel value keeps a hit in one channel from being averaged
      // away.
      const double w = bandWeight[static_cast<std::size_t>(b)];
      const double magnitude = w > 0.0 ? normal * std::sqrt(energy[static_cast<std::size_t>(b)] / w) : 0.0;
      into[static_cast<std::size_t>(b)] =
          std::max(into[static_cast<std::size_t>(b)], std::log(1.0 + 1000.0 * magnitude));
    }
  };
  const auto addPower = [&](std::array<double, bandCount>& energy, std::uint64_t k, double power) {
    const int band = binBand[k];
    const double fraction = binFraction[k];
    energy[static_cast<std::size_t>(band)] += power * (1.0 - fraction);
    if (band + 1 < bandCount)
      energy[static_cast<std::size_t>(band) + 1] += power * fraction;
  };

  for (std::uint64_t t = 0;; ++t) {
    if (platform::isCancelled(cancel))
      return cancelledResult();
    const std::uint64_t z = start + t * par.hop;
    auto& spectrum = history[t % par.history];
    spectrum.fill(0.0);
    // Samples of the frame, zero outside the range.
    const std::uint64_t first = z >= half ? z - half : 0;
    const std::uint64_t lo = std::max(first, start);
    const std::uint64_t hi = std::min(z + half, end);
    for (unsigned c = 0; c < channels; c += 2) {
      const bool pair = c + 1 < channels;
      std::fill(re.begin(), re.end(), 0.0);
      std::fill(im.begin(), im.end(), 0.0);
      for (std::uint64_t j = lo; j < hi; ++j) {
        // Adding half before subtracting z keeps the unsigned index from wrapping when j lies
        // before the frame centre.
        const std::uint64_t i = j + half - z;
        re[i] = x.at(j, c) * window[i];
        if (pair)
          im[i] = x.at(j, c + 1) * window[i];
      }
      fft.transform(re.data(), im.data(), n, false);
      energyA.fill(0.0);
      energyB.fill(0.0);
      for (std::uint64_t k = 1; k < usedBins; ++k) {
        if (binBand[k] == bandCount)
          continue;
        if (!pair) {
          addPower(energyA, k, re[k] * re[k] + im[k] * im[k]);
          continue;
        }
        // Split the packed transform of two real channels.
        const double ar = re[k] + re[n - k];
        const double ai = im[k] - im[n - k];
        const double br = im[k] + im[n - k];
        const double bi = re[k] - re[n - k];
        // The sums and differences above are twice each channel's spectrum, so the power needs a
        // quarter.
        addPower(energyA, k, 0.25 * (ar * ar + ai * ai));
        addPower(energyB, k, 0.25 * (br * br + bi * bi));
      }
      bandValues(energyA, spectrum);
      if (pair)
        bandValues(energyB, spectrum);
    }

    if (t >= 2) {
      const std::uint64_t deepest = std::min<std::uint64_t>(t, par.history - 1);
      std::array<double, bandCount> ref{};
      ref.fill(0.0);
      // Lag 1 is skipped because that frame shares three quarters of its samples with this one and
      // may already contain the hit.
      for (std::uint64_t lag = 2; lag <= deepest; ++lag) {
        const auto& past = history[(t - lag) % par.history];
        for (int b = 0; b < bandCount; ++b)
          ref[static_cast<std::size_t>(b)] =
              std::max(ref[static_cast<std::size_t>(b)], past[static_cast<std::size_t>(b)]);
      }
      const auto& lagged = history[(t - 2) % par.history];
      double noveltySum = 0.0;
      double fluxSum = 0.0;
      double change = 0.0;
      double best = 0.0;
      int dominant = 0;
      for (int b = 0; b < bandCount; ++b) {
        const double v = spectrum[static_cast<std::size_t>(b)];
        double refMax = 0.0;
        double lagMax = 0.0;
        // Comparing with two bands on either side keeps a tone that drifts to a neighbouring band
        // from counting as new.
        for (int nb = std::max(0, b - 2); nb <= std::min(bandCount - 1, b + 2); ++nb) {
          refMax = std::max(refMax, ref[static_cast<std::size_t>(nb)]);
          lagMax = std::max(lagMax, lagged[static_cast<std::size_t>(nb)]);
        }
        const double omega = v / (v + 0.3);
        const double part = omega * std::max(0.0, v - refMax);
        noveltySum += part;
        fluxSum += omega * std::max(0.0, v - lagMax);
        change += v - lagged[static_cast<std::size_t>(b)];
        if (part > best) {
          best = part;
          dominant = b;
        }
      }
      // Novelty counts only while the bands as a whole are rising against two frames ago, so a
      // mere shift of energy is ignored.
      const double novelty = change > 0.0 ? noveltySum / bandCount : 0.0;
      const double frameFlux = fluxSum / bandCount;

      // Peak test of the previous frame, against the threshold it set.
      if (novelty1 >= novelty2 && novelty1 > novelty && novelty1 > 0.001) {
        const std::uint64_t p = pending;
        if (start < p && p < end && p - start >= n && end - p > half) {
          // With threshold 0.01, novelty 0.002 gives 0.17 and passes, while 0.0015 gives 0.13 and
          // is dropped.
          const double strength = novelty1 / (threshold + novelty1);
          if (strength >= 0.15) {
            const bool highBand = centre[static_cast<std::size_t>(dominant1)] >= 500.0;
            const std::uint64_t attack = attackSearch(x, p, highBand, cancel, attackEnergies, attackSorted);
            store.offer({p, attack, strength, 0.0, novelty1, false});
          }
        }
      }
      // Taken before this frame's flux is pushed, so a strong hit cannot raise the threshold it is
      // tested against in the next round.
      threshold = flux.threshold();
      flux.push(frameFlux);
      histogram.add(frameFlux);
      // The peak is placed one hop after the frame centre, capped at the last frame of the range.
      pending = z + std::min(par.hop, end - z - 1);
      novelty2 = novelty1;
      novelty1 = novelty;
      dominant1 = dominant;
    }
    if (!(end - z > par.hop))
      break;
  }

  const std::uint64_t tail = std::min(end - start, n);
  // Starts no earlier than the end of the opening stretch, so no frame is searched twice. A range
  // of at most n frames has no closing stretch.
  const std::uint64_t trailFrom = std::max(start + tail, end - tail);
  if (trailFrom < end)
    edgeTransients(x, trailFrom, end, cancel, store);
  // The helpers return early on a cancel without reporting it, so their partial output is
  // discarded here.
  if (platform::isCancelled(cancel))
    return cancelledResult();

  const double q50 = 8.0 * histogram.quantile(0.5);
  const double q75 = 8.0 * histogram.quantile(0.75);
  const double global = std::max(0.01, q50 + 1.5 * (q75 - q50));
  auto& candidates = store.items();
  for (auto& candidate : candidates)
    if (!candidate.edgeTransient)
      candidate.score = candidate.novelty / (candidate.novelty + global);
  std::sort(candidates.begin(), candidates.end(), [](const CueCandidate& a, const CueCandidate& b) {
    return a.peakFrame < b.peakFrame || (a.peakFrame == b.peakFrame && a.strength > b.strength);
  });

  CueAnalysis result;
  result.cues.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    // A candidate whose attack reaches back to the last cue's peak belongs to the same hit. After
    // a peak at 1000, one at 1256 with attack 995 only lends its strength and score if stronger;
    // one with attack 1100 starts a new cue.
    if (result.cues.empty() || candidate.attackFrame > result.cues.back().peakFrame) {
      result.cues.push_back({candidate.peakFrame, candidate.attackFrame, candidate.strength, candidate.score});
    } else if (candidate.strength > result.cues.back().strength) {
      result.cues.back().strength = candidate.strength;
      result.cues.back().score = candidate.score;
    }
  }
  result.startFrame = start;
  result.candidateCount = store.count();
  result.truncated = store.count() > candidates.size();
  return result;
}

} // namespace sorvane::engine
