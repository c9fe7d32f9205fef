/*
 * Slides a 512-point windowed transform over decimated audio and gives one onset value per hop,
 * averaged over the channels. Each channel carries the spectrum of its previous frame and two
 * frames of phase; these are read first and overwritten at the end of the step, so the frames must
 * be processed in order. The companion envelope uses the same phase weights but compares with a
 * ring of earlier spectra.
 */
#include "analysis/tempo/PhaseWeightedFlux.h"

#include "engine/orlith/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sorvane::engine::tempo_detail {

namespace {

constexpr std::size_t frameLength = 512;
// A real signal of 512 samples has 512 / 2 + 1 distinct bins.
constexpr std::size_t bins = 257;
constexpr std::size_t ringSlots = 12;

struct ChannelHistory {
  std::array<double, bins> magnitude{};
  std::array<double, bins> phase{};
  std::array<double, bins> phaseBefore{};
};

} // namespace

std::vector<double> phaseWeightedFlux(std::span<const DecimatedFrame> frames, std::uint64_t decimation,
                                      std::uint64_t hop, unsigned channels, platform::CancelFlag cancel,
                                      bool excludeEdgeBins, std::vector<double>* companion) {
  // Cleared before the early return, so input that is too short leaves no old values behind.
  if (companion != nullptr)
    companion->clear();
  std::vector<double> out;
  const std::size_t n = frames.size();
  if (n < frameLength || decimation == 0 || hop == 0)
    return out;
  const std::size_t expected = static_cast<std::size_t>(decimation * n / hop);
  out.reserve(expected);
  if (companion != nullptr)
    companion->reserve(expected);

  std::array<double, frameLength> window;
  for (std::size_t m = 0; m < frameLength; ++m)
    window[m] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(m) / 511.0);
  // Any channel count other than 2 reads channel 0 alone.
  const unsigned c0 = channels == 2 ? 2 : 1;
  std::array<ChannelHistory, 2> history{};
  // Laid out by channel, then slot, then bin.
  std::vector<double> ring(companion != nullptr ? ringSlots * 2 * bins : 0, 0.0);
  std::array<double, frameLength> re, im;
  std::array<double, bins> magnitude, phase, logMagnitude;
  const std::size_t edge = excludeEdgeBins ? 1 : 0;
  const auto& plan = orlith::fftPlan();

  std::uint64_t product = 0; // k x hop, kept exact
  for (std::size_t k = 0;; ++k, product += hop) {
    // Dividing the exact product avoids drift: with hop 221 and decimation 5 the starts are 0, 44,
    // 88, 132, 176, 221, where a fixed step of 44 would reach only 220.
    const std::size_t start = static_cast<std::size_t>(product / decimation);
    if (start + frameLength > n)
      break;
    if (platform::isCancelled(cancel))
      return out;
    double value = 0.0, value2 = 0.0;
    for (unsigned c = 0; c < c0; ++c) {
      for (std::size_t m = 0; m < frameLength; ++m) {
        re[m] = static_cast<double>(frames[start + m][c]) * window[m];
        im[m] = 0.0;
      }
      plan.transform(re.data(), im.data(), frameLength, false);
      double total = 0.0;
      for (std::size_t b = 0; b < bins; ++b) {
        magnitude[b] = std::sqrt(re[b] * re[b] + im[b] * im[b]) / 512.0;
        phase[b] = std::atan2(im[b], re[b]);
        logMagnitude[b] = std::log1p(1000.0 * magnitude[b]);
        total += logMagnitude[b];
      }
      ChannelHistory& h = history[c];
      double* slots = companion != nullptr ? ring.data() + c * ringSlots * bins : nullptr;
      double flux = 0.0, flux2 = 0.0;
      // Excluding the edges drops bins 0 and 256 from the flux, but they still count in the total
      // it is divided by.
      for (std::size_t b = edge; b + edge < bins; ++b) {
        // A steady sinusoid advances its phase equally each frame, so this second difference is a
        // multiple of a full turn. The sine and cosine wrap it to 0, and deviations up to 0.02
        // radian weigh nothing.
        const double dev = phase[b] - 2.0 * h.phase[b] + h.phaseBefore[b];
        const double weight = std::max(0.0, std::abs(std::atan2(std::sin(dev), std::cos(dev))) - 0.02);
        const std::size_t lo = b == 0 ? 0 : b - 1;
        const std::size_t hi = std::min(bins - 1, b + 1);
        // The loudest of three neighbouring bins is the reference, so a partial sliding into the
        // next bin is not taken for an onset.
        const double ref = std::max({h.magnitude[lo], h.magnitude[b], h.magnitude[hi]});
        flux += std::max(0.0, logMagnitude[b] - std::log1p(1000.0 * ref) - 0.002) * weight;
        if (slots != nullptr) {
          double ref2 = slots[b];
          for (std::size_t slot = 1; slot < ringSlots; ++slot)
            ref2 = std::max(ref2, slots[slot * bins + b]);
          flux2 += std::max(0.0, logMagnitude[b] - ref2 - 0.002) * weight;
        }
      }
      // Makes the value relative to the frame's log spectrum; the floor turns silence into 0.
      value += flux / std::max(total, 1e-15);
      if (slots != nullptr) {
        value2 += flux2 / std::max(total, 1e-15);
        // Written after the comparison, so a frame never meets itself, and replaces the oldest
        // slot. The neighbour maximum is stored here, so reading needs only one bin.
        double* slot = slots + (k % ringSlots) * bins;
        for (std::size_t j = 0; j < bins; ++j) {
          const std::size_t lo = j == 0 ? 0 : j - 1;
          const std::size_t hi = std::min(bins - 1, j + 1);
          slot[j] = std::max({logMagnitude[lo], logMagnitude[j], logMagnitude[hi]});
        }
      }
      h.magnitude = magnitude;
      // Must precede the next assignment, or both phases would be the current one.
      h.phaseBefore = h.phase;
      h.phase = phase;
    }
    // The first three frames only fill the history and report 0.
    out.push_back(k < 3 ? 0.0 : value / c0);
    if (companion != nullptr)
      companion->push_back(k < 3 ? 0.0 : value2 / c0);
  }
  return out;
}

} // namespace sorvane::engine::tempo_detail
