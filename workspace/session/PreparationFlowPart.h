#pragma once

#include "kit/SampleEditSettings.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/PreparationWork.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <bitset>
#include <cstdint>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;

// A preparation's way through the session: the request that checks the
// workspace, labels the loading pads, copies what the work needs and hands
// it to the preparation lane, and the result's way back to activation.
//
// Threads: the request runs on the message thread under the engine lock.
// The job runs on the preparation lane with only its PreparationWork; it
// posts the result back with callAsync, where a session already gone drops
// it.
class PreparationFlowPart {
public:
  static constexpr int padCount = PreparationWork::padCount;

  explicit PreparationFlowPart(Session& session) : session(session) {}
  PreparationFlowPart(const PreparationFlowPart&) = delete;
  PreparationFlowPart& operator=(const PreparationFlowPart&) = delete;

  // Starts preparing `state` (the current kit when null) with `change`
  // applied; false, with nothing changed, while a preparation runs, the
  // output has no rate, a hosted recall is stale, `expectedAuditionGeneration`
  // no longer holds or the files do not fit the pads.
  bool request(juce::StringArray files, int pad, workspace_state::SharedState state, workspace_state::Change change,
               juce::String label, std::optional<domain::SampleEditSettings> editSettings = std::nullopt,
               std::optional<int> option = std::nullopt,
               std::optional<std::uint64_t> expectedAuditionGeneration = std::nullopt, std::bitset<padCount> pads = {},
               std::optional<workspace_state::PadTransferOperation> transfer = std::nullopt,
               std::optional<domain::SampleReplacementEditPolicy> replacementPolicy = std::nullopt,
               std::optional<double> tempo = std::nullopt);

private:
  static void runJob(juce::WeakReference<Session> session, PreparationWork work);

  Session& session;
};

} // namespace sorvane::prototype::workspace
