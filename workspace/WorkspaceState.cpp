/*
 * Answers per-pad queries on a state; the sound, frame and rate queries go through padLoaded,
 * which checks the index before samples is read.
 */
#include "workspace/WorkspaceState.h"

namespace sorvane::workspace_state {

State::State(domain::Kit kitValue, engine::RendererIdentity rendererValue)
    : kit(std::move(kitValue)), renderer(std::move(rendererValue)) {}

bool State::padLoaded(int pad) const {
  // The sign test comes first because the cast would turn -1 into a huge index.
  return pad >= 0 && static_cast<std::size_t>(pad) < padCount && samples[static_cast<std::size_t>(pad)].has_value();
}

bool State::padHoldsSound(int pad) const {
  return padLoaded(pad) && !kit.pad(static_cast<std::size_t>(pad)).layers().empty();
}

std::uint64_t State::padFrames(int pad) const {
  if (!padLoaded(pad))
    return 0;
  const auto& audio = samples[static_cast<std::size_t>(pad)]->audio;
  // A filled slot can still carry a null audio pointer, which counts as 0 frames.
  return audio != nullptr ? audio->frameCount() : 0;
}

std::uint32_t State::padSampleRate(int pad) const {
  if (!padLoaded(pad))
    return 0;
  const auto& audio = samples[static_cast<std::size_t>(pad)]->audio;
  return audio != nullptr ? audio->sampleRate() : 0;
}

} // namespace sorvane::workspace_state
