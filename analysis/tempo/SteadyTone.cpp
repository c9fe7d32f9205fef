/*
 * Recognises audio that is, in each channel, a constant offset plus one or two pure sines to
 * within a tiny error. A channel is scaled to -1..1, linear prediction at two adjacent lags yields
 * cosines, pairs of cosines yield candidate frequencies, and a least-squares fit refines these
 * together with amplitudes and offset. The estimates only propose; the verdict is the sample by
 * sample comparison that ends the fit. Cancellation is polled during the long loops and gives
 * false or empty results, which look the same as a failed test.
 */
#include "analysis/tempo/SteadyTone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane::engine::tempo_detail {

namespace {

constexpr double tolerance = 9.5367431640625e-7; // 2^-20 of the half range

bool polled(std::size_t i, platform::CancelFlag cancel) {
  return i % 4096 == 0 && platform::isCancelled(cancel);
}

// cos and sin of W x i / T, exact every 4096 frames and rotated between.
class Phasor {
public:
  Phasor(double w, double t) : w_(w), t_(t), stepCos_(std::cos(w / t)), stepSin_(std::sin(w / t)) {}
  // Must be called with i rising by one from 0, since between the exact points each value is
  // turned from the one before. Recomputing every 4096 frames stops rounding errors from piling
  // up.
  void at(std::size_t i) {
    if (i % 4096 == 0) {
      const double angle = w_ * (static_cast<double>(i) / t_);
      c_ = std::cos(angle);
      s_ = std::sin(angle);
    } else {
      const double c = c_ * stepCos_ - s_ * stepSin_;
      s_ = s_ * stepCos_ + c_ * stepSin_;
      c_ = c;
    }
  }
  double cos() const noexcept { return c_; }
  double sin() const noexcept { return s_; }

private:
  double w_, t_, stepCos_, stepSin_;
  double c_ = 1.0, s_ = 0.0;
};

// The roots of 4 r^2 - 2 alpha r - (2 + beta) for the prediction
// m = alpha c + beta l, or none when the system is singular or a root lies
// outside the unit range.
std::vector<double> twoToneCosines(double lm, double lc, double mc, double cc, double ll) {
  // For a single sine c is a fixed multiple of l, which drives the determinant to about 0, so this
  // returns none and the one-sine estimate can take over. The negated comparison also rejects NaN.
  const double det = ll * cc - lc * lc;
  if (!(det > cc * std::ldexp(1.0, -46) * ll))
    return {};
  // A sine with cosine r at lag L turns the prediction into 4 r^2 - 2 = 2 alpha r + beta. Cosines
  // 0.5 and -0.5 belong to alpha = 0 and beta = -1, which give disc = 1 and the same two roots.
  const double alpha = (mc * ll - lm * lc) / det;
  const double beta = (lm * cc - mc * lc) / det;
  const double disc = beta + alpha * alpha / 4.0 + 2.0;
  if (!(disc >= 0.0))
    return {};
  const double plus = alpha / 4.0 + std::sqrt(disc) / 2.0;
  const double minus = alpha / 4.0 - std::sqrt(disc) / 2.0;
  if (!(std::abs(plus) < 1.001 && std::abs(minus) < 1.001))
    return {};
  // Rounding may push a root slightly past 1; the clamp keeps the later acos defined.
  return {std::clamp(plus, -1.0, 1.0), std::clamp(minus, -1.0, 1.0)};
}

// A sine satisfies x[k] + x[k - 2L] = 2 r x[k - L], so half the regression slope is its cosine.
// The 2.0 used when den is not positive lies outside the accepted range and yields none.
std::vector<double> oneToneCosine(double num, double den) {
  const double rho = den > 0.0 ? num / (2.0 * den) : 2.0;
  if (std::abs(rho) < 1.001)
    return {std::clamp(rho, -1.0, 1.0)};
  return {};
}

// The frequencies per frame whose cosines at lags L and L + 1 match r1 and r2,
// without 0, the Nyquist frequency and near duplicates.
std::vector<double> toneFrequencies(const std::vector<double>& r1, const std::vector<double>& r2, std::size_t lag) {
  std::vector<double> candidates;
  for (double a : r1)
    for (double b : r2)
      for (double sign : {-1.0, 1.0}) {
        // The angle at lag L + 1 less the one at lag L is the frequency, but acos loses their
        // signs, so both relative signs are tried and checked against the cosines. With lag 2 and
        // angles 2 and 3 the results are 1 and about 1.28; only 1 reproduces both cosines.
        const double w = std::abs(std::remainder(sign * std::acos(b) + std::acos(a), 2.0 * std::numbers::pi));
        if (w < 1e-8 || std::abs(w - std::numbers::pi) < 1e-8)
          continue;
        if (std::abs(std::cos(w * static_cast<double>(lag)) - a) > 0.001 ||
            std::abs(std::cos(w * static_cast<double>(lag + 1)) - b) > 0.001)
          continue;
        if (std::any_of(candidates.begin(), candidates.end(),
                        [w](double listed) { return std::abs(listed - w) <= 1e-5; }))
          continue;
        candidates.push_back(w);
      }
  return candidates;
}

bool sameFrequencies(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size())
    return false;
  for (double w : b)
    if (std::none_of(a.begin(), a.end(), [w](double listed) { return std::abs(listed - w) <= 1e-5; }))
      return false;
  return true;
}

} // namespace

// Gauss-Jordan elimination with row pivoting; column n of m holds the right-hand side, and m is
// overwritten. A pivot tiny against the largest diagonal entry means the unknowns cannot be told
// apart. After false, solution must not be used.
bool solveLinearSystem(double (&m)[7][8], std::size_t unknowns, double (&solution)[7]) {
  const std::size_t n = unknowns;
  double scale = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    scale = std::max(scale, std::abs(m[i][i]));
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t pivot = i;
    for (std::size_t row = i + 1; row < n; ++row)
      if (std::abs(m[row][i]) > std::abs(m[pivot][i]))
        pivot = row;
    if (!(std::abs(m[pivot][i]) > 1e-12 * scale))
      return false;
    if (pivot != i)
      for (std::size_t col = 0; col <= n; ++col)
        std::swap(m[i][col], m[pivot][col]);
    const double divisor = m[i][i];
    for (std::size_t col = 0; col <= n; ++col)
      m[i][col] /= divisor;
    for (std::size_t row = 0; row < n; ++row) {
      if (row == i)
        continue;
      const double factor = m[row][i];
      if (factor == 0.0)
        continue;
      for (std::size_t col = 0; col <= n; ++col)
        m[row][col] -= factor * m[i][col];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    solution[i] = m[i][n];
    if (!std::isfinite(solution[i]))
      return false;
  }
  return true;
}

// Gathers the sums for three estimates. The plain one is for two sines and falls back to one sine
// when that has no solution; the other two work about the mean, so an offset left in the samples
// does not disturb them.
ToneCosines toneCosineSets(std::size_t n, std::size_t lag, std::span<const double> x, platform::CancelFlag cancel) {
  const std::size_t L = lag;
  ToneCosines out;
  double lm = 0, lc = 0, mc = 0, cc = 0, ll = 0;
  double sl = 0, sm = 0, sc = 0;
  for (std::size_t i = 4 * L; i < n; ++i) {
    if (polled(i, cancel))
      return {};
    const double l = x[i - 2 * L];
    const double m = x[i] + x[i - 4 * L];
    const double c = x[i - L] + x[i - 3 * L];
    lm += l * m;
    lc += l * c;
    mc += m * c;
    cc += c * c;
    ll += l * l;
    sl += l;
    sm += m;
    sc += c;
  }
  out.plain = twoToneCosines(lm, lc, mc, cc, ll);
  if (n > 4 * L) {
    const auto count = static_cast<double>(n - 4 * L);
    // Subtracting the product of two sums over count turns raw products into products about the
    // mean without a second pass.
    out.twoAboutMean = twoToneCosines(lm - sl * sm / count, lc - sl * sc / count, mc - sm * sc / count,
                                      cc - sc * sc / count, ll - sl * sl / count);
  }
  if (n > 2 * L) {
    double num = 0.0, den = 0.0, outer = 0.0, middle = 0.0;
    for (std::size_t k = 2 * L; k < n; ++k) {
      if (polled(k, cancel))
        return {};
      const double sides = x[k] + x[k - 2 * L];
      num += sides * x[k - L];
      den += x[k - L] * x[k - L];
      outer += sides;
      middle += x[k - L];
    }
    if (out.plain.empty())
      out.plain = oneToneCosine(num, den);
    const auto count = static_cast<double>(n - 2 * L);
    out.oneAboutMean = oneToneCosine(num - outer * middle / count, den - middle * middle / count);
  }
  return out;
}

std::vector<double> toneCosines(std::size_t n, std::size_t lag, std::span<const double> x,
                                platform::CancelFlag cancel) {
  return toneCosineSets(n, lag, x, cancel).plain;
}

// Gauss-Newton fit with time scaled to 0..1, so a frequency w per sample becomes W = w * (n - 1).
// Any number of frequencies other than one or two is refused.
bool fitsSteadyTone(std::size_t n, std::span<const double> x, std::span<const double> frequencies,
                    platform::CancelFlag cancel) {
  const std::size_t k = frequencies.size();
  if ((k != 1 && k != 2) || n < 2)
    return false;
  const auto T = static_cast<double>(n - 1);
  // offset, a0, b0, (a1, b1), W0, (W1)
  double params[7] = {};
  for (std::size_t j = 0; j < k; ++j)
    params[1 + 2 * k + j] = frequencies[j] * T;
  const std::size_t linear = 2 * k + 1;
  const std::size_t all = 3 * k + 1;

  for (int solve = 0; solve < 4; ++solve) {
    // The first solve fits offset and amplitudes with the frequencies held. While the amplitudes
    // are 0 the derivative by frequency is 0 too, and including it would make the system singular.
    // Two tones have 5 unknowns here, then 7.
    const std::size_t unknowns = solve == 0 ? linear : all;
    double m[7][8] = {};
    Phasor phasors[2] = {Phasor(params[1 + 2 * k], T), Phasor(k == 2 ? params[2 + 2 * k] : 1.0, T)};
    for (std::size_t i = 0; i < n; ++i) {
      if (polled(i, cancel))
        return false;
      const double t = static_cast<double>(i) / T;
      double row[7];
      row[0] = 1.0;
      double model = params[0];
      for (std::size_t j = 0; j < k; ++j) {
        phasors[j].at(i);
        const double c = phasors[j].cos(), s = phasors[j].sin();
        const double a = params[1 + 2 * j], b = params[2 + 2 * j];
        row[1 + 2 * j] = c;
        row[2 + 2 * j] = s;
        row[1 + 2 * k + j] = (b * c - a * s) * t;
        model += a * c + b * s;
      }
      const double residual = x[i] - model;
      for (std::size_t p = 0; p < unknowns; ++p) {
        for (std::size_t q = p; q < unknowns; ++q)
          m[p][q] += row[p] * row[q];
        m[p][unknowns] += row[p] * residual;
      }
    }
    for (std::size_t p = 0; p < unknowns; ++p)
      for (std::size_t q = 0; q < p; ++q)
        m[p][q] = m[q][p];
    double step[7];
    if (!solveLinearSystem(m, unknowns, step))
      return false;
    for (std::size_t p = 0; p < unknowns; ++p)
      params[p] += step[p];
    for (std::size_t j = 0; j < k; ++j) {
      const double w = params[1 + 2 * k + j];
      if (!(w > 0.0 && w < std::numbers::pi * T))
        return false;
    }
  }

  double amplitude = std::abs(params[0]);
  for (std::size_t j = 0; j < k; ++j)
    amplitude += std::hypot(params[1 + 2 * j], params[2 + 2 * j]);
  // The input lies in -1..1, so a sum above 16 means large parts that cancel each other, as two
  // almost equal frequencies can do.
  if (amplitude > 16.0)
    return false;
  Phasor phasors[2] = {Phasor(params[1 + 2 * k], T), Phasor(k == 2 ? params[2 + 2 * k] : 1.0, T)};
  for (std::size_t i = 0; i < n; ++i) {
    if (polled(i, cancel))
      return false;
    double model = params[0];
    for (std::size_t j = 0; j < k; ++j) {
      phasors[j].at(i);
      model += params[1 + 2 * j] * phasors[j].cos() + params[2 + 2 * j] * phasors[j].sin();
    }
    if (std::abs(x[i] - model) > tolerance)
      return false;
  }
  return !platform::isCancelled(cancel);
}

bool isSteadyTone(std::size_t n, unsigned channels, double rate, const ToneView& view, platform::CancelFlag cancel) {
  if ((channels != 1 && channels != 2) || n == 0 || !std::isfinite(rate) || rate <= 0.0 ||
      static_cast<double>(n) > 36.0 * rate || platform::isCancelled(cancel))
    return false;
  // A lag of about 4 ms, 176 samples at 44100 Hz. The length then required, 8 * 176 + 24 = 1432,
  // is twice the 4 * (l0 + 3) samples that the longest lag reaches back.
  const auto l0 = static_cast<std::size_t>(std::max(1.0, std::round(rate / 250.0)));
  if (n < 8 * l0 + 24)
    return false;
  std::vector<double> x(n);
  for (unsigned c = 0; c < channels; ++c) {
    double high = view.at(0, c), low = high;
    for (std::size_t i = 0; i < n; ++i) {
      if (polled(i, cancel))
        return false;
      const double v = view.at(i, c);
      high = std::max(high, v);
      low = std::min(low, v);
    }
    // A constant channel passes without a fit, which also avoids dividing by a zero half range; if
    // every channel is constant the answer is true.
    if (high == low)
      continue;
    const double half = (high - low) / 2.0;
    const double mid = low + half;
    for (std::size_t i = 0; i < n; ++i)
      x[i] = (view.at(i, c) - mid) / half;
    bool passed = false;
    // Two sines can have equal cosines at one lag and cannot be separated there, so two more lags
    // get a try.
    for (std::size_t lag = l0; lag <= l0 + 2 && !passed; ++lag) {
      const auto r1 = toneCosineSets(n, lag, x, cancel);
      const auto r2 = toneCosineSets(n, lag + 1, x, cancel);
      std::vector<std::vector<double>> tried;
      for (const auto set : {&ToneCosines::plain, &ToneCosines::twoAboutMean, &ToneCosines::oneAboutMean}) {
        const auto candidates = toneFrequencies(r1.*set, r2.*set, lag);
        if (candidates.empty() || candidates.size() > 2 ||
            std::any_of(tried.begin(), tried.end(), [&](const auto& t) { return sameFrequencies(t, candidates); }))
          continue;
        if (fitsSteadyTone(n, x, candidates, cancel)) {
          passed = true;
          break;
        }
        tried.push_back(candidates);
      }
    }
    if (!passed)
      return false;
  }
  return !platform::isCancelled(cancel);
}

bool isSteadyToneRange(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  // An endFrame of 0 stands for the end of the audio.
  const std::uint64_t end = range.endFrame == 0 ? audio.frameCount() : range.endFrame;
  if (range.startFrame >= end || audio.frameCount() < end)
    return false;
  const unsigned channels = audio.channelCount();
  const ToneView view(audio.samples().data() + range.startFrame * channels, channels);
  return isSteadyTone(end - range.startFrame, channels, audio.sampleRate(), view, cancel);
}

// Looks for a tone after a run of frames that are exactly 0 in every channel. Without such a run,
// or with nothing after it, the answer is false. The 36 second limit here covers the silence too.
bool isSteadyToneAfterSilence(const DecodedAudio& audio, DetectionRange range, platform::CancelFlag cancel) {
  const std::uint64_t end = range.endFrame == 0 ? audio.frameCount() : range.endFrame;
  const double rate = audio.sampleRate();
  if (range.startFrame >= end || audio.frameCount() < end ||
      static_cast<double>(end - range.startFrame) > 36.0 * rate || platform::isCancelled(cancel))
    return false;
  const unsigned channels = audio.channelCount();
  const auto samples = audio.samples();
  std::uint64_t first = range.startFrame;
  for (; first < end; ++first) {
    if (first % 4096 == 0 && platform::isCancelled(cancel))
      return false;
    bool silent = true;
    for (unsigned c = 0; c < channels; ++c)
      silent = silent && samples[first * channels + c] == 0.0f;
    if (!silent)
      break;
  }
  if (first == range.startFrame || first == end)
    return false;
  const auto l0 = static_cast<std::uint64_t>(std::max(1.0, std::round(rate / 250.0)));
  if (end - first < 8 * l0 + 24)
    return false;
  // The first sounding frame becomes the start, so the jump out of silence does not spoil the fit.
  return isSteadyToneRange(audio, {first, end}, cancel);
}

} // namespace sorvane::engine::tempo_detail
