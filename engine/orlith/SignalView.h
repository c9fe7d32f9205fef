#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvane::orlith {

// Planar float channels of equal length.
using Channels = std::vector<std::vector<float>>;

// Channels of equal length read where they lie: frame n of channel c is
// channels[c][n * step], so interleaved audio and a buffer read backwards
// need no copy. Owns nothing.
struct SignalView {
  static constexpr unsigned maxChannels = 8;

  std::array<const float*, maxChannels> channels{};
  unsigned channelCount = 0;
  std::int64_t frames = 0;
  std::ptrdiff_t step = 1;

  SignalView() = default;
  // Every channel of `planar`, which must outlive the view; at most
  // maxChannels are read.
  SignalView(const Channels& planar) noexcept {
    channelCount = static_cast<unsigned>(planar.size() < maxChannels ? planar.size() : maxChannels);
    frames = planar.empty() ? 0 : static_cast<std::int64_t>(planar.front().size());
    for (unsigned c = 0; c < channelCount; ++c)
      channels[c] = planar[c].data();
  }

  float operator()(unsigned channel, std::int64_t frame) const noexcept { return channels[channel][frame * step]; }

  // The same frames last to first.
  SignalView reversed() const noexcept {
    SignalView r = *this;
    if (frames > 0)
      for (unsigned c = 0; c < channelCount; ++c)
        r.channels[c] += (frames - 1) * step;
    r.step = -step;
    return r;
  }
};

} // namespace sorvane::orlith
