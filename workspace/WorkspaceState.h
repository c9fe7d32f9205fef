#pragma once

#include "decoding/LoadedSample.h"
#include "kit/Kit.h"
#include "kit/RendererIdentity.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace sorvane::workspace_state {

// The kit and what the workspace holds for each pad, as one immutable value
// shared by pointer to const. An edit copies it and changes the copy.
struct State {
  static constexpr std::size_t padCount = domain::Kit::padCount;

  State(domain::Kit kit, engine::RendererIdentity renderer);

  domain::Kit kit;
  // The loaded sound of each pad; present exactly when the pad has one.
  std::array<std::optional<prototype::LoadedSample>, padCount> samples;
  engine::RendererIdentity renderer;
  // The sampler source each pad's cue was last cut from.
  std::array<std::optional<prototype::LoadedSample>, padCount> padCueSources;

  // A loaded sound sits in the pad's slot.
  bool padLoaded(int pad) const;
  // Loaded, and the kit pad has a layer to play it.
  bool padHoldsSound(int pad) const;
  // Frames of the pad's loaded audio; 0 when it has none.
  std::uint64_t padFrames(int pad) const;
  std::uint32_t padSampleRate(int pad) const;
};

using SharedState = std::shared_ptr<const State>;

} // namespace sorvane::workspace_state
