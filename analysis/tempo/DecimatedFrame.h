#pragma once

namespace sorvane::engine::tempo_detail {

// One frame of a range decimated to about 8 kHz; the second channel stays 0
// for a mono source.
struct DecimatedFrame {
  float channel0 = 0.0f;
  float channel1 = 0.0f;

  float operator[](unsigned channel) const noexcept { return channel == 0 ? channel0 : channel1; }
};

} // namespace sorvane::engine::tempo_detail
