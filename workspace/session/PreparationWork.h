#pragma once

#include "engine/OrlithPreparationCache.h"
#include "engine/PreparedSample.h"
#include "kit/SampleEditSettings.h"
#include "workspace/LoadingAudition.h"
#include "workspace/PadWaveforms.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

// The worker's half of one preparation, copied from the session when the
// request is made so that the job never touches the session.
//
// Threads: filled on the message thread, then run on the preparation lane,
// which owns it from then on; its result goes back with callAsync.
struct PreparationWork {
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  // The live audio budget when the session narrows none.
  static constexpr std::uint64_t defaultLiveAudioBudget = std::uint64_t{8} << 30;

  std::uint64_t liveAudioBudget = defaultLiveAudioBudget;
  std::int64_t processingThreadCap = -1;
  workspace_state::SharedState state;
  std::array<std::optional<engine::PreparedSample>, padCount> preparedPads;
  std::vector<std::weak_ptr<const engine::DecodedAudio>> liveAudio;
  juce::StringArray files;
  int pad = 0;
  int outputRate = 0;
  workspace_state::CancelFlag workspaceCancel;
  workspace_state::CancelFlag operationCancel;
  std::uint64_t generation = 0;
  workspace_state::Change change = workspace_state::Change::reprepare;
  std::optional<domain::SampleEditSettings> editSettings;
  std::optional<int> option;
  std::optional<std::uint64_t> auditionGenerationGuard;
  std::optional<double> tempo;
  workspace_state::SharedState guardBase;
  int currentPad = 0;
  std::vector<int> targets;
  std::bitset<padCount> targetSet;
  std::bitset<padCount> pads;
  std::optional<workspace_state::PadTransferOperation> transfer;
  std::optional<domain::SampleReplacementEditPolicy> replacementPolicy;
  std::optional<double> effectTempo;
  juce::String label;
  std::optional<std::uint64_t> outputGenerationGuard;
  // A copy of the session's cache of pitch/time preparations; the
  // compile extends it and activation takes it back.
  engine::OrlithPreparationCache pitchCache;
  // The session's pad drawings at request time.
  workspace_state::PadWaveforms currentWaveforms;
  // Called on the worker before anything else, with the run's cancel
  // test; empty in the program (tests hold a preparation with it).
  std::function<void(const std::function<bool()>&)> startHook;

  // Imports, applies the change, compiles; nothing when cancelled.
  // Throws nothing: a failure is the result's error text.
  std::shared_ptr<workspace_state::PreparedState> run();
  // The request's State with the draft edit applied and, for the
  // normalisation kinds, the pads normalised; writes the result text and
  // `unchanged`. Empty when cancelled; throws the failure's text.
  workspace_state::SharedState normalizePeaks(workspace_state::PreparedState& prepared) const;
};

} // namespace sorvane::prototype::workspace
