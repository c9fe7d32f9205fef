/*
 * Turns audio into pitch observations, each with a power and the part of it that has harmonic
 * support. decimateChannel filters and thins one channel; classifyHarmonicSeries cuts samples into
 * overlapping frames, picks spectral peaks and reduces a usable frame to one fundamental or to
 * weighted peaks whose powers add up to the frame's band power. A cache filled by one complete run
 * lets a later run skip the transform. Observations, tones and power totals are added to, not
 * cleared, so the caller must initialise them. Peak order matters: some steps need the strongest
 * first, others the lowest.
 */
#include "analysis/key/SpectralPitchObservations.h"

#include "analysis/key/KeyDiagnostics.h"

#include "engine/orlith/Fft.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace sorvane::engine {
namespace {

constexpr std::size_t frameSize = 4096;
constexpr std::size_t hop = 1024;
constexpr std::size_t bins = 2049;

// Measures the gap in semitones, so the tolerance is equally strict at each harmonic. A ratio of
// 2.01 is 0.086 semitone from 2: it passes at 0.12 and fails at 0.06. Callers require n to be at
// least 1 as well.
bool nearInteger(double ratio, double n, double semitones) {
  return std::abs(12.0 * std::log2(ratio / n)) < semitones;
}

// The stable sort keeps equal amplitudes in their earlier order, so the cut to 60 peaks is
// repeatable.
void sortByAmplitude(std::vector<SpectralPeak>& peaks) {
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const SpectralPeak& a, const SpectralPeak& b) { return a.amplitude > b.amplitude; });
}

void sortByFrequency(std::vector<SpectralPeak>& peaks) {
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const SpectralPeak& a, const SpectralPeak& b) { return a.frequency < b.frequency; });
}

// Only one limit applies: high for an upper bound, low otherwise. Callers pass 0 for the one that
// is ignored.
std::size_t binOf(double value, std::size_t low, std::size_t high, bool upperBound) {
  const auto bin = static_cast<std::size_t>(std::trunc(value));
  return upperBound ? std::min(high, bin) : std::max(low, bin);
}

// The tones of one frame (first pass): the strongest concentrated peak and
// further concentrated pitches that are neither its harmonics nor overtones.
void collectNarrowbandTones(const std::vector<SpectralPeak>& peaks, double bandPower, std::uint64_t slot,
                            std::uint64_t channel, NarrowbandTones& tones) {
  // Needs a non-empty list sorted by amplitude, since the front is taken as the strongest peak.
  const auto& strongest = peaks.front();
  const double fundamental = fitSingleSeries(peaks, strongest.amplitude, 0.8).value_or(strongest.frequency);
  const double strongestPower = strongest.amplitude * strongest.amplitude;
  if (strongest.concentration < 0.7 || strongestPower < 0.65 * bandPower)
    return;
  // The pitch may come from a fitted fundamental below the strongest peak, but the power is that
  // peak's own.
  tones.dominant.push_back({midiOf(fundamental), strongestPower, slot, channel});
  // Marks where this frame's secondary tones begin, so the pruning and scaling below leave earlier
  // frames alone.
  const std::size_t firstSecondary = tones.secondary.size();
  double loudest = 0.0;
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    const auto& q = peaks[i];
    if (q.frequency < 160.0 || q.frequency <= strongest.frequency)
      continue;
    const double n = std::round(q.frequency / fundamental);
    if (n >= 1.0 && nearInteger(q.frequency / fundamental, n, 0.12))
      continue;
    bool overtone = false;
    for (const auto& p : peaks) {
      // Only a lower peak more than 1.25 times as loud can explain this one as its overtone, and
      // it must have harmonic support itself.
      if (p.frequency >= q.frequency || p.amplitude <= 1.25 * q.amplitude)
        continue;
      const double m = std::round(q.frequency / p.frequency);
      if (m >= 2.0 && m <= 8.0 && nearInteger(q.frequency / p.frequency, m, 0.12) &&
          isHarmonicallySupported(p, peaks)) {
        overtone = true;
        break;
      }
    }
    if (overtone)
      continue;
    // Taken before the concentration test, so a loud but spread-out peak still raises the floor
    // for the tones that are kept.
    loudest = std::max(loudest, q.amplitude);
    if (q.concentration >= 0.7)
      tones.secondary.push_back({midiOf(q.frequency), q.amplitude * q.amplitude, slot, channel});
  }
  // In power terms 0.0036 is 0.06 squared, so a tone needs 6% of the loudest amplitude: with a
  // loudest of 10, at least 0.6.
  const double floor = 0.0036 * loudest * loudest;
  const auto kept = std::remove_if(tones.secondary.begin() + static_cast<std::ptrdiff_t>(firstSecondary),
                                   tones.secondary.end(), [&](const NarrowbandTone& t) { return t.power < floor; });
  tones.secondary.erase(kept, tones.secondary.end());
  double sum = tones.dominant.back().power;
  for (std::size_t i = firstSecondary; i < tones.secondary.size(); ++i)
    sum += tones.secondary[i].power;
  // Peaks two bins apart both count the bin between them, and some may lie below the band, so the
  // sum can pass the band power. Powers of 8 and 4 in a band of 9 are scaled by 0.75 to 6 and 3.
  if (sum > bandPower) {
    const double scale = bandPower / sum;
    tones.dominant.back().power *= scale;
    for (std::size_t i = firstSecondary; i < tones.secondary.size(); ++i)
      tones.secondary[i].power *= scale;
  }
}

} // namespace

std::vector<double> designDecimationFilter(std::uint32_t factor) {
  if (factor <= 1)
    return {1.0};
  // Eight output samples on either side: a factor of 4 gives 65 taps. The cutoff is 0.42 of the
  // new rate, which leaves room below its half for the filter to fall off.
  const int half = 8 * static_cast<int>(factor);
  const double cutoff = 0.42 / factor;
  std::vector<double> taps(static_cast<std::size_t>(2 * half + 1));
  double sum = 0.0;
  for (int i = -half; i <= half; ++i) {
    // The centre tap uses the limit of the sinc, as the formula would divide 0 by 0 there.
    const double sinc = i == 0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * i) / (std::numbers::pi * i);
    const double window =
        0.42 + 0.5 * std::cos(std::numbers::pi * i / half) + 0.08 * std::cos(2.0 * std::numbers::pi * i / half);
    taps[static_cast<std::size_t>(i + half)] = sinc * window;
    sum += sinc * window;
  }
  // Taps that add up to 1 leave a constant signal at its own level.
  for (auto& t : taps)
    t /= sum;
  return taps;
}

bool decimateChannel(const DecodedAudio& audio, DetectionRange window, unsigned channel, std::uint32_t factor,
                     const std::vector<double>& taps, std::vector<double>& out, const std::atomic<bool>* cancel) {
  const std::uint64_t length = window.endFrame - window.startFrame;
  // Rounds up, so a last partial step still yields a sample: 10 frames at a factor of 4 give
  // samples at 0, 4 and 8. The factor must be at least 1.
  const std::uint64_t count = (length + factor - 1) / factor;
  out.assign(count, 0.0);
  const float* data = audio.samples().data();
  const std::uint64_t channels = audio.channelCount();
  const auto half = static_cast<std::int64_t>(taps.size() / 2);
  const auto first = static_cast<std::int64_t>(window.startFrame);
  const auto last = static_cast<std::int64_t>(window.endFrame) - 1;
  const auto tapCount = static_cast<std::int64_t>(taps.size());
  for (std::uint64_t n = 0; n < count; ++n) {
    if (n % 256 == 0 && platform::isCancelled(cancel))
      return false;
    const std::int64_t base = first + static_cast<std::int64_t>(n * factor) - half;
    double sum = 0.0;
    // With all taps inside the window, the samples can be read by stride without a clamp. Near the
    // edges the first or last frame is repeated, so the result never depends on audio outside the
    // window.
    if (base >= first && base + tapCount - 1 <= last) {
      const float* x = data + static_cast<std::uint64_t>(base) * channels + channel;
      for (std::int64_t k = 0; k < tapCount; ++k)
        sum += taps[static_cast<std::size_t>(k)] * static_cast<double>(x[static_cast<std::uint64_t>(k) * channels]);
    } else {
      for (std::int64_t k = 0; k < tapCount; ++k) {
        const std::int64_t frame = std::clamp(base + k, first, last);
        sum += taps[static_cast<std::size_t>(k)] *
               static_cast<double>(data[static_cast<std::uint64_t>(frame) * channels + channel]);
      }
    }
    out[n] = sum;
  }
  return true;
}

void forwardFft(double* re, double* im, std::size_t size) {
  // A power of two has a single bit set, so clearing the lowest bit leaves 0. Zero would pass that
  // test and is refused separately.
  if (size == 0 || (size & (size - 1)) != 0)
    throw std::invalid_argument("The transform length must be a power of two");
  if (size == 1)
    return;
  if (size <= orlith::FftPlan::maxSize) {
    orlith::fftPlan().transform(re, im, size, false);
    return;
  }
  // Beyond the shared plan: one decimation-in-time step over its two halves,
  // each on the plan (or split again), with twiddles taken exactly.
  const std::size_t half = size / 2;
  // The halves need their own storage because the results overwrite re and im in place.
  std::vector<double> evenRe(half), evenIm(half), oddRe(half), oddIm(half);
  for (std::size_t k = 0; k < half; ++k) {
    evenRe[k] = re[2 * k];
    evenIm[k] = im[2 * k];
    oddRe[k] = re[2 * k + 1];
    oddIm[k] = im[2 * k + 1];
  }
  forwardFft(evenRe.data(), evenIm.data(), half);
  forwardFft(oddRe.data(), oddIm.data(), half);
  for (std::size_t k = 0; k < half; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
    const double wr = std::cos(angle), wi = std::sin(angle);
    const double tr = oddRe[k] * wr - oddIm[k] * wi;
    const double ti = oddRe[k] * wi + oddIm[k] * wr;
    // The twiddle for k + half is the negative of the one for k, so one product serves both
    // outputs.
    re[k] = evenRe[k] + tr;
    im[k] = evenIm[k] + ti;
    re[k + half] = evenRe[k] - tr;
    im[k + half] = evenIm[k] - ti;
  }
}

void forwardFft(std::vector<std::complex<double>>& data) {
  std::vector<double> re(data.size());
  std::vector<double> im(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    re[i] = data[i].real();
    im[i] = data[i].imag();
  }
  // An empty vector throws here, and data is untouched until the transform has returned.
  forwardFft(re.data(), im.data(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = {re[i], im[i]};
}

// Looks for a fundamental whose harmonics hold more than the given share of the power of all peaks
// above 6% of the reference amplitude. The first fit wins, so the order of the peaks matters:
// sorted by amplitude, the candidates are the eight strongest; sorted by frequency, the eight
// lowest.
std::optional<double> fitSingleSeries(const std::vector<SpectralPeak>& peaks, double referenceAmplitude, double share) {
  const double floor = 0.06 * referenceAmplitude;
  double total = 0.0;
  for (const auto& p : peaks)
    if (p.amplitude >= floor)
      total += p.amplitude * p.amplitude;
  const std::size_t candidates = std::min<std::size_t>(8, peaks.size());
  for (std::size_t i = 0; i < candidates; ++i) {
    if (peaks[i].amplitude < floor)
      continue;
    // Treats the peak as harmonic 1 to 4, which finds a missing fundamental. With equal peaks at
    // 440 and 660 Hz, 440 explains only half the power, but 440 / 2 = 220 fits both as harmonics 2
    // and 3.
    for (int d = 1; d <= 4; ++d) {
      const double f0 = peaks[i].frequency / d;
      if (f0 < 25.0)
        continue;
      double power = 0.0;
      for (const auto& p : peaks) {
        if (p.amplitude < floor)
          continue;
        const double ratio = p.frequency / f0;
        const double n = std::round(ratio);
        if (n >= 1.0 && nearInteger(ratio, n, 0.06))
          power += p.amplitude * p.amplitude;
      }
      // The strict comparison also refuses an empty or silent list, where both sides are 0.
      if (power > share * total)
        return f0;
    }
  }
  return std::nullopt;
}

// A peak has support if most of its local power lies in its three centre bins, or if a peak at 2
// to 6 times its frequency has over a tenth of its amplitude. The peak cannot support itself, as
// its own ratio is 1.
bool isHarmonicallySupported(const SpectralPeak& peak, const std::vector<SpectralPeak>& peaks) {
  if (peak.concentration >= 0.7)
    return true;
  for (const auto& p : peaks) {
    const double ratio = p.frequency / peak.frequency;
    const double n = std::round(ratio);
    if (n >= 2.0 && n <= 6.0 && p.amplitude > 0.1 * peak.amplitude && nearInteger(ratio, n, 0.06))
      return true;
  }
  return false;
}

double seriesPower(const std::vector<SpectralPeak>& peaks, double limit) {
  double power = 0.0;
  for (const auto& p : peaks)
    if (isHarmonicallySupported(p, peaks))
      power += p.amplitude * p.amplitude;
  // The cap keeps an observation's supported power from exceeding its total power.
  return std::min(power, limit);
}

// Returns false only on cancellation, when the outputs may already hold earlier frames. With a
// complete cache the samples are not read, so they may be empty, but the rate must match the run
// that filled it.
bool classifyHarmonicSeries(const std::vector<double>& samples, double rate, std::uint64_t firstSegment,
                            std::vector<PitchObservation>& observations, double floorHz, double& totalPower,
                            std::array<double, keyFrameSlots>& framePower, NarrowbandTones* tones,
                            std::uint64_t channel, const std::atomic<bool>* cancel, SpectrumCache* cache,
                            const KeyFrameTraceContext* trace) {
  KeyDetectionTrace* const record = trace != nullptr ? trace->trace : nullptr;
  // The frame's trace record, or a scratch one when there is no trace.
  KeyTraceFrame scratch;
  const auto traced = [&]() -> KeyTraceFrame& { return record != nullptr ? record->frames.back() : scratch; };
  std::size_t framePeaks = 0; // the first KeyTracePeak of the current frame
  const auto observe = [&](double frequency, const char* kind) -> KeyTraceObservation& {
    KeyTraceObservation o;
    o.pass = trace->pass;
    o.slot = record->frames.back().slot;
    o.channel = channel;
    // Searches only this frame's peaks for an exact frequency match. A fundamental derived as a
    // fraction of a peak usually has none, and peakIndex then keeps its initial value.
    for (std::size_t i = framePeaks; i < record->peaks.size(); ++i)
      if (record->peaks[i].frequency == frequency) {
        o.peakIndex = i;
        break;
      }
    o.frequency = frequency;
    o.midi = midiOf(frequency);
    o.octave = static_cast<std::int32_t>(std::floor(std::round(o.midi) / 12.0)) - 1;
    o.kind = kind;
    record->observations.push_back(o);
    return record->observations.back();
  };
  // Called once after each new observation when tracing, so that the index list stays in step with
  // the observations.
  const auto belongs = [&] {
    if (trace->observationIndices != nullptr)
      trace->observationIndices->push_back(record->observations.size() - 1);
  };
  const auto seriesObservation = [&](double f0) {
    if (record == nullptr)
      return;
    auto& o = observe(f0, "single_series");
    o.weightLabel = "series_power";
    o.power = observations.back().power;
    o.supportedPower = observations.back().supportedPower;
    belongs();
  };
  const bool cached = cache != nullptr && cache->complete;
  const std::uint64_t sampleCount = cached ? cache->sampleCount : samples.size();
  // One frame for 4096 samples, two for 5120. The length test comes first because the unsigned
  // subtraction would wrap for short input.
  const std::uint64_t frameCount = sampleCount < frameSize ? 0 : sampleCount / hop - 3;
  if (cache != nullptr && !cached) {
    cache->sampleCount = sampleCount;
    // Silent frames are skipped before they are stored, so they keep this blank entry.
    cache->frames.assign(frameCount, SpectrumCache::Frame{});
  }
  // The constants are a frequency times 4096: 60 Hz here, 3500 Hz for topBin and 160 Hz for
  // cacheBin. At a rate of 12000 they give bins 20, 1194 and 54. The limits of 2 and 2047 keep
  // both neighbours of a peak bin inside the spectrum.
  const std::size_t bin60 = binOf(245760.0 / rate, 2, 0, false);
  const std::size_t floorBin = binOf(floorHz * 4096.0 / rate, 2, 0, false);
  const std::size_t topBin = binOf(14336000.0 / rate, 0, 2047, true);
  const std::size_t cacheBin = binOf(655360.0 / rate, 2, 0, false);
  const bool viewPass = floorBin != bin60;
  // Uses the frequency of the truncated bin, not floorHz itself: 160 Hz at a rate of 12000 becomes
  // bin 54, or 158.2 Hz.
  const double floorFrequency = static_cast<double>(floorBin) * rate / 4096.0;

  std::vector<double> window;
  std::vector<double> re;
  std::vector<double> im;
  std::vector<double> power;
  if (!cached) {
    window.resize(frameSize);
    for (std::size_t i = 0; i < frameSize; ++i)
      window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 4095.0);
    re.resize(frameSize);
    im.resize(frameSize);
    power.resize(bins);
  }
  std::vector<SpectralPeak> peaks;
  peaks.reserve(2048);
  std::vector<SpectralPeak> overtoneReferences;
  overtoneReferences.reserve(60);

  for (std::uint64_t m = 0; m < frameCount; ++m) {
    if (platform::isCancelled(cancel))
      return false;
    const std::uint64_t start = m * hop;
    // The slot indexes framePower directly, so firstSegment and the sample count must keep it
    // below keyFrameSlots.
    const std::uint64_t slot = start / hop + keySegmentFrames * firstSegment;
    if (record != nullptr) {
      KeyTraceFrame frame;
      frame.pass = trace->pass;
      frame.slot = slot;
      frame.window = trace->window;
      frame.channel = channel;
      frame.startSeconds = static_cast<double>(start) / rate + trace->windowStartSeconds;
      frame.endSeconds =
          std::min(static_cast<double>(start + frameSize) / rate + trace->windowStartSeconds, trace->windowEndSeconds);
      record->frames.push_back(std::move(frame));
    }
    double band = 0.0;
    peaks.clear();
    if (cached) {
      const auto& frame = cache->frames[m];
      band = frame.bandPower;
      peaks.assign(frame.peaks.begin(), frame.peaks.begin() + frame.peakCount);
    } else {
      const double* x = samples.data() + start;
      double mean = 0.0;
      for (std::size_t i = 0; i < frameSize; ++i)
        mean += x[i];
      mean /= static_cast<double>(frameSize);
      double squares = 0.0;
      for (std::size_t i = 0; i < frameSize; ++i) {
        // Without the mean, a constant offset counts as silence and does not leak into the lowest
        // bins through the window.
        const double c = x[i] - mean;
        squares += c * c;
        re[i] = c * window[i];
        im[i] = 0.0;
      }
      traced().meanSquare = squares / static_cast<double>(frameSize);
      if (squares / static_cast<double>(frameSize) < 1e-14)
        continue;
      forwardFft(re.data(), im.data(), frameSize);
      for (std::size_t k = 0; k < bins; ++k)
        power[k] = re[k] * re[k] + im[k] * im[k];
      for (std::size_t k = floorBin; k <= topBin; ++k)
        band += power[k];
      // Starts at 60 Hz even when the band starts higher, because a view pass needs the low peaks
      // to find fundamentals and overtones.
      for (std::size_t k = bin60; k <= topBin; ++k) {
        if (!(power[k - 1] < power[k] && power[k + 1] < power[k]))
          continue;
        const double a = std::log(std::max(power[k - 1], 1e-100));
        const double b = std::log(std::max(power[k], 1e-100));
        const double c = std::log(std::max(power[k + 1], 1e-100));
        const double d = a - 2.0 * b + c;
        // Places the peak on a parabola through three log powers. Logs of 1, 3 and 2 give d = -3
        // and an offset of 0.17 bin towards the stronger right neighbour. A nearly flat top keeps
        // the bin centre.
        const double offset = d < -1e-12 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
        const double three = power[k - 1] + power[k] + power[k + 1];
        double nine = 0.0;
        for (std::size_t j = k >= 4 ? k - 4 : 0; j <= std::min<std::size_t>(k + 4, bins - 1); ++j)
          nine += power[j];
        // The last value, concentration, is the share of up to nine bins held by the middle three:
        // close to 1 for a steady sine, lower for noise.
        peaks.push_back({(static_cast<double>(k) + offset) * rate / 4096.0, std::sqrt(three), three / nine});
      }
      sortByAmplitude(peaks);
      if (cache != nullptr) {
        auto& frame = cache->frames[m];
        // The stored band power starts at 160 Hz, whatever floor this run uses, so it suits a
        // reading run with that floor.
        double cachedBand = 0.0;
        for (std::size_t k = cacheBin; k <= topBin; ++k)
          cachedBand += power[k];
        frame.bandPower = cachedBand;
        frame.peakCount = static_cast<std::uint32_t>(std::min<std::size_t>(60, peaks.size()));
        std::copy_n(peaks.begin(), frame.peakCount, frame.peaks.begin());
      }
    }
    // Each label is set before the test it describes, so a frame that stops early keeps the reason
    // for it.
    traced().label = "no_power";
    traced().hasBandPower = true;
    traced().bandPower = band;
    if (!(band > 0.0))
      continue;
    // Counted before the later tests, so frames that yield no observation still add to the totals.
    totalPower += band;
    framePower[slot] += band;
    traced().label = "no_peaks";
    framePeaks = record != nullptr ? record->peaks.size() : 0;
    if (record != nullptr)
      for (std::size_t i = 0; i < peaks.size(); ++i) {
        const auto& p = peaks[i];
        const double midi = midiOf(p.frequency);
        record->peaks.push_back({trace->pass, slot, channel, p.frequency, midi, p.amplitude, p.concentration,
                                 static_cast<std::int32_t>(std::floor(std::round(midi) / 12.0)) - 1, i < 60,
                                 p.frequency >= floorFrequency});
      }
    if (peaks.size() > 60)
      peaks.resize(60);
    if (peaks.empty())
      continue;
    // Must run before the view pass sorts by frequency, as it expects the strongest peak first.
    if (tones != nullptr)
      collectNarrowbandTones(peaks, band, slot, channel, *tones);
    const std::uint64_t segment =
        static_cast<std::uint64_t>(std::trunc(static_cast<double>(start) / (6.0 * rate))) + firstSegment;

    overtoneReferences.clear();
    if (viewPass) {
      // Saved before the sort, after which the front is the lowest peak.
      const double strongest = peaks.front().amplitude;
      sortByFrequency(peaks);
      if (const auto f0 = fitSingleSeries(peaks, strongest, 0.95)) {
        observations.push_back({midiOf(*f0), band, segment, slot, seriesPower(peaks, band)});
        seriesObservation(*f0);
        traced().label = "single_series_full_band";
        traced().hasFundamental = true;
        traced().fundamental = *f0;
        continue;
      }
      if (fitSingleSeries(peaks, strongest, 0.8))
        overtoneReferences = peaks;
      std::erase_if(peaks, [&](const SpectralPeak& p) { return p.frequency < floorFrequency; });
      traced().label = "empty_view_band";
      if (peaks.empty())
        continue;
      sortByAmplitude(peaks);
    }
    const double strongest = peaks.front().amplitude;
    double peakPower = 0.0;
    for (const auto& p : peaks)
      peakPower += p.amplitude * p.amplitude;
    traced().label = "low_narrowband";
    traced().hasPeakShare = true;
    traced().peakShare = peakPower / band;
    // Where peaks hold under 55% of the band power the frame is mostly noise or spread-out sound
    // and gives no pitch.
    if (peakPower / band < 0.55)
      continue;
    sortByFrequency(peaks);
    if (const auto f0 = fitSingleSeries(peaks, strongest, 0.95)) {
      observations.push_back({midiOf(*f0), band, segment, slot, seriesPower(peaks, band)});
      seriesObservation(*f0);
      traced().label = "single_series";
      traced().hasFundamental = true;
      traced().fundamental = *f0;
      continue;
    }
    traced().label = "candidates";
    // Either list is in ascending frequency here, so the first match in the loop below is the
    // lowest tone that explains the peak.
    const auto& references = overtoneReferences.empty() ? peaks : overtoneReferences;
    const std::size_t firstObservation = observations.size();
    const std::size_t firstRecord = record != nullptr ? record->observations.size() : 0;
    double relativeSum = 0.0;
    for (const auto& p : peaks) {
      // Valid only until the next record is appended, so each peak fetches its own pointer.
      KeyTraceObservation* o = record != nullptr ? &observe(p.frequency, "peak") : nullptr;
      if (o != nullptr) {
        o->relativeAmplitude = p.amplitude / strongest;
        o->aboveFloor = p.amplitude >= 0.06 * strongest;
      }
      if (p.amplitude < 0.06 * strongest)
        continue;
      double q = p.amplitude / strongest;
      double factor = 1.0;
      for (const auto& r : references) {
        if (r.frequency >= p.frequency)
          continue;
        const double ratio = p.frequency / r.frequency;
        const double n = std::round(ratio);
        if (n >= 2.0 && n <= 8.0 && nearInteger(ratio, n, 0.12) && r.amplitude > 1.25 * p.amplitude) {
          // Cuts the amplitude to a twentieth and so the power to 1/400: a relative amplitude of
          // 0.5 weighs 0.000625 instead of 0.25. The break stops a second reference from cutting
          // it again.
          q *= 0.05;
          factor = 0.05;
          if (o != nullptr) {
            o->overtoneOf = r.frequency;
            o->harmonicNumber = n;
          }
          break;
        }
      }
      const double w = q * q;
      relativeSum += w;
      const bool supported = isHarmonicallySupported(p, peaks);
      observations.push_back({midiOf(p.frequency), w, segment, slot, supported ? w : 0.0});
      if (o == nullptr)
        continue;
      o->weightFactor = factor;
      o->relativePower = w;
      o->weightLabel = !supported ? "unsupported" : p.concentration >= 0.7 ? "concentration" : "harmonic";
      if (supported && p.concentration < 0.7)
        for (const auto& h : peaks) {
          const double ratio = h.frequency / p.frequency;
          const double n = std::round(ratio);
          if (n >= 2.0 && n <= 6.0 && h.amplitude > 0.1 * p.amplitude && nearInteger(ratio, n, 0.06)) {
            o->supportingHarmonic = h.frequency;
            break;
          }
        }
      belongs();
    }
    // Shares the band power out by weight: weights of 1 and 0.25 in a band of 10 give a scale of 8
    // and powers of 8 and 2.
    const double scale = relativeSum > 0.0 ? band / relativeSum : 1.0;
    if (relativeSum > 0.0)
      for (std::size_t i = firstObservation; i < observations.size(); ++i) {
        observations[i].power *= scale;
        observations[i].supportedPower *= scale;
      }
    if (record != nullptr) {
      std::size_t next = firstObservation;
      for (std::size_t i = firstRecord; i < record->observations.size(); ++i) {
        auto& o = record->observations[i];
        // Peaks under the 6% floor were recorded without an observation, so next must not advance
        // for them.
        if (!o.relativePower)
          continue;
        o.scale = scale;
        o.power = observations[next].power;
        o.supportedPower = observations[next].supportedPower;
        ++next;
      }
    }
  }
  // Set only after the last frame, so a cancelled run leaves the cache incomplete and the next one
  // fills it afresh.
  if (cache != nullptr)
    cache->complete = true;
  return true;
}

} // namespace sorvane::engine
