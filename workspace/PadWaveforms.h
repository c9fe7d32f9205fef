#pragma once

#include "engine/PlaybackSnapshot.h"
#include "workspace/WorkspaceState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane::workspace_state {

// The edit view's drawing of one pad's sound as heard with its settings.
struct RenderedPreview {
  // Per display column the minimum and maximum sample, at most 2048 pairs.
  std::vector<std::pair<double, double>> peaks;
  // Length of the rendered sound at `sampleRate` (time applied).
  std::uint64_t frames = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t startShiftFrames = 0;
  domain::SampleEditSettings settings;
};

// The last drawing made for one pad. It never keeps its sound alive: once
// the sound is freed the record no longer matches any pad.
struct PadWaveform {
  std::weak_ptr<const engine::DecodedAudio> source;
  domain::SampleEditSettings settings;
  std::uint32_t rate = 0;
  std::uint32_t rendererVersion = 0;
  std::shared_ptr<const RenderedPreview> preview;
  std::optional<double> tempo;

  // Holds a drawing of `pad`'s sound in `state` with its first layer's
  // settings, made at `rate` by the state's renderer. Tempos are not compared.
  bool matches(const State& state, int pad, std::uint32_t atRate) const;
};

using PadWaveforms = std::array<PadWaveform, State::padCount>;

// The table for a new kit state: each pad with a sound and a layer takes the
// first record that matches it, among the new records before it and then
// the previous table; the rest stay empty, to be rendered. From the pad at
// which `cancel` is found set, every record stays empty.
PadWaveforms collectPadWaveforms(const State& state, const engine::PlaybackSnapshot& snapshot,
                                 const PadWaveforms& previous, const std::atomic<bool>* cancel);

} // namespace sorvane::workspace_state
