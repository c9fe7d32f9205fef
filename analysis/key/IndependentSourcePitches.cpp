/*
 * Decides whether audio windows hold a single sustained harmonic tone. Samples are read through a
 * decimating filter at 12 kHz or less, and a dominant series is fitted to the peaks of overlapping
 * 4096-sample frames. Frames with a series become records tagged with their pass, one pass per
 * window and channel, and the later statistics run over those records. A tone that meets them
 * hands its median fundamental to a second scan with 1024-sample frames, which can still overturn
 * the verdict. Cancellation shows up as completed = false, so read that flag first.
 */
#include "analysis/key/IndependentSourcePitches.h"

#include "analysis/key/SpectralPitchObservations.h"
#include "decoding/memory/AudioProcessingMemory.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sorvane::engine::key_detail {
namespace {

// Relative errors, 2^(6/1200) - 1 and 2^(12/1200) - 1. Times a frequency they give a tolerance in
// Hz: 6 cents at 1000 Hz is about 3.47 Hz.
constexpr double sixCents = 0.003471748509502787;
constexpr double twelveCents = 0.006955550056718884;

double nearest(double x) {
  return std::round(x);
}

// Decimated samples of one window and channel, computed on demand (the
// reading of decimateChannel, one sample at a time).
class DecimatedReader {
public:
  // The count rounds up: 10 frames at factor 4 give (10 + 3) / 4 = 3 samples. Samples are held by
  // pointer and taps by reference, so both must outlive the reader.
  DecimatedReader(const DecodedAudio& audio, DetectionRange window, unsigned channel, std::uint32_t factor,
                  const std::vector<double>& taps)
      : data_(audio.samples().data()), channels_(audio.channelCount()), channel_(channel), factor_(factor), taps_(taps),
        first_(static_cast<std::int64_t>(window.startFrame)), last_(static_cast<std::int64_t>(window.endFrame) - 1),
        half_(static_cast<std::int64_t>(taps.size() / 2)),
        count_((window.endFrame - window.startFrame + factor - 1) / factor) {}

  std::uint64_t count() const noexcept { return count_; }

  double at(std::uint64_t n) const noexcept {
    const std::int64_t base = first_ + static_cast<std::int64_t>(n * factor_) - half_;
    double sum = 0.0;
    const auto tapCount = static_cast<std::int64_t>(taps_.size());
    for (std::int64_t k = 0; k < tapCount; ++k) {
      // Taps reaching past the window repeat its edge frame, so audio outside it never enters a
      // sample. An empty window has no valid clamp range, but its count() is 0 and the callers'
      // loops then read nothing.
      const std::int64_t frame = std::clamp(base + k, first_, last_);
      sum += taps_[static_cast<std::size_t>(k)] *
             static_cast<double>(data_[static_cast<std::uint64_t>(frame) * channels_ + channel_]);
    }
    return sum;
  }

private:
  const float* data_;
  std::uint64_t channels_;
  unsigned channel_;
  std::uint64_t factor_;
  const std::vector<double>& taps_;
  std::int64_t first_;
  std::int64_t last_;
  std::int64_t half_;
  std::uint64_t count_;
};

// What a frame leaves for the later statistics. pitch is 12 * log2(Hz), so differences are
// semitones; harmonicMagnitudes is indexed by harmonic number, with slot 0 unused and 0.0 meaning
// no match.
struct SourcePitchFrame {
  double pitch = 0.0;
  double seriesEnergy = 0.0;
  std::uint64_t pass = 0;
  std::array<double, 49> harmonicMagnitudes{};
};

// The tolerance is three FFT bins plus 6 cents, so peaks right beside a partial are attributed to
// it. For f0 = 200, rate 12000 and 4096 points, the fifth harmonic accepts 1000 Hz within 8.79 +
// 3.47 = 12.26 Hz.
bool isHarmonicOf(double frequency, double f0, double rate, std::size_t fftSize) {
  const double h = nearest(frequency / f0);
  return h >= 1.0 && h <= 48.0 &&
         std::abs(frequency - h * f0) <= 3.0 * rate / static_cast<double>(fftSize) + sixCents * h * f0;
}

double binPower(const std::vector<double>& power, std::int64_t from, std::int64_t to) {
  double sum = 0.0;
  for (std::int64_t b = from; b <= to; ++b)
    if (b >= 0 && b < static_cast<std::int64_t>(power.size()))
      sum += power[static_cast<std::size_t>(b)];
  return sum;
}

// Smallest factor that brings the rate to 12000 Hz or below: 44100 gives 56099 / 12000 = 4, hence
// 11025 Hz.
std::uint32_t factorFor(std::uint32_t rate) {
  return (rate + 11999) / 12000;
}

} // namespace

// Tries the first eight peaks divided by 1 to 16 as fundamentals. Peaks must come strongest first,
// because the magnitude floor is taken from the front one. peakEnergy is filled even when no
// series is accepted, which lets the caller tell silence from peaks that fit nothing.
SeriesFit fitDominantSeries(const std::vector<AnalyzedPeak>& peaks) {
  SeriesFit fit;
  if (peaks.empty())
    return fit;
  const double a = 0.06 * peaks.front().magnitude;
  for (const auto& p : peaks)
    if (p.magnitude >= a)
      fit.peakEnergy += p.magnitude * p.magnitude;
  const std::size_t candidates = std::min<std::size_t>(8, peaks.size());
  for (std::size_t i = 0; i < candidates; ++i)
    for (int j = 1; j <= 16; ++j) {
      double f = peaks[i].frequency / j;
      if (f < 25.0 || f > 1800.0)
        continue;
      // Two rounds move f to the energy-weighted mean of frequency / harmonic number within a
      // loose 12 cents. Otherwise the error of the one starting peak would carry over to all
      // harmonics and cost matches in the 6-cent test below.
      for (int refine = 0; refine < 2; ++refine) {
        double weights = 0.0;
        double weighted = 0.0;
        for (const auto& p : peaks) {
          if (p.magnitude < a)
            continue;
          const double c = nearest(p.frequency / f);
          if (c < 1.0 || c > 48.0 || std::abs(p.frequency - c * f) > twelveCents * c * f)
            continue;
          const double w = p.magnitude * p.magnitude;
          weights += w;
          weighted += w * p.frequency / c;
        }
        if (weights > 0.0)
          f = weighted / weights;
      }
      std::array<bool, 49> marked{};
      double energy = 0.0;
      for (const auto& p : peaks) {
        if (p.magnitude < a)
          continue;
        const double c = nearest(p.frequency / f);
        if (c < 1.0 || c > 48.0 || std::abs(p.frequency - c * f) > sixCents * c * f)
          continue;
        marked[static_cast<std::size_t>(c)] = true;
        energy += p.magnitude * p.magnitude;
      }
      std::uint64_t run = 0;
      std::uint64_t longest = 0;
      for (std::size_t c = 1; c <= 48; ++c) {
        run = marked[c] ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      // The run rule turns away subharmonics, the energy rule multiples. With equal partials at
      // 200, 400 up to 1200 Hz, 100 Hz matches all energy but marks just even numbers, a run of 1;
      // 400 Hz holds half the energy; 200 Hz has a run of 6 and is accepted.
      if (longest > 5 && energy >= 0.95 * fit.peakEnergy && f > fit.fundamentalHz) {
        fit.fundamentalHz = f;
        fit.seriesEnergy = energy;
        fit.longestRun = longest;
      }
    }
  return fit;
}

// Leaves at the first contradiction with completed = true and a default check, so its measures
// read zero. When just the final conditions fail, the measures stay filled and singleSource stays
// false.
IndependentSourceResult checkIndependentSourcePitches(const DecodedAudio& audio,
                                                      const std::vector<DetectionRange>& windows,
                                                      const std::atomic<bool>* cancel, ChannelLayout layout) {
  const auto notCompleted = IndependentSourceResult{{}, false};
  if (platform::isCancelled(cancel))
    return notCompleted;
  AudioProcessingMemory::Scoped reservation(1048576, "Checking independent source pitches");
  // An early exit without a single source, or not completed when cancelled.
  const auto noSource = [&] {
    return platform::isCancelled(cancel) ? notCompleted : IndependentSourceResult{{}, true};
  };

  const std::uint32_t factor = factorFor(audio.sampleRate());
  const double rate = static_cast<double>(audio.sampleRate()) / factor;
  const auto taps = designDecimationFilter(factor);
  std::vector<SourcePitchFrame> records;
  records.reserve(852);
  std::vector<double> passPeak;
  std::vector<double> passSeries;
  double totalPeak = 0.0;
  double totalSeries = 0.0;
  SpectralAnalyzer analyzer;
  std::vector<double> frame(4096);
  std::uint64_t pass = 0;
  // pass indexes passPeak, passSeries and later perPass, so it must advance in step with the two
  // push_back calls.
  for (const auto& window : windows)
    for (unsigned c = layout.firstChannel; c < layout.firstChannel + layout.analysedChannels; ++c, ++pass) {
      passPeak.push_back(0.0);
      passSeries.push_back(0.0);
      const DecimatedReader reader(audio, window, c, factor, taps);
      std::vector<double> previousUnexplained;
      std::vector<double> unexplained;
      for (std::uint64_t start = 0; start + 4096 <= reader.count(); start += 1024) {
        // Frames overlap by three quarters: 3072 samples move down and 1024 are filtered anew. The
        // first frame of a pass refills the whole buffer, which keeps the previous pass's samples
        // out.
        const std::uint64_t keep = start == 0 ? 0 : 3072;
        if (keep > 0)
          std::copy(frame.begin() + 1024, frame.end(), frame.begin());
        for (std::uint64_t i = keep; i < 4096; ++i) {
          if (i % 256 == 0 && platform::isCancelled(cancel))
            return notCompleted;
          frame[i] = reader.at(start + i);
        }
        if (platform::isCancelled(cancel))
          return notCompleted;
        analyzeSpectralPeaks(analyzer, frame.data(), rate, 0);
        const auto& peaks = analyzer.peaks();
        const SeriesFit fit = fitDominantSeries(peaks);
        totalPeak += fit.peakEnergy;
        passPeak.back() += fit.peakEnergy;
        // Peaks that fit no series end the check, while a frame without peak energy is skipped as
        // silence. Skipping leaves previousUnexplained alone, so the next frame with a series is
        // compared across the gap.
        if (fit.fundamentalHz == 0.0) {
          if (fit.peakEnergy > 0.0)
            return noSource();
          continue;
        }
        totalSeries += fit.seriesEnergy;
        passSeries.back() += fit.seriesEnergy;
        const double f0 = fit.fundamentalHz;
        const double strongest = peaks.front().magnitude;
        unexplained.clear();
        for (const auto& q : peaks) {
          if (q.magnitude < 0.06 * strongest || isHarmonicOf(q.frequency, f0, rate, 4096))
            continue;
          const auto b = static_cast<std::int64_t>(nearest(q.frequency * 4096.0 / rate));
          const auto& power = analyzer.power();
          // A peak is tonal when its three central bins hold at least 70 % of the nine around it,
          // which tells a narrow line from broad noise. It must recur within 0.06 semitone in the
          // next compared frame to count as a second pitch.
          if (binPower(power, b - 1, b + 1) >= 0.7 * binPower(power, b - 4, b + 4)) {
            const double p = 12.0 * std::log2(q.frequency);
            for (const double earlier : previousUnexplained)
              if (std::abs(earlier - p) < 0.06)
                return noSource();
            unexplained.push_back(p);
          }
          // A foreign peak with an overtone of its own needs no second frame. With f0 = 200 Hz,
          // peaks at 330 and 660 Hz are enough: the ratio is 2 and neither lies near a multiple of
          // 200.
          for (const auto& s : peaks) {
            if (s.magnitude < 0.01 * strongest)
              continue;
            const double m = nearest(s.frequency / q.frequency);
            if (m < 2.0 || m > 6.0 || isHarmonicOf(s.frequency, f0, rate, 4096))
              continue;
            if (std::abs(s.frequency - m * q.frequency) < sixCents * m * q.frequency)
              return noSource();
          }
        }
        previousUnexplained.swap(unexplained);
        SourcePitchFrame record;
        record.pitch = 12.0 * std::log2(f0);
        record.seriesEnergy = fit.seriesEnergy;
        record.pass = pass;
        for (const auto& g : peaks) {
          const double h = nearest(g.frequency / f0);
          if (h >= 1.0 && h <= 48.0 && std::abs(g.frequency - h * f0) <= sixCents * h * f0) {
            auto& slot = record.harmonicMagnitudes[static_cast<std::size_t>(h)];
            slot = std::max(slot, g.magnitude);
          }
        }
        records.push_back(record);
      }
    }
  if (platform::isCancelled(cancel))
    return notCompleted;
  IndependentSourceResult result{{}, true};
  // Also reached when the windows are too short for a frame. Past this point at least one record
  // exists, which sorted.back() and the divisions by the totals rely on.
  if (!(totalPeak > 0.0) || !(totalSeries > 0.0)) {
    result.check.frames = records.size();
    return result;
  }
  std::vector<SourcePitchFrame> sorted = records;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SourcePitchFrame& a, const SourcePitchFrame& b) { return a.pitch < b.pitch; });
  // Energy-weighted median: the pitch at which the energy summed from low to high reaches half the
  // total, so many faint frames cannot outvote a few loud ones.
  double running = 0.0;
  double median = sorted.back().pitch;
  for (const auto& r : sorted) {
    running += r.seriesEnergy;
    if (running >= 0.5 * totalSeries) {
      median = r.pitch;
      break;
    }
  }
  double centre = 0.0;
  for (const auto& r : records) {
    if (std::abs(r.pitch - median) > 0.5)
      return noSource();
    centre += r.seriesEnergy;
  }
  auto& check = result.check;
  check.seriesShare = totalSeries / totalPeak;
  check.centreShare = centre / totalSeries;
  check.fundamentalHz = std::pow(2.0, median / 12.0);
  check.frames = records.size();
  const double n = static_cast<double>(records.size());

  std::array<double, 49> mean{};
  std::array<std::uint64_t, 49> present{};
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % 256 == 0 && platform::isCancelled(cancel))
      return notCompleted;
    // Dividing by this level removes the frame's loudness, so loud and soft frames weigh alike in
    // the means.
    const double level = std::sqrt(records[i].seriesEnergy);
    for (std::size_t h = 1; h <= 48; ++h)
      if (records[i].harmonicMagnitudes[h] != 0.0) {
        mean[h] += records[i].harmonicMagnitudes[h] / level;
        ++present[h];
      }
  }
  // A harmonic found in under 90 % of the records is zeroed: of 20 records, 17 is too few, while
  // 18 gives a mean over those 18.
  for (std::size_t h = 1; h <= 48; ++h)
    mean[h] =
        static_cast<double>(present[h]) < 0.9 * n || present[h] == 0 ? 0.0 : mean[h] / static_cast<double>(present[h]);
  const double largest = *std::max_element(mean.begin(), mean.end());
  check.decaying = true;
  double reference = largest;
  // Harmonics below 6 % of the largest are passed over, and the reference is the last one counted.
  // After means 0.8 and 0.5, a following 0.6 is within 1.25 * 0.5 = 0.625, but 0.7 clears
  // decaying.
  for (std::size_t h = 0; h <= 48; ++h)
    if (mean[h] >= 0.06 * largest) {
      if (mean[h] > 1.25 * reference)
        check.decaying = false;
      reference = mean[h];
    }

  std::uint64_t run = 0;
  for (std::size_t h = 1; h <= 48; ++h) {
    if (platform::isCancelled(cancel))
      return notCompleted;
    struct Sums {
      double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    };
    std::vector<Sums> perPass(pass);
    for (const auto& r : records) {
      const double m = r.harmonicMagnitudes[h];
      if (!(m > 0.0))
        continue;
      const double x = std::log(m);
      const double y = 0.5 * std::log(r.seriesEnergy);
      auto& s = perPass[r.pass];
      s.n += 1;
      s.x += x;
      s.y += y;
      s.xx += x * x;
      s.yy += y * y;
      s.xy += x * y;
    }
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    double total = 0.0;
    // Subtracting each pass's own mean leaves the movement inside a pass. Otherwise a level
    // difference between channels would look like partials moving together.
    for (const auto& s : perPass) {
      if (!(s.n > 0))
        continue;
      sxx += s.xx - s.x * s.x / s.n;
      syy += s.yy - s.y * s.y / s.n;
      sxy += s.xy - s.x * s.y / s.n;
      total += s.n;
    }
    // Asks for a correlation of at least 0.95 between a harmonic's log magnitude and the series'
    // log level. The variance floors, about 1 % deviation in level, keep rounding noise from
    // deciding it, and mean that a perfectly steady harmonic does not track.
    const bool tracks =
        total >= 0.9 * n && sxx > 1e-4 * total && syy > 1e-4 * total && sxy >= 0.95 * std::sqrt(sxx * syy);
    run = tracks ? run + 1 : 0;
    check.trackingRun = std::max(check.trackingRun, run);
  }

  // Totals could hide a quiet channel behind a loud one, so the shares are tested again per pass.
  // A silent pass goes through, as 0 is not below 0.98 * 0.
  for (std::uint64_t p = 0; p < pass; ++p) {
    if (passPeak[p] > 0.0 && passSeries[p] < 0.95 * passPeak[p])
      return noSource();
    double near = 0.0;
    for (const auto& r : records)
      if (r.pass == p && std::abs(r.pitch - median) <= 0.5)
        near += r.seriesEnergy;
    if (near < 0.98 * passSeries[p])
      return noSource();
  }

  // The fine search filters and transforms the windows again, so it runs last and just for tones
  // that met the other conditions. singleSource can become true only here.
  if (records.size() >= 3 && check.seriesShare >= 0.95 && check.centreShare >= 0.98 && check.trackingRun >= 6 &&
      check.decaying) {
    const auto search = findIndependentPitch(audio, windows, check.fundamentalHz, cancel, layout);
    if (!search.completed)
      return notCompleted;
    check.singleSource = !search.found;
  }
  if (platform::isCancelled(cancel))
    return notCompleted;
  return result;
}

// Looks for a pitch outside the series of f0, which must be positive, in two successive frames.
// Short frames catch notes that the 4096-sample analysis smears, at the price of bins four times
// as wide. Passes under 1024 samples are skipped, so {false, true} can also mean nothing was long
// enough to examine.
IndependentPitchSearch findIndependentPitch(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                            double f0, const std::atomic<bool>* cancel, ChannelLayout layout) {
  const std::uint32_t factor = factorFor(audio.sampleRate());
  const double rate = static_cast<double>(audio.sampleRate()) / factor;
  const auto taps = designDecimationFilter(factor);
  std::vector<double> frame(1024);
  std::vector<double> re(1024);
  std::vector<double> im(1024);
  std::vector<double> power(513);
  std::vector<double> hann(1024);
  for (std::size_t k = 0; k < 1024; ++k)
    hann[k] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / 1023.0);
  // Bin m lies at m * rate / 1024 Hz, so the range is 60 to 3500 Hz, bins 5 to 298 at 12000 Hz.
  // The limits 2 and 511 keep both neighbours of a bin inside the spectrum and off bin 0.
  const auto low = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::floor(61440.0 / rate)));
  const auto high = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(3584000.0 / rate)), 511);
  std::vector<AnalyzedPeak> peaks;
  for (const auto& window : windows)
    for (unsigned c = layout.firstChannel; c < layout.firstChannel + layout.analysedChannels; ++c) {
      const DecimatedReader reader(audio, window, c, factor, taps);
      if (reader.count() < 1024)
        continue;
      std::vector<double> previous;
      std::vector<double> current;
      for (std::uint64_t start = 0; start + 1024 <= reader.count(); start += 256) {
        if (platform::isCancelled(cancel))
          return {false, false};
        const std::uint64_t keep = start == 0 ? 0 : 768;
        if (keep > 0)
          std::copy(frame.begin() + 256, frame.end(), frame.begin());
        for (std::uint64_t i = keep; i < 1024; ++i)
          frame[i] = reader.at(start + i);
        double mean = 0.0;
        for (const double v : frame)
          mean += v;
        mean /= 1024.0;
        for (std::size_t k = 0; k < 1024; ++k) {
          re[k] = (frame[k] - mean) * hann[k];
          im[k] = 0.0;
        }
        forwardFft(re.data(), im.data(), 1024);
        for (std::size_t k = 0; k <= 512; ++k)
          power[k] = re[k] * re[k] + im[k] * im[k];
        peaks.clear();
        for (std::int64_t m = low; m <= high; ++m) {
          const auto i = static_cast<std::size_t>(m);
          if (!(power[i] > power[i - 1] && power[i] > power[i + 1]))
            continue;
          // A parabola through three log powers places the peak between bins. For a = 1, cc = 3, b
          // = 2 the curvature is -3 and the offset 0.5 * (1 - 2) / -3 = 0.17 bin, towards the
          // stronger neighbour. The 1e-100 floor keeps the logarithms finite.
          const double a = std::log(std::max(power[i - 1], 1e-100));
          const double cc = std::log(std::max(power[i], 1e-100));
          const double b = std::log(std::max(power[i + 1], 1e-100));
          const double curvature = a - 2.0 * cc + b;
          const double offset = curvature < -1e-12 ? std::clamp(0.5 * (a - b) / curvature, -0.5, 0.5) : 0.0;
          peaks.push_back({(static_cast<double>(m) + offset) * rate / 1024.0,
                           std::sqrt(power[i - 1] + power[i] + power[i + 1]), 0.0});
        }
        std::stable_sort(peaks.begin(), peaks.end(),
                         [](const AnalyzedPeak& x, const AnalyzedPeak& y) { return x.magnitude > y.magnitude; });
        if (peaks.size() > 60)
          peaks.resize(60);
        // Clearing previous keeps a pitch from matching across a frame without peaks.
        if (peaks.empty()) {
          previous.clear();
          continue;
        }
        const double floor = 0.06 * peaks.front().magnitude;
        const auto energyFor = [&](double g) {
          double e = 0.0;
          for (const auto& p : peaks) {
            const double h = nearest(p.frequency / g);
            if (p.magnitude >= floor && h >= 1.0 && h <= 48.0 && std::abs(p.frequency - h * g) <= sixCents * h * g)
              e += p.magnitude * p.magnitude;
          }
          return e;
        };
        // Lets the fundamental follow the frame within half a semitone. Against a fixed f0 of 200
        // Hz, a frame that much sharp shifts its 2000 Hz partial by 59 Hz, past the tolerance of
        // about 42 Hz at rate 12000, and the tone's own partial would pass for a stranger.
        double g = f0;
        double best = energyFor(f0);
        for (std::size_t i = 0; i < std::min<std::size_t>(8, peaks.size()); ++i) {
          const double k = nearest(peaks[i].frequency / f0);
          if (k < 1.0 || k > 48.0)
            continue;
          const double candidate = peaks[i].frequency / k;
          if (std::abs(12.0 * std::log2(candidate / f0)) > 0.5)
            continue;
          const double e = energyFor(candidate);
          if (e > best) {
            best = e;
            g = candidate;
          }
        }
        current.clear();
        for (const auto& p : peaks) {
          if (p.magnitude < floor)
            continue;
          const double h = nearest(p.frequency / g);
          if (h >= 1.0 && h <= 48.0 && std::abs(p.frequency - h * g) < 3.0 * rate / 1024.0 + sixCents * h * g)
            continue;
          const auto b = static_cast<std::int64_t>(nearest(p.frequency * 1024.0 / rate));
          if (binPower(power, b - 1, b + 1) < 0.7 * binPower(power, b - 4, b + 4))
            continue;
          const double pitch = 12.0 * std::log2(p.frequency);
          // Allows 0.12 semitone, twice the long frames' tolerance, because wider bins place a
          // peak less precisely.
          for (const double earlier : previous)
            if (std::abs(earlier - pitch) < 0.12)
              return {true, true};
          current.push_back(pitch);
        }
        previous.swap(current);
      }
    }
  return {false, true};
}

} // namespace sorvane::engine::key_detail
