/*
 * Computes a smoothed power spectrum of a stretch of decoded sound, with levels for the display
 * points and a short list of peaks. A new source range or channel view clears the results through
 * reconfigure; update then analyses at most one FFT window a call. With a position it follows
 * playback, rising and falling at different speeds; without one it adds a segment to an average of
 * the range, which survives playback and is shown again afterwards. Both paths write smoothed_,
 * from which updateDisplay and then findPeaks derive what is shown.
 */
#include "edit/equalizer/SpectrumAnalyzer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace sorvane::engine {
namespace {

constexpr std::size_t lastBin = SpectrumAnalyzer::binCount - 1;

// The negated test sends zero, negative and NaN power to the floor before log10 sees it. Power 1
// gives 0 dB.
double powerToDb(double power) {
  if (!(power > 1e-12))
    return -120.0;
  return std::clamp(10.0 * std::log10(power), -120.0, 120.0);
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double displayFrequency(std::size_t j) {
  return 20.0 * std::pow(1000.0, static_cast<double>(j) / 383.0);
}

} // namespace

SpectrumAnalyzer::SpectrumAnalyzer() {
  for (std::size_t i = 0; i < fftSize; ++i) {
    std::size_t reversed = 0;
    // Thirteen bits cover the indices below 8192, so this loop and fftSize must agree. Index 1
    // maps to 4096 and 3 to 6144.
    for (std::size_t bit = 0; bit < 13; ++bit)
      reversed |= ((i >> bit) & 1u) << (12 - bit);
    bitReverse_[i] = static_cast<std::uint16_t>(reversed);
  }
  for (std::size_t k = 0; k < fftSize / 2; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(fftSize);
    twiddles_[k] = {std::cos(angle), std::sin(angle)};
  }
  for (std::size_t j = 0; j < displayPointCount; ++j)
    display_[j] = {static_cast<float>(displayFrequency(j)), -120.0f};
}

// An end of 0 or past the sound means its last frame, and a start past the end gives an empty
// range. The comparison uses these adjusted values and the pointer itself, so setting the same
// source again keeps the average gathered so far.
void SpectrumAnalyzer::setSource(std::shared_ptr<const DecodedAudio> sound, std::uint64_t startFrame,
                                 std::uint64_t endFrame, bool reversed) {
  const std::uint64_t frames = sound ? sound->frameCount() : 0;
  const std::uint64_t end = endFrame != 0 && frames >= endFrame ? endFrame : frames;
  const std::uint64_t start = std::min(startFrame, end);
  if (sound == source_ && start == startFrame_ && end == endFrame_ && reversed == reversed_)
    return;
  source_ = std::move(sound);
  startFrame_ = start;
  endFrame_ = end;
  reversed_ = reversed;
  reconfigure();
}

// View 0 averages the power of both channels, 1 is left, 2 right, 3 half the sum and 4 half the
// difference. A change discards the average, because its segments came from another signal.
void SpectrumAnalyzer::setChannelView(unsigned code) {
  const std::uint8_t view = code >= 5 ? 0 : static_cast<std::uint8_t>(code);
  if (view == channelView_)
    return;
  channelView_ = view;
  reconfigure();
}

void SpectrumAnalyzer::setSpeed(unsigned code) {
  speed_ = code >= 3 ? 1 : static_cast<std::uint8_t>(code);
}

void SpectrumAnalyzer::reconfigure() {
  live_ = false;
  hasVisibleContent_ = false;
  lastPosition_.reset();
  lastTime_ = 0.0;
  averagedSegments_ = 0;
  segmentCount_ = 0;
  peakCount_ = 0;
  peakDb_ = -120.0f;
  rmsDb_ = -120.0f;
  average_.fill(0.0);
  smoothed_.fill(0.0);
  for (DisplayPoint& point : display_)
    point.level = -120.0f;
  if (startFrame_ >= endFrame_)
    return;
  const std::uint64_t length = endFrame_ - startFrame_;
  segmentCount_ = std::min<std::uint64_t>(maxSegments, (length + fftSize - 1) / fftSize);
  const std::uint64_t windowLength = std::min<std::uint64_t>(length, fftSize);
  // Window and scale depend on the length alone and are kept when it is unchanged; the resets
  // above must still run for a new source or view.
  if (windowLength == windowLength_)
    return;
  windowLength_ = windowLength;
  window_.fill(0.0);
  double sum = 0.0;
  for (std::uint64_t i = 0; i < windowLength_; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                      static_cast<double>(windowLength_));
    sum += window_[i];
  }
  // A sine of amplitude A centred on a bin has magnitude A * sum / 2, so this scale turns its
  // power into A squared and full scale reads 0 dB.
  powerScale_ = sum == 0.0 ? 0.0 : 4.0 / (sum * sum);
}

// Fills current_ and the two levels from one window centred on the position, shifted where needed
// to stay inside the range: with frames 0 to 20000 and a length of 8192, position 19000 starts at
// 11808 instead of 14904. Needs a source and a non-empty range, which update checks first.
void SpectrumAnalyzer::analyzeSegment(std::uint64_t position) {
  const std::uint64_t length = windowLength_;
  const std::uint64_t half = length / 2;
  const std::uint64_t first = std::clamp(position >= half ? position - half : 0, startFrame_, endFrame_ - length);
  lastWindowStart_ = first;
  const std::span<const float> samples = source_->samples();
  const std::size_t channels = source_->channelCount();
  const bool stereo = channels == 2;
  const float* base = samples.data() + first * channels;

  double leftSum = 0.0;
  double rightSum = 0.0;
  double largest = 0.0;
  double squares = 0.0;
  // Levels are taken from the raw samples, before mean removal and windowing, and cover both
  // stereo channels whatever the view.
  for (std::uint64_t i = 0; i < length; ++i) {
    const double l = base[i * channels];
    leftSum += l;
    largest = std::max(largest, std::fabs(l));
    squares += l * l;
    if (stereo) {
      const double r = base[i * channels + 1];
      rightSum += r;
      largest = std::max(largest, std::fabs(r));
      squares += r * r;
    }
  }
  // Too short a window has no meaningful mean to remove.
  const double leftMean = length >= 32 ? leftSum / static_cast<double>(length) : 0.0;
  const double rightMean = length >= 32 ? (stereo ? rightSum : leftSum) / static_cast<double>(length) : 0.0;

  const bool packed = stereo && channelView_ == 0;
  // Clearing first zero-pads a window shorter than the FFT and removes the previous transform,
  // which ran in place.
  fftBuffer_.fill({0.0, 0.0});
  for (std::uint64_t i = 0; i < length; ++i) {
    const double l = base[i * channels] - leftMean;
    const double r = (stereo ? base[i * channels + 1] : base[i * channels]) - rightMean;
    const double w = window_[i];
    if (packed) {
      fftBuffer_[bitReverse_[i]] = {w * l, w * r};
      continue;
    }
    double v = l;
    switch (channelView_) {
    case 2:
      v = r;
      break;
    case 3:
      v = (l + r) / 2.0;
      break;
    case 4:
      v = (l - r) / 2.0;
      break;
    default:
      break;
    }
    fftBuffer_[bitReverse_[i]] = {w * v, 0.0};
  }
  transform();

  current_[0] = 0.0;
  for (std::size_t k = 1; k <= lastBin; ++k) {
    const std::complex<double> z = fftBuffer_[k];
    const double power = z.real() * z.real() + z.imag() * z.imag();
    if (packed) {
      const std::complex<double> mirror = fftBuffer_[fftSize - k];
      // Left went into the real part and right into the imaginary part, so the powers at k and
      // fftSize - k add up to twice the sum of both channels' powers. Dividing by 4 gives their
      // mean: a tone in one channel alone reads about 3 dB lower than in both.
      current_[k] = (power + mirror.real() * mirror.real() + mirror.imag() * mirror.imag()) * powerScale_ / 4.0;
    } else {
      current_[k] = power * powerScale_;
    }
  }
  peakDb_ = static_cast<float>(powerToDb(largest * largest));
  rmsDb_ = static_cast<float>(powerToDb(squares / (static_cast<double>(channels) * static_cast<double>(length))));
}

// Radix-2 butterflies over the buffer, which analyzeSegment already filled in
// bit-reversed order. The first two stages, whose twiddles are 1 and -i, run
// as one pass without products; the others write their products out, since
// std::complex multiplication takes a slow path for infinities that finite
// samples never need.
void SpectrumAnalyzer::transform() {
  double* const data = reinterpret_cast<double*>(fftBuffer_.data());
  for (std::size_t i = 0; i < 2 * fftSize; i += 8) {
    double* x = data + i;
    const double r0 = x[0] + x[2], i0 = x[1] + x[3];
    const double r1 = x[0] - x[2], i1 = x[1] - x[3];
    const double r2 = x[4] + x[6], i2 = x[5] + x[7];
    const double r3 = x[4] - x[6], i3 = x[5] - x[7];
    x[0] = r0 + r2;
    x[1] = i0 + i2;
    x[4] = r0 - r2;
    x[5] = i0 - i2;
    // (r3, i3) times -i is (i3, -r3).
    x[2] = r1 + i3;
    x[3] = i1 - r3;
    x[6] = r1 - i3;
    x[7] = i1 + r3;
  }
  const double* const twiddles = reinterpret_cast<const double*>(twiddles_.data());
  // Each stage joins the halves finished by the one before, so sizes must double in order. Size 8
  // takes every fftSize / 8th twiddle, and the last stage takes them all.
  for (std::size_t size = 8; size <= fftSize; size *= 2) {
    const std::size_t halfSize = size / 2;
    const std::size_t step = fftSize / size;
    for (std::size_t block = 0; block < fftSize; block += size) {
      double* a = data + 2 * block;
      double* b = a + 2 * halfSize;
      for (std::size_t k = 0; k < halfSize; ++k) {
        const double wr = twiddles[2 * k * step];
        const double wi = twiddles[2 * k * step + 1];
        const double br = b[2 * k], bi = b[2 * k + 1];
        const double re = br * wr - bi * wi;
        const double im = br * wi + bi * wr;
        const double ar = a[2 * k], ai = a[2 * k + 1];
        b[2 * k] = ar - re;
        b[2 * k + 1] = ai - im;
        a[2 * k] = ar + re;
        a[2 * k + 1] = ai + im;
      }
    }
  }
}

bool SpectrumAnalyzer::update(std::optional<std::uint64_t> position, double timeSeconds) {
  if (!source_ || startFrame_ >= endFrame_)
    return false;
  if (position) {
    const double time = std::isfinite(timeSeconds) && timeSeconds >= 0.0 ? timeSeconds : monotonicSeconds();
    const std::uint64_t pos = std::clamp(*position, startFrame_, endFrame_ - 1);
    const double elapsed = time - lastTime_;
    // Skips calls within 15 ms of the last analysis or at an unchanged position. A time that ran
    // backwards is let through, and dt then takes its lower limit.
    if (live_ && ((elapsed >= 0.0 && elapsed < 0.015) || lastPosition_ == pos))
      return false;
    analyzeSegment(pos);
    const double dt = std::clamp(elapsed, 1.0 / 240.0, 0.25);
    static constexpr double riseTimes[3] = {0.01, 0.025, 0.06};
    static constexpr double fallTimes[3] = {0.1, 0.24, 0.7};
    // At speed 1, a step of 25 ms moves a rising bin about 63 percent of the way and a falling one
    // about 10 percent. Using elapsed time keeps the motion alike at different call rates.
    const double rise = 1.0 - std::exp(-dt / riseTimes[speed_]);
    const double fall = 1.0 - std::exp(-dt / fallTimes[speed_]);
    const bool jump = !live_;
    for (std::size_t k = 0; k <= lastBin; ++k) {
      const double c = jump ? 1.0 : current_[k] > smoothed_[k] ? rise : fall;
      smoothed_[k] += (current_[k] - smoothed_[k]) * c;
    }
    lastPosition_ = pos;
    lastTime_ = time;
    live_ = true;
    updateDisplay();
    return true;
  }

  const bool wasLive = live_;
  live_ = false;
  lastPosition_.reset();
  if (averagedSegments_ < segmentCount_) {
    const std::uint64_t n = segmentCount_;
    const std::uint64_t done = averagedSegments_;
    // Ends first, then inwards, so that a partial average already spans the sound.
    std::uint64_t index = done % 2 == 1 ? n - (done + 1) / 2 : done / 2;
    // Five segments run 0, 4, 1, 3, 2 by the rule above; a reversed sound starts from the other
    // end with 4, 0, 3, 1, 2.
    if (reversed_)
      index = n - 1 - index;
    const std::uint64_t length = windowLength_;
    std::uint64_t first = startFrame_;
    // Starts are spread evenly and the last window ends exactly at endFrame_: 20000 frames with
    // windows of 8192 give 0, 5904 and 11808. A single segment would divide by zero here, and the
    // 128-bit product keeps long ranges from overflowing.
    if (n > 1)
      first += static_cast<std::uint64_t>(static_cast<unsigned __int128>(endFrame_ - length - startFrame_) * index /
                                          (n - 1));
    analyzeSegment(first + length / 2);
    ++averagedSegments_;
    const double count = static_cast<double>(averagedSegments_);
    for (std::size_t k = 0; k <= lastBin; ++k)
      average_[k] += (current_[k] - average_[k]) / count;
    smoothed_ = average_;
  } else if (wasLive) {
    smoothed_ = average_;
  } else {
    return false;
  }
  updateDisplay();
  return true;
}

void SpectrumAnalyzer::updateDisplay() {
  hasVisibleContent_ = false;
  const double rate = static_cast<double>(source_->sampleRate());
  const double binWidth = rate / static_cast<double>(fftSize);
  // Half a display step as a factor, about 1.009, so g / h to g * h reaches midway to both
  // neighbours. At 48000 Hz that span holds no whole bin near 20 Hz, leaving interpolation alone,
  // and bins 1692 to 1722 near 10000 Hz.
  static const double h = std::pow(1000.0, 1.0 / 766.0);
  for (DisplayPoint& point : display_) {
    const double f = point.frequency;
    if (f >= rate / 2.0) {
      point.level = -120.0f;
      continue;
    }
    const double g = f / binWidth;
    const std::size_t below = std::min(static_cast<std::size_t>(std::floor(g)), lastBin);
    const std::size_t above = std::min(below + 1, lastBin);
    const double fraction = g - static_cast<double>(below);
    double power = smoothed_[below] + (smoothed_[above] - smoothed_[below]) * fraction;
    // Where display points are wider than a bin, a narrow peak between
    // them must still show.
    const std::size_t from = static_cast<std::size_t>(std::ceil(g / h));
    const std::size_t to = std::min(static_cast<std::size_t>(std::floor(g * h)), lastBin);
    for (std::size_t k = from; k <= to; ++k)
      power = std::max(power, smoothed_[k]);
    point.level = static_cast<float>(powerToDb(power));
    if (point.level > -100.0f)
      hasVisibleContent_ = true;
  }
  findPeaks();
}

void SpectrumAnalyzer::findPeaks() {
  peakCount_ = 0;
  peaks_.fill(SpectrumPeak{});
  const double rate = static_cast<double>(source_->sampleRate());
  const double w = rate / static_cast<double>(fftSize);
  const double nyquistHz = rate / 2.0;
  const std::size_t last = std::min(static_cast<std::size_t>(std::floor(20000.0 / w)), lastBin - 1);
  const auto& s = smoothed_;
  for (std::size_t i = 1; i <= last; ++i) {
    // Strict on the left only, so a flat top of equal bins counts once, at its left edge.
    if (!(s[i] > s[i - 1] && s[i] >= s[i + 1]))
      continue;
    const double level = powerToDb(s[i]);
    if (level < -90.0 || (peakCount_ == maxPeaks && level <= peaks_[maxPeaks - 1].level))
      continue;
    const double a = std::log(std::max(s[i - 1], 1e-30));
    const double b = std::log(std::max(s[i], 1e-30));
    const double c = std::log(std::max(s[i + 1], 1e-30));
    const double curvature = a - 2.0 * b + c;
    // The top of a parabola through the three log powers places the peak between bins: values 1,
    // 3, 2 give a curvature of -3 and an offset of 1/6 toward the higher neighbour. Nearly flat
    // tops keep the bin centre.
    const double offset = curvature < -1e-12 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    const double frequency = (static_cast<double>(i) + offset) * w;
    if (frequency < 20.0 || frequency > 20000.0 || frequency >= nyquistHz)
      continue;
    // The search for the dips around a peak widens with frequency: 2 bins up to bin 23, 3 at bin
    // 24, 100 at bin 800. Prominence counts from the higher dip, so a bump must fall away on both
    // sides.
    const std::size_t reach = i > 23 ? i / 8 : 2;
    double leftMinimum = s[i];
    for (std::size_t k = i > reach ? i - reach : 0; k < i; ++k)
      leftMinimum = std::min(leftMinimum, s[k]);
    double rightMinimum = s[i];
    for (std::size_t k = i + 1; k <= std::min(i + reach, lastBin); ++k)
      rightMinimum = std::min(rightMinimum, s[k]);
    const double prominence = level - powerToDb(std::max(leftMinimum, rightMinimum));
    if (prominence < 1.5)
      continue;
    const SpectrumPeak peak{static_cast<float>(frequency), static_cast<float>(level), static_cast<float>(prominence)};
    // Keeps peaks_ sorted loudest first, with the lower frequency ahead on equal levels; once the
    // list is full the quietest drops out. The early level test above relies on this order.
    std::size_t at = 0;
    while (at < peakCount_ && peaks_[at].level >= peak.level)
      ++at;
    const std::size_t kept = std::min<std::size_t>(peakCount_, maxPeaks - 1);
    for (std::size_t k = kept; k > at; --k)
      peaks_[k] = peaks_[k - 1];
    peaks_[at] = peak;
    peakCount_ = std::min<std::uint64_t>(peakCount_ + 1, maxPeaks);
  }
}

// A peak exactly maxOctaves away still counts, and on equal distances the later, no louder peak in
// the list wins. The negated tests also refuse NaN.
std::optional<SpectrumPeak> SpectrumAnalyzer::nearestPeak(double frequency, double maxOctaves) const {
  if (!(frequency > 0.0) || !std::isfinite(frequency) || !(maxOctaves >= 0.0))
    return std::nullopt;
  std::optional<SpectrumPeak> answer;
  double best = maxOctaves;
  for (std::size_t k = 0; k < peakCount_; ++k) {
    const double distance = std::fabs(std::log2(static_cast<double>(peaks_[k].frequency) / frequency));
    if (distance <= best) {
      best = distance;
      answer = peaks_[k];
    }
  }
  return answer;
}

float SpectrumAnalyzer::nyquist() const {
  return source_ ? static_cast<float>(source_->sampleRate()) / 2.0f : 0.0f;
}

} // namespace sorvane::engine
