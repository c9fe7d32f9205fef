#pragma once

#include "decoding/DecodedAudio.h"
#include "engine/ElasticPlayback.h"
#include "engine/orlith/SourceAnalysis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sorvane::engine {

// What one layer of a pad plays, as the kernel reads it: the export from
// which live elastic starts are prepared off the audio thread.
struct PadLayerState {
  std::shared_ptr<const DecodedAudio> audio;
  std::int64_t regionStart = 0; // lowest frame of the range, also when reversed
  std::uint64_t regionLength = 0;
  bool reverse = false;
  std::uint8_t engineKind = 0;
  std::shared_ptr<const orlith::PreparedSource> orlithSource;
};

// The layers of one pad; empty (count 0) when the pad cannot play elastically.
struct PadLayerStates {
  static constexpr std::size_t maxLayers = 16;
  std::array<PadLayerState, maxLayers> layers{};
  std::size_t count = 0;
  std::uint32_t sampleRate = 0;

  // The same layers of the same sounds; Orlith layers also need the same
  // analysis. Slots past `count` do not count.
  friend bool operator==(const PadLayerStates& a, const PadLayerStates& b) noexcept {
    if (a.count != b.count || a.sampleRate != b.sampleRate)
      return false;
    for (std::size_t i = 0; i < a.count; ++i) {
      const PadLayerState& x = a.layers[i];
      const PadLayerState& y = b.layers[i];
      if (x.audio != y.audio || x.regionStart != y.regionStart || x.regionLength != y.regionLength ||
          x.reverse != y.reverse || x.engineKind != y.engineKind)
        return false;
      if (x.engineKind == 1 && x.orlithSource != y.orlithSource)
        return false;
    }
    return true;
  }
};

// Elastic playbacks started ahead for a pad's layers at a pitch and speed
// the user is dragging, so a hit sounds at once without the start's seek on
// the audio thread. Owned by the caller; the kernel only copies from the
// engines while the record is installed.
struct LiveElasticStart {
  std::array<PadLayerState, PadLayerStates::maxLayers> layers{};
  std::array<std::unique_ptr<ElasticPlayback>, PadLayerStates::maxLayers> engines{};
  std::size_t layerCount = 0;
  std::uint32_t sampleRate = 0;
  std::int32_t pitch = 0;     // cents
  std::uint16_t speed = 1000; // per mille
};

} // namespace sorvane::engine
