#pragma once

#include <array>
#include <cstdint>

namespace sorvane::engine {

// What a pad is playing, for playheads and level meters.
struct PadVoiceStatus {
  std::uint8_t active = 0;
  double progress = 0.0;
  double position = 0.0;
  std::array<std::uint8_t, 16> sampleId{};
  std::uint8_t originalSound = 0;
  std::uint8_t releasing = 0;
  double releasePosition = 0.0;
  double levelAtRelease = 0.0;
  double releaseShare = 0.0;
  double level = 0.0;
};

} // namespace sorvane::engine
