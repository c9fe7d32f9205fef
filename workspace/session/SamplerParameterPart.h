#pragma once

#include "decoding/LoadedSample.h"
#include "kit/SampleEditSettings.h"
#include "sampler/SamplerCue.h"
#include "workspace/SamplerSourceSnapshot.h"
#include "workspace/session/ProcessedSamplerSource.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SamplerCueAssignmentPart;
class ProjectDocument;
class LiveElasticPart;
class PreparationFlowPart;
class PreparedAudioPart;
class SamplerOperationPart;
class SamplerSourcePart;
class SamplerStatusPart;
class SamplerStemPart;
class UndoHistoryPart;
class WaveformPreviewPart;

// The sampler's pitch and time changes: the page they return to (the
// baseline), the page a change in flight will leave, the changes waiting for
// the workspace to be free, and the Sampler page's hooks they ask the view
// through. A change with pads that play the view's source becomes one
// preparation of the session; without, it is published at once.
//
// Threads: message thread only. Nothing here runs on a pool; a change's
// preparation hands back to the session, which publishes or reverts through
// this part.
class SamplerParameterPart {
public:
  using Snapshot = workspace_state::SamplerSourceSnapshot;

  // A pitch/time change waiting for the workspace to be free.
  struct QueuedChange {
    SamplerTempoOptions tempo;
    int pitch = 0;
    std::optional<Snapshot> baseline;
    bool tempoOptionsFlag = false;
    domain::StretchEngine engine = domain::StretchEngine::Orlith;
  };
  // What the parameter operations ask of the sampler view; each may be empty.
  struct Hooks {
    std::function<std::optional<Snapshot>()> capture;
    std::function<std::optional<LoadedSample>()> viewSource;
    // Not quiet: a refusal shows the view's own message.
    std::function<bool(const SamplerTempoOptions&)> applyTimeStretch;
    // Quiet.
    std::function<void(domain::StretchEngine)> setEngine;
    std::function<void(int cents)> applyPitch;
    std::function<void(const SamplerTempoOptions&, bool sourceKnown)> syncTempoControls;
    // The tempos the view's controls show, its tempo-options flag and
    // whether it knows the source's tempo.
    std::function<SamplerTempoOptions()> viewTempo;
    std::function<bool()> tempoOptionsFlag;
    std::function<bool()> sourceBpmKnown;
    std::function<juce::String()> orlithNotice;
    // A chooser waits for the user.
    std::function<bool()> chooserPending;
    // A workspace menu is open or the Edit view holds an unapplied entry.
    std::function<bool()> interactionPending;
  };

  SamplerParameterPart(SessionShared& shared, SamplerCueAssignmentPart& cueAssignment, ProjectDocument& document,
                       LiveElasticPart& liveElastic, PreparationFlowPart& preparationFlow,
                       PreparedAudioPart& preparedAudio, SamplerOperationPart& samplerOperations,
                       SamplerSourcePart& samplerSources, SamplerStatusPart& samplerStatus,
                       SamplerStemPart& samplerStems, UndoHistoryPart& undoHistory,
                       WaveformPreviewPart& waveformPreview)
      : shared(shared), cueAssignment(cueAssignment), document(document), liveElastic(liveElastic),
        preparationFlow(preparationFlow), preparedAudio(preparedAudio), samplerOperations(samplerOperations),
        samplerSources(samplerSources), samplerStatus(samplerStatus), samplerStems(samplerStems),
        undoHistory(undoHistory), waveformPreview(waveformPreview) {}
  SamplerParameterPart(const SamplerParameterPart&) = delete;
  SamplerParameterPart& operator=(const SamplerParameterPart&) = delete;

  void setHooks(Hooks bound) { viewHooks = std::move(bound); }
  const Hooks& hooks() const { return viewHooks; }
  // The page as the view shows it now; empty without a capture.
  std::optional<Snapshot> capturePage() const { return viewHooks.capture ? viewHooks.capture() : std::nullopt; }
  std::optional<LoadedSample> viewSource() const {
    return viewHooks.viewSource ? viewHooks.viewSource() : std::nullopt;
  }
  bool chooserPending() const { return viewHooks.chooserPending && viewHooks.chooserPending(); }
  bool interactionPending() const { return viewHooks.interactionPending && viewHooks.interactionPending(); }

  void remember();
  // Remembers the parameters as the baseline of `change`, the view's own
  // change (true when it took it); a refused change leaves no new baseline.
  bool change(const std::function<bool()>& change);
  void revert(bool keepTempoControls);
  bool previewTempo(const SamplerTempoOptions& options);
  void apply(const SamplerTempoOptions& options, int pitch, std::optional<Snapshot> baseline, bool tempoOptionsFlag,
             domain::StretchEngine engine);
  // Applies the waiting changes while the workspace is free (heartbeat);
  // true while an operation or a preparation still runs.
  bool drainQueue();
  // The change in flight failed: the page returns to what it was before it
  // and the waiting changes are dropped.
  void revertPendingChange();
  // The page as it will be once `record` is published.
  std::optional<Snapshot> snapshotOf(const ProcessedSamplerSource& record) const;
  // The pads of the current kit that play only the view's source.
  std::vector<std::size_t> padsPlayingViewSource() const;

  // The page the parameters return to, the page a change in flight will
  // leave, and the changes waiting for the workspace.
  const std::optional<Snapshot>& baseline() const { return baselinePage; }
  const std::optional<Snapshot>& pendingChange() const { return pendingPage; }
  const std::deque<QueuedChange>& queued() const { return waiting; }
  void setBaseline(std::optional<Snapshot> page) { baselinePage = std::move(page); }
  void setPendingChange(std::optional<Snapshot> page) { pendingPage = std::move(page); }
  // Tests queue a change as a busy workspace would.
  void queueChange(QueuedChange change) { waiting.push_back(std::move(change)); }
  // A request that follows the host's tempo replaces a newest one that does
  // too, keeping its baseline and flag; any other waits behind the rest.
  void queueRequest(QueuedChange change);
  void clearQueue() { waiting.clear(); }

private:
  SessionShared& shared;
  SamplerCueAssignmentPart& cueAssignment;
  ProjectDocument& document;
  LiveElasticPart& liveElastic;
  PreparationFlowPart& preparationFlow;
  PreparedAudioPart& preparedAudio;
  SamplerOperationPart& samplerOperations;
  SamplerSourcePart& samplerSources;
  SamplerStatusPart& samplerStatus;
  SamplerStemPart& samplerStems;
  UndoHistoryPart& undoHistory;
  WaveformPreviewPart& waveformPreview;
  Hooks viewHooks;
  std::optional<Snapshot> baselinePage;
  std::optional<Snapshot> pendingPage;
  std::deque<QueuedChange> waiting;
};

} // namespace sorvane::prototype::workspace
