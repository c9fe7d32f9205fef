#pragma once

#include "analysis/key/KeyDiagnostics.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace sorvane::engine::key_detail {

// Which channels the key stages analyse: {1, 0}, {1, 1} or {2, 0}.
struct ChannelLayout {
  std::uint16_t analysedChannels = 1;
  std::uint16_t firstChannel = 0;
  friend bool operator==(const ChannelLayout&, const ChannelLayout&) = default;
};

struct ChannelLayoutResult {
  ChannelLayout layout;
  bool completed = false;
};

struct SignalIdentity {
  bool oneSignal = false;
  bool completed = false; // false when the cancel flag stopped the test
};

// Within every window the channels differ only by a constant, or one is the
// other inverted up to a constant (exactly, compared as two-sum pairs).
SignalIdentity channelsCarryOneSignal(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                      const std::atomic<bool>* cancel);

// One channel for mono, for one signal on both channels or a practically
// silent second channel; otherwise both.
ChannelLayoutResult assessChannelLayout(const DecodedAudio& audio, const std::vector<DetectionRange>& windows,
                                        const std::atomic<bool>* cancel);

// The pass supports the tonic with a third, or holds more than two sustained
// pitch classes.
bool hasTransientPitchSupport(const KeyPassEvidence& evidence, std::int32_t tonic);

} // namespace sorvane::engine::key_detail
