/*
 * Merges a logarithmic grid with the frequencies where the response is sharp, giving one list for
 * drawing curves. makeDisplayFrequencies opens a copy of the settings, so bypassed bands still
 * count, and hands it to appendFeatures at amount 0 and, with a dynamic band, also at 1. The
 * sources append in no common order, so sorting and removing duplicates must come last.
 */
#include "edit/view/EqualizerDisplayFrequencies.h"

#include "edit/EqualizerResponse.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sorvane::prototype {
namespace {

void appendFeatures(std::vector<double>& out, const domain::SampleEqualizerSettings& open, double sampleRate,
                    double amount) {
  const engine::EqualizerResponse response(open, sampleRate, amount, 2);
  std::array<double, 360> features{};
  const auto count = response.featureFrequencies(features.data(), features.size());
  // The finite test also keeps NaN away from std::sort, which needs a strict ordering. The limits
  // are exclusive because the grid already holds both ends.
  for (std::size_t i = 0; i < count; ++i)
    if (std::isfinite(features[i]) && features[i] > 10.0 && features[i] < 30000.0)
      out.push_back(features[i]);
}

} // namespace

std::vector<double> makeDisplayFrequencies(const domain::SampleEqualizerSettings& settings, double sampleRate,
                                           int points) {
  const int n = std::clamp(points, 2, 1800);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(n) + 744);
  // With n = 4 this gives 10, about 144 and about 2080 Hz; the exact end is added after the loop.
  for (int g = 0; g < n - 1; ++g)
    out.push_back(10.0 * std::pow(3000.0, static_cast<double>(g) / (n - 1)));
  out.push_back(30000.0);

  auto open = settings;
  open.bypass = false;
  open.outputGain = 0;
  open.autoGain = false;
  bool dynamic = false;
  for (auto& band : open.bands) {
    band.bypass = false;
    if (!band.enabled)
      continue;
    out.push_back(std::clamp(static_cast<double>(band.frequency), 10.0, 30000.0));
    dynamic = dynamic || band.isDynamicCapable();
  }
  appendFeatures(out, open, sampleRate, 0.0);
  if (dynamic)
    appendFeatures(out, open, sampleRate, 1.0);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

} // namespace sorvane::prototype
