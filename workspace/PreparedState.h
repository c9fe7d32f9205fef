#pragma once

#include "engine/OrlithPreparationCache.h"
#include "engine/PlaybackSnapshot.h"
#include "engine/PreparedSample.h"
#include "workspace/PadWaveforms.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::workspace_state {

// What one preparation built on the worker, handed to activation on the
// message thread. Never changed after the worker returns it, except that
// activation moves the snapshot out.
struct PreparedState {
  // Empty when nothing was built (a failure, or nothing to change).
  SharedState state;
  // One per distinct sample of the loaded pads, at `outputRate`.
  std::vector<engine::PreparedSample> preparedSamples;
  engine::OrlithPreparationCache pitchContext;
  // Audio the snapshot keeps alive.
  std::vector<std::shared_ptr<const engine::DecodedAudio>> retainedAudio;
  // Distinct files imported by loads and replacements.
  std::vector<juce::File> importedFiles;
  std::unique_ptr<const engine::PlaybackSnapshot> snapshot;
  // The pad drawings carried over to `state`; the others are to be rendered.
  PadWaveforms waveforms;
  // Empty on success.
  juce::String error;
  int outputRate = 0;
  std::uint64_t generation = 0;
  // The engine's audition generation the request was made for: it moves
  // whenever the output starts or stops.
  std::optional<std::uint64_t> outputGeneration;
  std::optional<double> requestedEffectTempo;
  std::optional<double> effectTempo;
  // The State current at request time, kept only when a generation guards
  // the request.
  SharedState baseState;
  int selectedPad = 0;
  int targetCount = 0;
  Change change = Change::reprepare;
  std::optional<PadTransferOperation> transfer;
  int pad = 0;
  juce::String label;
  // Result text of replacements, bounces and normalisations.
  juce::String message;
  // A bounce published on disk (a file, or a folder of them).
  juce::String bounceLocation;
  // The change would leave the kit as it is.
  bool unchanged = false;
  // The engine's output generation of a sampler-source request.
  std::optional<std::uint64_t> samplerGeneration;
};

} // namespace sorvane::workspace_state
