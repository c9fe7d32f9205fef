#pragma once

#include "workspace/LoadingAudition.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace sorvane::prototype::workspace {

// Where the kit's preparations stand: the generation that makes an older
// result stale, the request in flight (blocking the workspace or not, and
// guarded by an audition generation or not), the load it may cancel, the
// names and looks its pads show meanwhile, the rates the kit was prepared
// for and failed at, and the last failed activation's text; with the test
// hooks of a run's start and of an activation's commit.
//
// Threads: message thread only. A preparation's job reads nothing here: the
// session copies into its PreparationWork what it needs, the start hook
// included, and activates the result on the message thread.
class PreparationPart {
public:
  using CancelFlag = workspace_state::CancelFlag;
  using SharedState = workspace_state::SharedState;
  using PadLabel = std::optional<std::pair<juce::String, std::uint16_t>>;
  using StartHook = std::function<void(const std::function<bool()>&)>;
  using CommitHook = std::function<void(const workspace_state::PreparedState&)>;
  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);

  // A load (or a pad transfer) that undo may cancel while it is prepared:
  // its label, its cancel flag and the kit and current pad it started from.
  struct PendingLoad {
    std::uint64_t generation = 0;
    juce::String label;
    CancelFlag cancel;
    SharedState state;
    int pad = 0;
  };

  std::uint64_t generation() const { return current; }
  // A new request, or a change that makes the request in flight stale:
  // its result will be dropped. Returns the new generation.
  std::uint64_t supersede() { return ++current; }
  bool isCurrent(std::uint64_t generation) const { return generation == current; }

  bool inFlight() const { return running; }
  // An edit commit that lets the Edit view go on meanwhile.
  bool nonBlocking() const { return unblocked; }
  // The request in flight was guarded by an audition generation.
  bool auditionGuarded() const { return guarded; }
  void start(bool nonBlocking, bool auditionGuarded);
  // The result was taken: nothing is in flight.
  void finish();
  // The request in flight is given up: nothing is in flight, its load,
  // labels and editing resume are dropped, and the notice is cleared.
  // Raising the load's flag, moving the generation on and releasing the
  // Edit view's hold, which resumes the view, are the caller's.
  void abandon();

  const std::optional<PendingLoad>& pendingLoad() const { return load; }
  // The pending load of the request in flight, if it still is one.
  const PendingLoad* cancellableLoad() const;
  void holdLoad(PendingLoad pending) { load = std::move(pending); }
  void dropLoad() { load.reset(); }

  // The name and packed look a pad shows while `generation` loads onto it.
  void labelPadsFor(std::uint64_t generation);
  void setPadLabel(int pad, PadLabel label) { labels[static_cast<std::size_t>(pad)] = std::move(label); }
  void clearPadLabels();
  const PadLabel& padLabel(int pad) const;
  bool isPadPreparing(int pad) const;

  // Editing resumes on the current pad once `generation` activates.
  void resumeEditingAfter(std::uint64_t generation) { editResume = generation; }
  bool resumesEditingAfter(std::uint64_t generation) const { return editResume == generation; }
  void dropEditingResume() { editResume.reset(); }

  // The Edit view stays suspended while `generation` is prepared, as its
  // caller left it (a pad drag, a click that applied the typed entry); the
  // end of that preparation, whatever it is, resumes it.
  void holdEditing(std::uint64_t generation) { editHold = generation; }
  bool holdsEditing() const { return editHold.has_value(); }
  bool holdsEditingFor(std::uint64_t generation) const { return editHold == generation; }
  void releaseEditing() { editHold.reset(); }

  // A pad clicked while the entry being typed was applied first: it sounds
  // at once and becomes the current pad once that edit is in. Meanwhile
  // presses and bank changes leave the current pad alone.
  struct DeferredPadTrigger {
    std::uint64_t generation = 0;
    int pad = 0;
  };
  void deferPadTrigger(DeferredPadTrigger trigger) { deferred = trigger; }
  const std::optional<DeferredPadTrigger>& deferredPadTrigger() const { return deferred; }
  void dropDeferredPadTrigger() { deferred.reset(); }

  // The text of the last failed activation; it stays shown until a new
  // request clears it.
  const juce::String& notice() const { return failure; }
  void setNotice(juce::String text) { failure = std::move(text); }
  void clearNotice() { failure.clear(); }

  // The rate the kit was prepared at, and the rate whose automatic
  // re-preparation failed last; 0 for none.
  int preparedRate() const { return prepared; }
  int failedRate() const { return failed; }
  void setPreparedRate(int rate) { prepared = rate; }
  void setFailedRate(int rate) { failed = rate; }

  // Copied into every preparation as its start hook (tests hold one with it).
  void setStartHook(StartHook hook) { onStart = std::move(hook); }
  const StartHook& startHook() const { return onStart; }
  // Runs after activation checked a result and before it changes anything;
  // an exception fails the activation with nothing changed (tests).
  void setBeforeCommit(CommitHook hook) { beforeCommit = std::move(hook); }
  void runBeforeCommit(const workspace_state::PreparedState& result) const;

private:
  std::uint64_t current = 0;
  bool running = false;
  bool unblocked = false;
  bool guarded = false;
  std::optional<PendingLoad> load;
  std::array<PadLabel, padCount> labels;
  std::uint64_t labelsGeneration = 0;
  std::optional<std::uint64_t> editResume;
  std::optional<std::uint64_t> editHold;
  std::optional<DeferredPadTrigger> deferred;
  juce::String failure;
  int prepared = 0;
  int failed = 0;
  StartHook onStart;
  CommitHook beforeCommit;
};

} // namespace sorvane::prototype::workspace
