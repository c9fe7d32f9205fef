/*
 * Builds bands and whole records for the equalizer tests and measures a signal's response at one
 * frequency. The dynamic builder extends the plain one, and the 24-band record is made from both,
 * so that the tests share one demanding setup. Tests change bands of that record by slot number,
 * so moving a band to another slot changes what they check.
 */
#pragma once

#include "kit/SampleEqualizerSettings.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sorvane::test {

// An enabled band of the given shape; the other fields keep their defaults.
inline domain::SampleEqualizerBand band(std::uint8_t shape, std::uint32_t frequency, std::int32_t gain = 0,
                                        std::uint16_t q = 1000, std::uint8_t channel = 0) {
  // Gain and Q are in thousandths: band(0, 1000, 6000) is 6 dB at 1000 Hz with a Q of 1.
  domain::SampleEqualizerBand b;
  b.enabled = true;
  b.shape = shape;
  b.frequency = frequency;
  b.gain = gain;
  b.q = q;
  b.channel = channel;
  return b;
}

// Range and threshold come before Q here, unlike in the plain builder, and are in thousandths of a
// dB. A gain of 0 with a range of -6000 goes from 0 dB at rest to -6 dB at the full amount.
inline domain::SampleEqualizerBand dynamicBand(std::uint8_t shape, std::uint32_t frequency, std::int32_t gain,
                                               std::int32_t range, std::int32_t threshold, std::uint16_t q = 1000,
                                               std::uint8_t channel = 0) {
  domain::SampleEqualizerBand b = band(shape, frequency, gain, q, channel);
  b.dynamic = true;
  b.range = range;
  b.threshold = threshold;
  return b;
}

// 24 bands that exercise every shape, routing and the dynamics (8 dynamic).
inline domain::SampleEqualizerSettings busySettings(bool stereoRoutings = true) {
  domain::SampleEqualizerSettings s;
  // Without stereo routings no band sits on channel 1, 2 or 4, so a mono source keeps a single
  // output channel. The left bands move to mid so that this routing is still exercised.
  const std::uint8_t side = stereoRoutings ? 4 : 0;
  const std::uint8_t right = stereoRoutings ? 2 : 0;
  const std::uint8_t left = stereoRoutings ? 1 : 3;
  s.bands[0] = band(3, 30, 0, 1000);
  s.bands[0].slope = 48;
  s.bands[1] = band(4, 18000, 0, 1400);
  s.bands[1].slope = 18;
  s.bands[2] = band(1, 120, 3000, 707);
  s.bands[3] = band(2, 9000, -2500, 707);
  s.bands[4] = band(0, 250, -4000, 2000);
  s.bands[5] = band(0, 500, 2000, 1500, left);
  s.bands[6] = band(0, 800, -3000, 3000, right);
  s.bands[7] = band(0, 1200, 1500, 800, 3);
  s.bands[8] = band(0, 2200, -2000, 1200, side);
  s.bands[9] = band(5, 3100, 0, 8000);
  s.bands[10] = band(0, 60, 1000, 300);
  s.bands[11] = band(7, 1500, 2000, 700);
  s.bands[12] = band(0, 4500, 1000, 5000);
  s.bands[13] = band(0, 6500, -1500, 900);
  s.bands[14] = band(2, 12000, 1500, 500);
  s.bands[15] = band(0, 14000, -1000, 2500, left);
  s.bands[16] = dynamicBand(0, 180, 0, -6000, -30000);
  s.bands[17] = dynamicBand(1, 90, 2000, -8000, -36000);
  s.bands[18] = dynamicBand(2, 7000, -2000, 5000, -40000);
  s.bands[19] = dynamicBand(0, 2600, 1000, -9000, -28000, 2500, 3);
  s.bands[20] = dynamicBand(0, 3400, 0, -4000, -32000, 1800, side);
  s.bands[21] = dynamicBand(7, 1000, 1000, 3000, -26000, 900);
  s.bands[22] = dynamicBand(0, 5000, 0, -12000, -34000, 4000, right);
  s.bands[23] = dynamicBand(0, 400, -1000, -6000, -20000, 1200, left);
  for (auto& b : s.bands)
    if (b.dynamic) {
      // Times are in milliseconds. They are short enough for the dynamics to move within a test:
      // 60 ms is 2880 frames at 48 kHz.
      b.attack = 3;
      b.release = 60;
    }
  return s;
}

// Single-bin DFT of a real signal at frequency f.
inline std::complex<double> dft(const std::vector<double>& x, double f, double fs) {
  // Sums over the whole signal without scaling, so a unit impulse at index 0 gives 1 at every
  // frequency. The frequency need not fall on a grid, but the signal must have died away by its
  // end for the result to be the true response.
  std::complex<double> sum = 0.0;
  const double w = 2.0 * std::numbers::pi * f / fs;
  for (std::size_t n = 0; n < x.size(); ++n)
    sum += x[n] * std::polar(1.0, -w * static_cast<double>(n));
  return sum;
}

} // namespace sorvane::test
