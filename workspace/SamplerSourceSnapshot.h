#pragma once

#include "decoding/LoadedSample.h"
#include "kit/SampleEditSettings.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::workspace_state {

// The sampler page's source as an undo step brings it back: the source the
// sampler works on, the one its view shows and plays, and how it plays it.
// A plain value; copies share the audio.
struct SamplerSourceSnapshot {
  prototype::LoadedSample workspaceSource;
  prototype::LoadedSample viewSource;
  // The view source converted for playback at the output rate.
  std::shared_ptr<const engine::DecodedAudio> viewPlayback;
  // Empty while the source's tempo is not known (marked Unknown, or not set
  // and the file gives none).
  std::optional<double> sourceBpm = 120.0;
  double targetBpm = 120.0;
  bool followTempo = false;
  std::int32_t pitchCents = 0;
  domain::StretchEngine engine = domain::StretchEngine::Orlith;
  // The view's tempo-options flag, the tempos its controls showed and
  // whether it knew the source's tempo.
  bool tempoOptionsFlag = false;
  double viewSourceBpm = 120.0;
  double viewTargetBpm = 120.0;
  bool viewFollowTempo = false;
  bool sourceBpmKnown = false;
};

} // namespace sorvane::workspace_state
