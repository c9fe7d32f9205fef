/*
 * Turns two lists of spectrum points into equalizer bands. Each list is cleaned into sorted log2
 * keys, sampled on one shared bin grid and subtracted; flag arrays carry the usable bins from step
 * to step, and too few of them end the work with an empty result. The curve then goes to
 * fitEqualizerToCurve, and the fitted gains are measured with peakResponseDb and shrunk in a
 * bounded loop while the peak is too high. The grid depends on the rate alone, so target and fit
 * agree though each derives it separately.
 */
#include "edit/equalizer/MatchEqualizer.h"

#include "edit/EqualizerResponse.h"
#include "edit/equalizer/EqualizerCurveFit.h"

#include <algorithm>
#include <cmath>

namespace sorvane::engine {
namespace {

struct MatchGrid {
  double c = 48000.0; // the clamped rate
  double top = 20000.0;
  double width = 0.0; // bin width in octaves
  double first = 0.0; // log2 of the first bin
};

// Puts bin 0 at 20 Hz and the last bin at top, evenly in octaves. At 48000 Hz the top is 20000 Hz
// and the width log2(1000) / 191, about 0.0522 octaves; at 8000 Hz the top falls to 3920 Hz, which
// stays below half the rate. The rate must be finite, since std::clamp does not replace NaN.
MatchGrid matchGrid(double sampleRate) {
  MatchGrid grid;
  grid.c = std::clamp(sampleRate, 8000.0, 192000.0);
  grid.top = std::min(0.49 * grid.c, 20000.0);
  grid.first = std::log2(20.0);
  grid.width = std::log2(grid.top / 20.0) / static_cast<double>(matchBinCount - 1);
  return grid;
}

} // namespace

MatchSpectrum makeMatchSpectrum(std::span<const SpectrumPoint> points, double upperLimitHz) {
  MatchSpectrum spectrum;
  const std::size_t n = points.size();
  const std::size_t m = std::min<std::size_t>(n, 1024);
  std::vector<std::pair<double, double>> kept;
  kept.reserve(m);
  // Long inputs are thinned to 1024 evenly spread indices that keep both ends: 2047 points give 0,
  // 2, 4 and so on up to 2046. An empty input makes m zero, so n - 1 is never evaluated.
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t index = m == 1 ? 0
                                     : static_cast<std::size_t>(static_cast<double>(n - 1) * static_cast<double>(i) /
                                                                static_cast<double>(m - 1));
    const SpectrumPoint& point = points[std::min(index, n - 1)];
    if (!std::isfinite(point.frequency) || !std::isfinite(point.level) || point.frequency < 10.0 ||
        point.frequency > upperLimitHz)
      continue;
    kept.emplace_back(std::log2(point.frequency), std::clamp(point.level, -180.0, 120.0));
  }
  // Stability matters for the merge below: points with equal keys stay in input order, so the last
  // one given wins.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  spectrum.points.reserve(kept.size());
  for (const auto& point : kept) {
    if (!spectrum.points.empty() && spectrum.points.back().first == point.first)
      spectrum.points.back() = point;
    else
      spectrum.points.push_back(point);
  }
  // peakDb starts at -105, so an empty or quieter spectrum stays exactly there and
  // matchTargetCurve refuses it.
  for (const auto& point : spectrum.points)
    spectrum.peakDb = std::max(spectrum.peakDb, point.second);
  return spectrum;
}

std::optional<double> interpolateMatchSpectrum(const MatchSpectrum& spectrum, double k) {
  const auto& points = spectrum.points;
  // The negated comparisons also turn a NaN key away. Past this test lower_bound cannot return the
  // end, and above - 1 exists unless the key is the first one.
  if (points.empty() || !(k >= points.front().first) || !(k <= points.back().first))
    return std::nullopt;
  const auto above = std::lower_bound(points.begin(), points.end(), k,
                                      [](const auto& point, double key) { return point.first < key; });
  if (above->first == k || above == points.begin())
    return above->second;
  const auto below = above - 1;
  if (above->first - below->first > 0.5)
    return std::nullopt;
  return std::lerp(below->second, above->second, (k - below->first) / (above->first - below->first));
}

bool hasEnoughSharedBins(const MatchBinFlags& flags, double binWidthOctaves) {
  std::size_t count = 0;
  std::size_t first = matchBinCount;
  std::size_t last = 0;
  for (std::size_t i = 0; i < matchBinCount; ++i) {
    if (!flags[i])
      continue;
    ++count;
    first = std::min(first, i);
    last = i;
  }
  // The flagged bins may be scattered, but their span must be wide too: at 0.0522 octaves per bin,
  // two octaves need last - first to be at least 39.
  return count >= 24 && first < last && static_cast<double>(last - first) * binWidthOctaves >= 2.0;
}

double peakResponseDb(const domain::SampleEqualizerSettings& settings, double sampleRate) {
  const EqualizerResponse response(settings, sampleRate, 0.0, 2);
  const double top = std::min(0.499 * sampleRate, 30000.0);
  double peak = 0.0;
  for (std::size_t j = 0; j < 384; ++j)
    peak = std::max(
        peak, std::fabs(response.responseDb(10.0 * std::pow(top / 10.0, static_cast<double>(j) / 383.0), viewAverage)));
  // A narrow band can peak between the sweep's points.
  for (const domain::SampleEqualizerBand& band : settings.bands) {
    if (!band.enabled)
      continue;
    // q is stored in thousandths. Dividing by it scales the side probes with the band's width: a q
    // of 10 probes 0.05 octaves either way.
    const double q = static_cast<double>(band.q) / 1000.0;
    for (double x : {-0.5, 0.0, 0.5}) {
      const double f = std::clamp(static_cast<double>(band.frequency) * std::exp2(x / q), 10.0, top);
      peak = std::max(peak, std::fabs(response.responseDb(f, viewAverage)));
    }
  }
  return peak;
}

std::optional<std::vector<SpectrumPoint>> matchTargetCurve(std::span<const SpectrumPoint> sound,
                                                           std::span<const SpectrumPoint> reference, double sampleRate,
                                                           double amount) {
  if (sound.empty() || reference.empty() || !std::isfinite(sampleRate) || !std::isfinite(amount))
    return std::nullopt;
  const MatchGrid grid = matchGrid(sampleRate);
  const MatchSpectrum ours = makeMatchSpectrum(sound, grid.top);
  const MatchSpectrum theirs = makeMatchSpectrum(reference, grid.top);
  if (ours.points.size() < 8 || theirs.points.size() < 8 || ours.peakDb <= -105.0 || theirs.peakDb <= -105.0)
    return std::nullopt;

  // Only bins where both carry real content, within 50 dB of their peaks.
  std::array<double, matchBinCount> difference{};
  MatchBinFlags valid{};
  const double ourFloor = std::max(ours.peakDb - 50.0, -105.0);
  const double theirFloor = std::max(theirs.peakDb - 50.0, -105.0);
  for (std::size_t i = 0; i < matchBinCount; ++i) {
    const double key = grid.first + static_cast<double>(i) * grid.width;
    const auto a = interpolateMatchSpectrum(ours, key);
    const auto b = interpolateMatchSpectrum(theirs, key);
    if (a && b && *a > ourFloor && *b > theirFloor) {
      valid[i] = true;
      difference[i] = *b - *a;
    }
  }
  if (!hasEnoughSharedBins(valid, grid.width))
    return std::nullopt;

  // A triangle one third of an octave wide each way; a bin whose
  // neighbourhood is mostly missing is not trusted.
  std::array<double, matchBinCount> smoothed{};
  MatchBinFlags smoothedValid{};
  for (std::size_t i = 0; i < matchBinCount; ++i) {
    if (!valid[i])
      continue;
    double all = 0.0;
    double present = 0.0;
    double sum = 0.0;
    for (std::size_t k = 0; k < matchBinCount; ++k) {
      const double distance = std::fabs(static_cast<double>(k) - static_cast<double>(i)) * grid.width;
      const double t = std::max(0.0, 1.0 - distance / (1.0 / 3.0));
      all += t;
      if (valid[k]) {
        present += t;
        sum += t * difference[k];
      }
    }
    // At the edge of a shared range with nothing beyond it, a 0.0522 octave grid gives present /
    // all of about 0.58, so that bin drops out; one bin further in reaches 0.71 and stays. The
    // total counts only bins on the grid, so the grid's own ends are not penalised.
    if (present >= 0.65 * all) {
      smoothedValid[i] = true;
      smoothed[i] = sum / present;
    }
  }
  if (!hasEnoughSharedBins(smoothedValid, grid.width))
    return std::nullopt;

  std::vector<double> values;
  values.reserve(matchBinCount);
  for (std::size_t i = 0; i < matchBinCount; ++i)
    if (smoothedValid[i])
      values.push_back(smoothed[i]);
  std::sort(values.begin(), values.end());
  const std::size_t count = values.size();
  const double median = (values[(count - 1) / 2] + values[count / 2]) / 2.0;

  const double share = std::clamp(amount, 0.0, 1.0);
  std::vector<SpectrumPoint> target(matchBinCount);
  for (std::size_t i = 0; i < matchBinCount; ++i) {
    target[i].frequency = std::exp2(grid.first + static_cast<double>(i) * grid.width);
    if (!smoothedValid[i])
      continue;
    std::size_t from = i;
    while (from > 0 && smoothedValid[from - 1])
      --from;
    std::size_t to = i;
    while (to + 1 < matchBinCount && smoothedValid[to + 1])
      ++to;
    // The gain fades to zero at both ends of each unbroken run and is full from half an octave
    // inwards: at 0.0522 octaves per bin, 5 bins in gives 0.52 and 10 bins give 1. Gaps inside the
    // range are faded the same way.
    const double distance = static_cast<double>(std::min(i - from, to - i));
    const double taper = std::clamp(2.0 * distance * grid.width, 0.0, 1.0);
    target[i].level = share * std::clamp(smoothed[i] - median, -12.0, 12.0) * taper;
  }
  return target;
}

std::optional<domain::SampleEqualizerSettings> computeMatchEqualizer(std::span<const SpectrumPoint> sound,
                                                                     std::span<const SpectrumPoint> reference,
                                                                     double sampleRate, double amount,
                                                                     std::size_t maxBands) {
  if (maxBands == 0)
    return std::nullopt;
  const auto target = matchTargetCurve(sound, reference, sampleRate, amount);
  if (!target)
    return std::nullopt;
  const MatchGrid grid = matchGrid(sampleRate);
  domain::SampleEqualizerSettings settings = fitEqualizerToCurve(*target, grid.c, std::min<std::size_t>(maxBands, 12));
  settings.autoGain = true;
  for (domain::SampleEqualizerBand& band : settings.bands)
    band.gain = std::clamp(band.gain, -12000, 12000);
  // The peak need not shrink in exact proportion to the gains, so each pass measures it anew. A
  // peak of 15 dB gives k of about 0.799 and turns a gain of 10000 into 7986. Truncation toward
  // zero never enlarges a gain, and 11.98 leaves a little room under the limit.
  for (int pass = 0; pass < 8; ++pass) {
    const double peak = peakResponseDb(settings, grid.c);
    if (peak <= 12.0)
      break;
    const double k = 11.98 / peak;
    settings.outputGain = static_cast<std::int32_t>(std::trunc(static_cast<double>(settings.outputGain) * k));
    for (domain::SampleEqualizerBand& band : settings.bands)
      band.gain = static_cast<std::int32_t>(std::trunc(static_cast<double>(band.gain) * k));
  }
  return settings;
}

} // namespace sorvane::engine
