#pragma once

// Header-only, so the support library links no editor code: its users link
// the kit model themselves.
#include "kit/SampleEqualizerSettings.h"

#include <cmath>
#include <cstdint>

namespace sorvane::bench {

// All 24 bands on, every shape among them, 8 of them dynamic bells: the
// heaviest settings the equalizer editor draws and drags.
inline domain::SampleEqualizerSettings busyEqualizerSettings() {
  domain::SampleEqualizerSettings settings;
  const std::uint8_t shapes[] = {0, 1, 2, 0, 5, 6, 7, 0};
  for (std::size_t i = 0; i < settings.bands.size(); ++i) {
    auto& band = settings.bands[i];
    band.enabled = true;
    band.shape = i == 0 ? 3 : i == 23 ? 4 : shapes[i % 8];
    band.frequency = static_cast<std::uint32_t>(25.0 * std::pow(2.0, static_cast<double>(i) * 0.4));
    band.gain = static_cast<std::int32_t>((i % 2 == 0 ? 1 : -1) * (1000 + 300 * static_cast<int>(i)));
    band.q = static_cast<std::uint16_t>(700 + 350 * (i % 5));
    band.slope = i == 0 ? 48 : 24;
    if (i % 3 == 1) { // 8 dynamic bells
      band.shape = 0;
      band.dynamic = true;
      band.range = -6000;
    }
  }
  return settings;
}

} // namespace sorvane::bench
