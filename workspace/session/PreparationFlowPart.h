#pragma once

#include "kit/SampleEditSettings.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/PreparationWork.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SessionThreads;

// A preparation's way through the session: the request that checks the
// workspace, labels the loading pads, copies what the work needs and hands
// it to the preparation lane, and the activation that checks the result
// against the workspace as it now is, installs it with its undo step or
// says why not, and ends the request's loads, previews and busy state.
//
// Threads: message thread, under the engine lock for the request and the
// activation. The job runs on the preparation lane with only its
// PreparationWork; it posts the result back with callAsync, where a session
// already gone drops it.
class PreparationFlowPart {
public:
  static constexpr int padCount = PreparationWork::padCount;

  PreparationFlowPart(SessionShared& shared, SessionThreads& threads, Session& session)
      : shared(shared), threads(threads), session(session) {}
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
  // Makes a finished preparation the workspace's, or says why it is not;
  // a superseded one is dropped without a word.
  void activate(std::shared_ptr<workspace_state::PreparedState> prepared);
  // Gives up the request in flight: its load is cancelled and the workspace
  // stops waiting. Moving the generation on, so that the job's late result
  // is dropped, is the caller's.
  void abandonInFlight();
  // Ends the Edit view's hold by a preparation, if one holds it, and
  // resumes the view; with `focus` its field takes the keyboard focus back.
  void releaseEditing(bool focus);

  // Where a published bounce lies, as the end of a failure text; empty
  // without one.
  static juce::String bounceLocationText(const workspace_state::PreparedState& prepared);

  // The tempo the kit's effects were last prepared for; the heartbeat and a
  // kit replacement move it on when the effects need no new preparation.
  double activatedTempo() const { return activatedPlaybackTempo; }
  void setActivatedTempo(double tempo) { activatedPlaybackTempo = tempo; }

private:
  static void runJob(juce::WeakReference<Session> session, PreparationWork work);
  // The transfer's caller left the Edit view suspended for it.
  static bool suspendsEditing(const std::optional<workspace_state::PadTransferOperation>& transfer);
  // Activation's install and commit, and the end steps of every outcome.
  // True when the live starts were carried over to the applied kit.
  bool applyPrepared(workspace_state::PreparedState& prepared);
  void finishActivation(const workspace_state::PreparedState& prepared, bool succeeded);

  SessionShared& shared;
  SessionThreads& threads;
  Session& session;
  double activatedPlaybackTempo = 120.0;
};

} // namespace sorvane::prototype::workspace
