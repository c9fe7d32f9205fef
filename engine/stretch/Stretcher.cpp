#include "engine/stretch/Stretcher.h"

#include "engine/orlith/Fft.h"

#include <bit>
#include <numbers>
#include <stdexcept>

namespace sorvane::stretch {

namespace {

constexpr std::uint64_t spare = 64; // the wide transform passes may touch a little past the end

struct Sizes {
  std::uint64_t fft, history, output;
};

Sizes sizesFor(unsigned block, unsigned interval, bool split) {
  Sizes s{};
  s.fft = std::bit_ceil(static_cast<std::uint64_t>(block));
  // The history holds every window a pre-roll or a block's frames may read;
  // the output ring everything from the next emitted frame to the end of the
  // newest frame.
  s.history = std::bit_ceil(2 * (static_cast<std::uint64_t>(block) + interval) + 128);
  s.output = std::bit_ceil(2 * (static_cast<std::uint64_t>(block) + interval * (split ? 2u : 1u)) + 128);
  return s;
}

void validate(unsigned channels, unsigned block, unsigned interval) {
  if (channels < 1 || channels > 2)
    throw std::invalid_argument("The stretcher takes one or two channels.");
  if (block < 16 || std::bit_ceil(static_cast<std::uint64_t>(block)) > orlith::FftPlan::maxSize)
    throw std::invalid_argument("The stretcher's block must be 16 to 16384 frames.");
  if (interval < 1 || interval > block / 2)
    throw std::invalid_argument("The stretcher's interval must be at most half its block.");
}

// Power rise above which a peak's phase is taken afresh from the analysis.
constexpr double attackRise = 4.0;

} // namespace

std::uint64_t Stretcher::memoryBytes(unsigned channels, unsigned blockSamples, unsigned intervalSamples,
                                     bool splitComputation) {
  validate(channels, blockSamples, intervalSamples);
  const auto s = sizesFor(blockSamples, intervalSamples, splitComputation);
  const std::uint64_t bins = s.fft / 2 + 1;
  return 8 * (2 * std::uint64_t{blockSamples} + intervalSamples) + 4 * channels * (s.history + s.output) +
         8 * 4 * (s.fft + spare) + 16 * 3 * channels * bins + 8 * 6 * bins + 4 * bins;
}

void Stretcher::configure(unsigned channels, unsigned blockSamples, unsigned intervalSamples, bool splitComputation) {
  validate(channels, blockSamples, intervalSamples);
  (void)orlith::fftPlan(); // its tables are built once, here rather than on the audio thread
  const auto sizes = sizesFor(blockSamples, intervalSamples, splitComputation);
  channels_ = channels;
  block_ = blockSamples;
  interval_ = intervalSamples;
  split_ = splitComputation;
  fftSize_ = sizes.fft;
  bins_ = fftSize_ / 2 + 1;
  half_ = block_ / 2;
  lead_ = half_ + (split_ ? interval_ : 0);
  historySize_ = sizes.history;
  historyMask_ = historySize_ - 1;
  outputSize_ = sizes.output;
  outputMask_ = outputSize_ - 1;

  window_.assign(block_, 0.0);
  slope_.assign(block_, 0.0);
  const double b = block_;
  for (unsigned n = 0; n < block_; ++n) {
    const double x = 2.0 * std::numbers::pi * n / b;
    window_[n] = 0.5 - 0.5 * std::cos(x);
    slope_[n] = std::numbers::pi / b * std::sin(x);
  }
  // Analysis and synthesis both apply the window, so the frames overlap to
  // the sum of its squares.
  normal_.assign(interval_, 0.0);
  for (unsigned r = 0; r < interval_; ++r) {
    double sum = 0.0;
    for (std::int64_t n = (static_cast<std::int64_t>(r) + half_) % interval_; n < block_; n += interval_)
      sum += window_[n] * window_[n];
    normal_[r] = sum > 1e-9 ? 1.0 / sum : 0.0;
  }
  history_.assign(channels_ * historySize_, 0.0f);
  output_.assign(channels_ * outputSize_, 0.0f);
  for (auto* v : {&re_, &im_, &dre_, &dim_})
    v->assign(fftSize_ + spare, 0.0);
  for (auto* v : {&spectrum_, &derivative_, &shifted_})
    v->assign(channels_ * bins_, Complex{});
  for (auto* v : {&power_, &previousPower_, &frequency_, &previousOutput_, &previousRotation_, &rotation_})
    v->assign(bins_, 0.0);
  peaks_.assign(bins_, 0);
  s_.random.seed(0);
  reset();
}

void Stretcher::reset() noexcept {
  const auto random = s_.random;
  s_ = State{};
  s_.random = random;
  const auto step = static_cast<std::int64_t>(interval_);
  s_.nextCentre = (static_cast<std::int64_t>(lead_) + step - 1) / step * step;
  std::fill(history_.begin(), history_.end(), 0.0f);
  std::fill(output_.begin(), output_.end(), 0.0f);
  std::fill(previousOutput_.begin(), previousOutput_.end(), 0.0);
  std::fill(previousRotation_.begin(), previousRotation_.end(), 0.0);
  std::fill(previousPower_.begin(), previousPower_.end(), 0.0);
}

void Stretcher::finishPreRoll() noexcept {
  // Pre-roll frames reach back before output 0, which is never emitted.
  for (std::int64_t p = -static_cast<std::int64_t>(block_) - 1; p < 0; ++p)
    for (unsigned c = 0; c < channels_; ++c)
      output_[c * outputSize_ + (static_cast<std::uint64_t>(p) & outputMask_)] = 0.0f;
  s_.outputPos = 0;
  const auto step = static_cast<std::int64_t>(interval_);
  s_.nextCentre = (static_cast<std::int64_t>(lead_) + step - 1) / step * step;
  s_.stage = idle;
}

bool Stretcher::copyStateFrom(const Stretcher& other) noexcept {
  if (this == &other)
    return true;
  if (channels_ != other.channels_ || block_ != other.block_ || interval_ != other.interval_ ||
      split_ != other.split_ || channels_ == 0)
    return false;
  transpose_ = other.transpose_;
  s_ = other.s_;
  // Equal sizes: these copies reuse the storage in place.
  std::copy(other.history_.begin(), other.history_.end(), history_.begin());
  std::copy(other.output_.begin(), other.output_.end(), output_.begin());
  std::copy(other.re_.begin(), other.re_.end(), re_.begin());
  std::copy(other.im_.begin(), other.im_.end(), im_.begin());
  std::copy(other.dre_.begin(), other.dre_.end(), dre_.begin());
  std::copy(other.dim_.begin(), other.dim_.end(), dim_.begin());
  std::copy(other.spectrum_.begin(), other.spectrum_.end(), spectrum_.begin());
  std::copy(other.derivative_.begin(), other.derivative_.end(), derivative_.begin());
  std::copy(other.shifted_.begin(), other.shifted_.end(), shifted_.begin());
  std::copy(other.previousOutput_.begin(), other.previousOutput_.end(), previousOutput_.begin());
  std::copy(other.previousRotation_.begin(), other.previousRotation_.end(), previousRotation_.begin());
  std::copy(other.power_.begin(), other.power_.end(), power_.begin());
  std::copy(other.previousPower_.begin(), other.previousPower_.end(), previousPower_.begin());
  std::copy(other.frequency_.begin(), other.frequency_.end(), frequency_.begin());
  return true;
}

void Stretcher::runStagesUntil(int stage) noexcept {
  while (s_.stage != idle && s_.stage < stage)
    runStage();
}

void Stretcher::runStage() noexcept {
  switch (s_.stage) {
  case gathered:
    analyse();
    s_.stage = analysed;
    break;
  case analysed:
    derive();
    s_.stage = derived;
    break;
  case derived:
    shiftSpectrum();
    s_.stage = shifted;
    break;
  case shifted:
    synthesise();
    s_.stage = synthesised;
    break;
  case synthesised:
    overlapAdd();
    s_.stage = idle;
    s_.havePrevious = true;
    break;
  default:
    s_.stage = idle;
    break;
  }
}

namespace {

// Splits the transform of x0 + i x1 into the spectra of the two real signals.
void unpack(const double* re, const double* im, std::uint64_t n, std::complex<double>* first,
            std::complex<double>* second, std::uint64_t bins) noexcept {
  for (std::uint64_t k = 0; k < bins; ++k) {
    const std::uint64_t m = (n - k) & (n - 1);
    const double ar = re[k], ai = im[k], br = re[m], bi = -im[m];
    first[k] = {0.5 * (ar + br), 0.5 * (ai + bi)};
    // (z - conj(z')) / 2i
    if (second)
      second[k] = {0.5 * (ai - bi), -0.5 * (ar - br)};
  }
}

} // namespace

void Stretcher::analyse() noexcept {
  orlith::fftPlan().transform(re_.data(), im_.data(), fftSize_, false);
  unpack(re_.data(), im_.data(), fftSize_, spectrum_.data(), channels_ > 1 ? spectrum_.data() + bins_ : nullptr, bins_);
}

void Stretcher::derive() noexcept {
  orlith::fftPlan().transform(dre_.data(), dim_.data(), fftSize_, false);
  unpack(dre_.data(), dim_.data(), fftSize_, derivative_.data(), channels_ > 1 ? derivative_.data() + bins_ : nullptr,
         bins_);
  const double binWidth = 2.0 * std::numbers::pi / static_cast<double>(fftSize_);
  for (std::uint64_t k = 0; k < bins_; ++k) {
    double p = 0.0, cross = 0.0;
    for (unsigned c = 0; c < channels_; ++c) {
      const Complex x = spectrum_[c * bins_ + k];
      const Complex d = derivative_[c * bins_ + k];
      p += std::norm(x);
      cross += d.imag() * x.real() - d.real() * x.imag(); // Im(d conj(x))
    }
    power_[k] = p;
    // The window's derivative gives each bin's instantaneous frequency.
    frequency_[k] = binWidth * static_cast<double>(k) - (p > 0.0 ? cross / p : 0.0);
  }
}

void Stretcher::shiftSpectrum() noexcept {
  const std::uint64_t bins = bins_;
  const double n = static_cast<double>(fftSize_);
  const double binWidth = 2.0 * std::numbers::pi / n;
  std::fill(shifted_.begin(), shifted_.end(), Complex{});

  double maxPower = 0.0;
  for (std::uint64_t k = 0; k < bins; ++k)
    maxPower = std::max(maxPower, power_[k]);
  const double floor = std::max(maxPower * 1e-12, 1e-24);
  std::uint64_t peakCount = 0;
  for (std::uint64_t k = 1; k + 1 < bins; ++k)
    if (power_[k] > floor && power_[k] > power_[k - 1] && power_[k] >= power_[k + 1])
      peaks_[peakCount++] = static_cast<std::uint32_t>(k);

  // The analysis moved this far per synthesis interval; above 1.5 times
  // slower the noisy peaks get a little random phase so that stretched
  // noise does not turn into a buzz.
  const double hop = s_.havePrevious ? s_.lastAnalysisHop : static_cast<double>(interval_);
  const double slowdown = hop > 0.0 ? static_cast<double>(interval_) / hop : 16.0;
  const double jitter = slowdown > 1.5 ? std::numbers::pi * 0.5 * std::min(1.0, slowdown - 1.5) : 0.0;

  double* nextRotation = rotation_.data();
  std::fill(rotation_.begin(), rotation_.end(), 0.0);
  std::uint64_t lo = 0;
  for (std::uint64_t i = 0; i < peakCount; ++i) {
    const std::uint64_t k = peaks_[i];
    std::uint64_t hi = bins - 1;
    if (i + 1 < peakCount) {
      hi = k;
      for (std::uint64_t m = k + 1; m < peaks_[i + 1]; ++m)
        if (power_[m] < power_[hi])
          hi = m;
      if (hi == k)
        hi = peaks_[i + 1] - 1;
    }
    const double omega = frequency_[k];
    const double target = omega * transpose_;
    const std::uint64_t regionLo = lo;
    lo = hi + 1;
    if (!(target > 0.0) || target >= std::numbers::pi)
      continue;
    const auto delta = static_cast<std::int64_t>(std::floor((target - omega) / binWidth + 0.5));
    const auto j = static_cast<std::int64_t>(k) + delta;
    if (j < 0 || j >= static_cast<std::int64_t>(bins))
      continue;

    unsigned ref = 0;
    if (channels_ > 1 && std::norm(spectrum_[bins + k]) > std::norm(spectrum_[k]))
      ref = 1;
    const Complex* x = spectrum_.data() + ref * bins;
    const auto ju = static_cast<std::uint64_t>(j);
    const bool attack =
        !s_.havePrevious || power_[k] > attackRise * previousPower_[k] || previousOutput_[ju] < power_[k] * 1e-6;
    double rotation;
    if (attack) {
      // Keep the time position that the phase slope across the peak encodes.
      double slope = 0.0;
      if (k > 0 && k + 1 < bins)
        slope = 0.5 * std::arg(x[k + 1] * std::conj(x[k - 1]));
      rotation = static_cast<double>(delta) * slope;
    } else {
      // The output advances at the target frequency over the interval while
      // the analysis advanced at the measured one over its own hop; at unity
      // both cancel and the input comes back unchanged.
      rotation = previousRotation_[ju] + omega * (transpose_ * static_cast<double>(interval_) - hop);
      if (jitter > 0.0) {
        const bool tonal = std::fabs(frequency_[k + 1] - frequency_[k - 1]) < 0.25 * binWidth;
        if (!tonal)
          rotation += jitter * s_.random.next();
      }
      rotation = std::remainder(rotation, 2.0 * std::numbers::pi);
    }
    const Complex turn = std::polar(1.0, rotation);
    const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(regionLo), -delta);
    const auto last =
        std::min<std::int64_t>(static_cast<std::int64_t>(hi), static_cast<std::int64_t>(bins) - 1 - delta);
    for (unsigned c = 0; c < channels_; ++c) {
      const Complex* from = spectrum_.data() + c * bins;
      Complex* to = shifted_.data() + c * bins;
      for (std::int64_t m = first; m <= last; ++m)
        if (power_[m] > floor)
          to[m + delta] += from[m] * turn;
    }
    for (std::int64_t m = first; m <= last; ++m)
      nextRotation[m + delta] = rotation;
  }
  std::copy(nextRotation, nextRotation + bins, previousRotation_.begin());
  for (std::uint64_t k = 0; k < bins; ++k) {
    double p = 0.0;
    for (unsigned c = 0; c < channels_; ++c)
      p += std::norm(shifted_[c * bins + k]);
    previousOutput_[k] = p;
  }
  std::copy(power_.begin(), power_.end(), previousPower_.begin());

  // Pack both channels into one inverse transform.
  const std::uint64_t size = fftSize_;
  const Complex* y0 = shifted_.data();
  const Complex* y1 = channels_ > 1 ? shifted_.data() + bins : nullptr;
  for (std::uint64_t k = 0; k < bins; ++k) {
    Complex a = y0[k];
    Complex b = y1 ? y1[k] : Complex{};
    if (k == 0 || k == bins - 1) {
      a = {a.real(), 0.0};
      b = {b.real(), 0.0};
    }
    re_[k] = a.real() - b.imag();
    im_[k] = a.imag() + b.real();
    if (k != 0 && k != bins - 1) {
      const std::uint64_t m = size - k;
      re_[m] = a.real() + b.imag();
      im_[m] = -a.imag() + b.real();
    }
  }
}

void Stretcher::synthesise() noexcept {
  orlith::fftPlan().transform(re_.data(), im_.data(), fftSize_, true);
}

void Stretcher::overlapAdd() noexcept {
  const auto h = static_cast<std::int64_t>(half_);
  const auto n = static_cast<std::int64_t>(fftSize_);
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(block_); ++k) {
    const auto at = static_cast<std::uint64_t>((k - h + n) % n);
    const auto slot = static_cast<std::uint64_t>(s_.activeCentre - h + k) & outputMask_;
    output_[slot] += static_cast<float>(re_[at] * window_[k]);
    if (channels_ > 1)
      output_[outputSize_ + slot] += static_cast<float>(im_[at] * window_[k]);
  }
}

float Stretcher::emit(unsigned channel) noexcept {
  const auto slot = static_cast<std::uint64_t>(s_.outputPos) & outputMask_;
  float& cell = output_[channel * outputSize_ + slot];
  const float value = static_cast<float>(cell * normal_[static_cast<std::uint64_t>(s_.outputPos) % interval_]);
  cell = 0.0f;
  return value;
}

} // namespace sorvane::stretch
