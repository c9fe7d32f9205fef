/*
 * Turns windows of audio into twelve-bin pitch-class profiles, one per frame or summed. Each frame
 * takes the same path: a sample source, either decimated on the fly or converted by
 * RateConversionReader, feeds walkFrames, the analyzer finds the spectral peaks, and
 * whitenPeakProfile weighs and folds them. One analyzer serves all windows and channels of a call,
 * so its peaks are used before the next frame is analysed. A cancelled run leaves completed false
 * and its frame list empty.
 */
#include "analysis/key/WhitenedProfiles.h"

#include "analysis/key/SpectralPitchObservations.h"
#include "platform/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace sorvane::engine::key_detail {
namespace {

// The second modulo keeps negative notes in range: -1 gives 11. Note 69, which is 440 Hz, gives 9.
std::size_t pitchClassOf(double rounded) {
  const auto n = static_cast<long long>(rounded);
  return static_cast<std::size_t>(((n % 12) + 12) % 12);
}

// Walks 4096-sample frames with hop 1024 over a sample source; false when
// the cancel flag stopped it or `sample` gave a non-finite value.
template <typename Sample, typename Frame>
bool walkFrames(std::uint64_t count, const std::atomic<bool>* cancel, Sample&& sample, Frame&& onFrame) {
  // A count below 4096 gives no frame, and a tail that does not fill a frame is dropped: 5120
  // samples give frames at 0 and 1024.
  std::vector<double> frame(4096);
  for (std::uint64_t start = 0; start + 4096 <= count; start += 1024) {
    // Later frames reuse the last 3072 samples and fetch only 1024 new ones, because each fetch
    // may run a long filter. onFrame must therefore leave the buffer unchanged.
    const std::uint64_t keep = start == 0 ? 0 : 3072;
    if (keep > 0)
      std::copy(frame.begin() + 1024, frame.end(), frame.begin());
    for (std::uint64_t i = keep; i < 4096; ++i) {
      if (i % 256 == 0 && platform::isCancelled(cancel))
        return false;
      frame[i] = sample(start + i);
      if (!std::isfinite(frame[i]))
        return false;
    }
    if (platform::isCancelled(cancel))
      return false;
    onFrame(frame);
  }
  return true;
}

} // namespace

PitchClassProfile whitenPeakProfile(std::vector<AnalyzedPeak>& peaks, double tuningOffset,
                                    TuningShiftedProfiles* shifted, double lowCutHz) {
  PitchClassProfile profile{};
  if (shifted != nullptr)
    *shifted = TuningShiftedProfiles{};
  // Peaks are removed before the comparison below, so a cut bass peak no longer holds down the
  // peaks near it.
  if (lowCutHz > 0.0)
    std::erase_if(peaks, [&](const AnalyzedPeak& p) { return p.frequency < lowCutHz; });
  std::vector<double> pitch(peaks.size());
  for (std::size_t i = 0; i < peaks.size(); ++i)
    pitch[i] = 12.0 * std::log2(peaks[i].frequency / 440.0) + 69.0 - tuningOffset;
  const auto add = [](PitchClassProfile& into, double p, double w) {
    const double n = std::round(p);
    // A peak counts fully at the centre of its semitone, half at a quarter semitone off and not at
    // all midway between two notes.
    const double c = std::cos(std::numbers::pi * (p - n));
    into[pitchClassOf(n)] += w * c * c;
  };
  for (std::size_t q = 0; q < peaks.size(); ++q) {
    double largest = 0.0;
    for (std::size_t r = 0; r < peaks.size(); ++r) {
      // Every peak casts a bell of 3 semitones deviation over its neighbours. With magnitude 0.5
      // and a peak of 1.0 three semitones away, largest is 0.607, so the level is 0.82 before the
      // frequency falloff and the weight 0.68. The peak itself takes part, so the ratio never
      // exceeds 1.
      const double z = (pitch[q] - pitch[r]) / 3.0;
      largest = std::max(largest, peaks[r].magnitude * std::exp(-0.5 * z * z));
    }
    // Peaks of zero magnitude with nothing around them would otherwise divide zero by zero.
    if (!(largest > 0.0))
      continue;
    const double level = std::pow(10.0, -peaks[q].frequency / 4000.0) * peaks[q].magnitude / largest;
    const double w = level * level;
    add(profile, pitch[q], w);
    if (shifted != nullptr) {
      add(shifted->sharp, pitch[q] + 0.2, w);
      add(shifted->flat, pitch[q] - 0.2, w);
    }
  }
  return profile;
}

WhitenedProfile accumulateWhitenedProfile(const DecodedAudio& audio, const DetectionWindows& windows,
                                          const std::atomic<bool>* cancel, ChannelLayout layout, double tuningOffset,
                                          TuningShiftedProfiles* shifted, std::vector<PitchClassProfile>* frames,
                                          double lowCutHz) {
  // Whole-number division: 48000 Hz stays as it is, 96000 Hz is halved to 48000 and 192000 Hz is
  // quartered. The resulting rate, not 44100, goes to the peak analysis.
  const std::uint32_t factor = std::max<std::uint32_t>(1, audio.sampleRate() / 44100);
  const double rate = static_cast<double>(audio.sampleRate()) / factor;
  const auto taps = designDecimationFilter(factor);
  const auto half = static_cast<std::int64_t>(taps.size() / 2);
  WhitenedProfile result;
  TuningShiftedProfiles frameShifted;
  if (shifted != nullptr)
    *shifted = TuningShiftedProfiles{};
  if (frames != nullptr) {
    frames->clear();
    // The cap limits only the memory reserved up front, not the number of frames.
    frames->reserve(
        std::min<std::uint64_t>(layout.analysedChannels * ((windows.analysedFrames / factor) / 1024 + 1), 6202));
  }
  SpectralAnalyzer analyzer;
  const float* data = audio.samples().data();
  const std::uint64_t channels = audio.channelCount();
  for (const auto& window : windows.windows)
    for (unsigned c = layout.firstChannel; c < layout.firstChannel + layout.analysedChannels; ++c) {
      const auto first = static_cast<std::int64_t>(window.startFrame);
      const auto last = static_cast<std::int64_t>(window.endFrame) - 1;
      const std::uint64_t count = (window.endFrame - window.startFrame + factor - 1) / factor;
      const auto sample = [&](std::uint64_t n) {
        const std::int64_t base = first + static_cast<std::int64_t>(n * factor) - half;
        double sum = 0.0;
        for (std::size_t k = 0; k < taps.size(); ++k) {
          // Clamping repeats the window's edge samples under the filter, so nothing outside the
          // window leaks in.
          const std::int64_t frame = std::clamp(base + static_cast<std::int64_t>(k), first, last);
          sum += taps[k] * static_cast<double>(data[static_cast<std::uint64_t>(frame) * channels + c]);
        }
        return sum;
      };
      walkFrames(count, cancel, sample, [&](const std::vector<double>& frame) {
        analyzeSpectralPeaks(analyzer, frame.data(), rate, 1);
        // This must be a list of its own, as whitenPeakProfile may erase peaks from it.
        auto peaks = analyzer.peaks();
        const auto profile =
            whitenPeakProfile(peaks, tuningOffset, shifted != nullptr ? &frameShifted : nullptr, lowCutHz);
        if (frames != nullptr)
          frames->push_back(profile);
        for (std::size_t k = 0; k < 12; ++k) {
          result.total[k] += profile[k];
          if (shifted != nullptr) {
            shifted->sharp[k] += frameShifted.sharp[k];
            shifted->flat[k] += frameShifted.flat[k];
          }
        }
      });
      // The total is dropped here, but shifted keeps its partial sums, so completed has to be read
      // first.
      if (platform::isCancelled(cancel)) {
        if (frames != nullptr)
          frames->clear();
        return {};
      }
    }
  result.completed = true;
  return result;
}

RateConversionReader::RateConversionReader(const DecodedAudio& audio, DetectionRange window, unsigned channel,
                                           const std::atomic<bool>* cancel)
    : audio_(audio), window_(window), channel_(channel) {
  const std::uint64_t rate = audio.sampleRate();
  const std::uint64_t g = std::gcd<std::uint64_t>(44100, rate);
  // For 32000 Hz the common divisor is 100, giving 441 up and 320 down, a half width of 4410 and
  // 8821 taps.
  up_ = 44100 / g;
  down_ = rate / g;
  const std::uint64_t widest = std::max(up_, down_);
  // Rates that share little with 44100 would need a huge kernel. ready() then stays false, as it
  // does after a cancel, and sample() must not be called because there is no kernel.
  if (widest > 4096)
    return;
  const auto k = static_cast<std::int64_t>(10 * widest);
  half_ = k;
  std::vector<double> h(static_cast<std::size_t>(2 * k + 1));
  const double norm = besselI0(5.0);
  double sum = 0.0;
  for (std::int64_t j = -k; j <= k; ++j) {
    if ((j + k) % 256 == 0 && platform::isCancelled(cancel))
      return;
    const double v = static_cast<double>(j) / static_cast<double>(k);
    const double weight = besselI0(5.0 * std::sqrt(std::max(0.0, 1.0 - v * v))) / norm;
    // The value at zero is the limit of the sinc. Dividing by the larger factor puts the cut-off
    // at half the lower of the two rates.
    const double sinc = j == 0 ? 1.0 / static_cast<double>(widest)
                               : std::sin(std::numbers::pi * static_cast<double>(j) / static_cast<double>(widest)) /
                                     (std::numbers::pi * static_cast<double>(j));
    h[static_cast<std::size_t>(j + k)] = weight * sinc;
    sum += weight * sinc;
  }
  kernel_.resize(h.size());
  // Only one tap in up_ meets a source sample, so the kernel sums to up_ and not to 1 to keep the
  // level.
  for (std::size_t i = 0; i < h.size(); ++i)
    kernel_[i] = static_cast<float>(h[i] / sum * static_cast<double>(up_));
  ready_ = true;
}

std::uint64_t RateConversionReader::outputCount() const noexcept {
  const std::uint64_t frames = window_.endFrame - window_.startFrame;
  return (frames * up_ + down_ - 1) / down_;
}

double RateConversionReader::sample(std::uint64_t n) const noexcept {
  const auto t = static_cast<std::int64_t>(n * down_);
  const auto l = static_cast<std::int64_t>(up_);
  const auto frames = static_cast<std::int64_t>(window_.endFrame - window_.startFrame);
  const std::int64_t a = t - half_;
  // Output n sits at n * down_ on a grid where source frame j sits at j * up_. For 32000 Hz and n
  // = 100 that is 32000, so frames 63 to 82 lie under the kernel. Frames outside the window are
  // left out and count as silence.
  const std::int64_t low = std::max<std::int64_t>(0, a >= 0 ? (a + l - 1) / l : -((-a) / l));
  const std::int64_t high = std::min<std::int64_t>(frames - 1, (t + half_) / l);
  const float* data = audio_.samples().data();
  const std::uint64_t channels = audio_.channelCount();
  double sum = 0.0;
  for (std::int64_t j = low; j <= high; ++j)
    sum += static_cast<double>(data[(window_.startFrame + static_cast<std::uint64_t>(j)) * channels + channel_]) *
           static_cast<double>(kernel_[static_cast<std::size_t>(t + half_ - j * l)]);
  return sum;
}

WhitenedFrames collectWhitenedFrames(const DecodedAudio& audio, const DetectionWindows& windows,
                                     const std::atomic<bool>* cancel, ChannelLayout layout, bool convertLowRates,
                                     double lowCutHz) {
  const std::uint64_t rate = audio.sampleRate();
  const std::uint64_t g = std::gcd<std::uint64_t>(44100, rate);
  // This repeats the reader's own size limit, so a ratio it would refuse is analysed at the native
  // rate, and a reader that is not ready below means a cancel.
  const bool convert = convertLowRates && rate < 44100 && std::max(44100 / g, rate / g) <= 4096;
  WhitenedFrames result;
  if (!convert) {
    const auto walked =
        accumulateWhitenedProfile(audio, windows, cancel, layout, 0.0, nullptr, &result.frames, lowCutHz);
    result.completed = walked.completed;
    return result;
  }
  result.frames.reserve(
      std::min<std::uint64_t>((windows.analysedFrames * 44100 / rate / 1024 + 1) * layout.analysedChannels, 3102));
  SpectralAnalyzer analyzer;
  for (const auto& window : windows.windows)
    for (unsigned c = layout.firstChannel; c < layout.firstChannel + layout.analysedChannels; ++c) {
      const RateConversionReader reader(audio, window, c, cancel);
      if (!reader.ready()) {
        result.frames.clear();
        return result;
      }
      const bool walked = walkFrames(
          reader.outputCount(), cancel, [&](std::uint64_t n) { return reader.sample(n); },
          [&](const std::vector<double>& frame) {
            analyzeSpectralPeaks(analyzer, frame.data(), 44100.0, 1);
            auto peaks = analyzer.peaks();
            result.frames.push_back(whitenPeakProfile(peaks, 0.0, nullptr, lowCutHz));
          });
      // Frames gathered so far are dropped. Windows too short for a frame also give an empty list,
      // but with completed set.
      if (!walked) {
        result.frames.clear();
        return result;
      }
    }
  result.completed = true;
  return result;
}

} // namespace sorvane::engine::key_detail
