#pragma once

#include "engine/PlaybackSnapshot.h"
#include "engine/PreparedSample.h"
#include "workspace/LoadingAudition.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/PreparationWork.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SessionThreads;

// The rendered preview of an unapplied edit: a change the engine cannot
// play live is prepared in the background and swapped into the engine,
// with the applied playback kept to be put back at the end. The kit, the
// history and the pending edits never change here. It holds the context
// the preview was made in (kit, output, preparation, pad focus, tempo),
// the request, what was last prepared, and a request held while a
// preparation runs.
//
// Threads: message thread only, under the session's engine lock where the
// engine is touched. The preview's job runs on the session's live sample
// lane with what it copied (the states, the applied samples and its
// PreparationWork, the start hook included), reads nothing here, and hands
// its result back with callAsync; a result of another cancel flag or an
// older generation, or one that arrives after the session is gone, is
// dropped.
class LiveSamplePreviewPart {
public:
  using SharedState = workspace_state::SharedState;
  using Change = workspace_state::Change;
  using StartHook = std::function<void(const std::function<bool()>&)>;

  LiveSamplePreviewPart(SessionShared& shared, SessionThreads& threads, Session& session)
      : shared(shared), threads(threads), session(session) {}
  LiveSamplePreviewPart(const LiveSamplePreviewPart&) = delete;
  LiveSamplePreviewPart& operator=(const LiveSamplePreviewPart&) = delete;

  // Prepares `edited` in the background and plays it in place of the
  // applied kit; held while a preparation runs.
  void request(SharedState edited);
  // The live edit ended: a preview waiting for a preparation stays, any
  // other ends with the applied playback restored.
  void settle();
  void finish(bool restore);
  void discard();
  // Heartbeat step: resumes a held request, or ends a context gone stale.
  void retry();
  // A preparation of `change` to `state` superseded the context as
  // generation `revision`: the job in flight is dropped and the request
  // is held until the preparation ends.
  void invalidate(std::uint64_t revision, const SharedState& state, Change change);
  // An activation of `change` installs: a held request of a further edit
  // is asked for again once it ends (resume), and the preview is
  // discarded.
  void discardForActivation(Change change);
  void resumeAfterActivation();
  // The shutdown's cancel.
  void raiseCancel();
  bool isInstalled() const { return installed; }
  bool isRunning() const { return running; }
  bool hasContext() const { return base != nullptr; }
  // Called on the pool thread before each preview's preparation (tests hold
  // a job with it); empty in the program.
  void setStartHook(StartHook hook) { startHook = std::move(hook); }

private:
  using CancelFlag = workspace_state::CancelFlag;
  static constexpr std::size_t padCount = workspace_state::State::padCount;

  // What a preview's job takes and hands back.
  struct Job {
    SharedState base;
    SharedState request;
    std::uint64_t generation = 0;
    CancelFlag cancel;
    CancelFlag shutdown;
    bool compileApplied = false;
    std::vector<engine::PreparedSample> appliedSamples;
    PreparationWork work;
  };
  struct Result {
    std::shared_ptr<workspace_state::PreparedState> prepared;
    std::unique_ptr<const engine::PlaybackSnapshot> appliedSnapshot;
    juce::String error;
  };
  bool current() const;
  void prepare();
  static void run(juce::WeakReference<Session> session, Job job);
  void install(const Job& job, Result& result);

  SessionShared& shared;
  SessionThreads& threads;
  Session& session;
  // The context, the request and what was prepared last.
  SharedState base;
  SharedState requested;
  SharedState completed;
  // Requested again once the preparation that held it is activated.
  SharedState resume;
  std::unique_ptr<const engine::PlaybackSnapshot> appliedSnapshot;
  CancelFlag cancel;
  std::uint64_t generation = 0;
  std::uint64_t outputGeneration = 0;
  std::uint64_t playbackGeneration = 0;
  std::uint64_t revision = 0;
  int outputRate = 0;
  int pad = 0;
  bool selectionMode = false;
  std::bitset<padCount> selection;
  std::optional<double> tempo;
  bool running = false;
  bool installed = false;
  bool held = false;
  StartHook startHook;
};

} // namespace sorvane::prototype::workspace
