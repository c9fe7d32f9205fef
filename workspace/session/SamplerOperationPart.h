#pragma once

#include "decoding/LoadedSample.h"
#include "engine/OrlithPreparationCache.h"
#include "kit/SampleEditSettings.h"
#include "sampler/SamplerCue.h"
#include "stems/cache/SamplerStemCache.h"
#include "workspace/LoadingAudition.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/ProcessedSamplerSource.h"
#include "workspace/session/SamplerSourceHistory.h"
#include "workspace/session/SamplerStemSet.h"
#include "workspace/session/SourceProcessingMessages.h"
#include "workspace/session/StemReadiness.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::workspace_state {
class SamplerViewRenderDirectory;
}

namespace sorvane::prototype::workspace {

class Session;
class SessionShared;
class SessionThreads;

// The sampler's running operations: a stem job, a source processing and a
// trim, with their flags, cancel flag and retry, the sources the renders
// were made from, the render waiting to be published, the processing
// request waiting for the pads, and the Sampler page's hooks that show
// them. The stems themselves are the session's stem part, which every
// operation reads and installs into.
//
// Threads: message thread, except the jobs. A stem job and a trim job run
// on the session's preparation lane, a processing job too (its own file);
// each works on what it copied at its start, tests its cancel flag and the
// session's closing flag, and hands its result back with callAsync through
// a weak reference of the session, so a result after the session is gone
// is dropped. Every result is checked against the stem part's request
// generation before anything changes. The test hooks are called on the
// pool thread.
class SamplerOperationPart {
public:
  using CancelFlag = workspace_state::CancelFlag;
  using SharedState = workspace_state::SharedState;

  // What the session tells the sampler view of its stems and operations;
  // the Sampler page fills them, and each may be empty.
  struct Hooks {
    // The operation display: running, text, stems available, stems
    // supported, fraction (-1 while indeterminate).
    std::function<void(bool, const juce::String&, bool, bool, double)> progress;
    std::function<void(int preset, bool matching)> stemPreset;
    std::function<void(int selection)> soloStem;
    std::function<void(int mask)> stemMask;
    // The applied mix was made from the stems now offered.
    std::function<void(bool)> appliedMixCurrent;
    // The failure stays shown and the stem action offers retry and discard.
    std::function<void(const juce::String&)> retryableFailure;
    // The tempo options, with the given source-tempo-known flag or, when
    // none is given, the view's own.
    std::function<void(const SamplerTempoOptions&, std::optional<bool>)> tempoOptions;
    // The view's source is no longer busy and its processing preview ends.
    std::function<void()> operationEnded;
    std::function<void(std::shared_ptr<StreamingPreview>)> preparedPlayback;
    std::function<void()> clearPreparedPlayback;
    // Applies the view's own pitch again, showing its refusal.
    std::function<void()> reapplyPitch;
    std::function<int()> pitch;
    // The main stem action reads "Apply mix".
    std::function<bool()> applyMixOffered;
    // Publication: the view's playback audio and whether it has an Orlith
    // analysis of it; giving it one; installing a source with its playback,
    // analysis and notice; the music analysis reset for a source; the
    // engine and pitch; what the view shows now.
    std::function<std::shared_ptr<const engine::DecodedAudio>()> viewPlayback;
    std::function<std::shared_ptr<const engine::DecodedAudio>()> viewSourceAudio;
    std::function<std::shared_ptr<const orlith::PreparedSource>()> viewOrlith;
    std::function<void(const std::shared_ptr<const engine::DecodedAudio>&,
                       std::shared_ptr<const orlith::PreparedSource>)>
        giveOrlith;
    std::function<void(const LoadedSample&, std::shared_ptr<const engine::DecodedAudio>,
                       std::shared_ptr<const orlith::PreparedSource>, const juce::String&)>
        installSource;
    std::function<void(const LoadedSample&)> resetMusicAnalysis;
    std::function<void(domain::StretchEngine, int cents)> enginePitch;
    std::function<domain::StretchEngine()> engine;
    // A stem render's live preview: the view plays and shows the stems
    // while the job runs, and the processed source's peaks as they come.
    std::function<void()> beginProcessingPreview;
    std::function<void(std::vector<engine::DecodedAudio::Peak>)> processingPeaks;
  };
  // A source processing request waiting for pad changes to finish.
  struct QueuedSourceProcessing {
    int selection = 0;
    SamplerTempoOptions tempo;
    bool stemCheck = false;
    bool tempoOptionsFlag = false;
  };
  // The trim job's Orlith analysis of its new view source, made in and kept
  // by the result's context; called on the pool thread.
  using TrimOrlithAnalysis = std::function<std::shared_ptr<const orlith::PreparedSource>(
      engine::OrlithPreparationCache& context, const std::shared_ptr<const engine::DecodedAudio>& audio,
      const std::atomic<bool>* cancel)>;
  // What a trim job hands back.
  struct SourceTrimOutcome {
    std::uint64_t generation = 0;
    SharedState captured;
    std::uint64_t outputEpoch = 0;
    // Empty when no pad had to change.
    SharedState next;
    std::optional<ProcessedSamplerSource> result;
    juce::String error;
  };

  SamplerOperationPart(SessionShared& shared, SessionThreads& threads, Session& owner)
      : shared(shared), threads(threads), session(owner) {}
  SamplerOperationPart(const SamplerOperationPart&) = delete;
  SamplerOperationPart& operator=(const SamplerOperationPart&) = delete;

  void setHooks(Hooks hooks) { viewHooks = std::move(hooks); }
  const Hooks& hooks() const { return viewHooks; }
  // The window's own conditions of a start: no chooser, menu or dialog
  // open, and the Edit view's entry applied (it shows its own message).
  void setStartCondition(std::function<bool()> allowed) { startAllowed = std::move(allowed); }
  // The view's cue starts in all banks, and the stop of its source playback
  // and cue audition.
  void setCueStarts(std::function<std::vector<std::uint64_t>()> starts) { cueStarts = std::move(starts); }
  void setPlaybackStop(std::function<void()> stop) { stopPlayback = std::move(stop); }

  // ---- Stems and processing (SamplerOperationPart.cpp, SamplerOperationPartStems.cpp,
  //      SamplerOperationPartStemJob.cpp, SamplerOperationPartPublication.cpp) ----
  // Once, while the workspace is built: whether the stem engine is set up
  // here, and the first operation display.
  void initialise();
  // The one ending of every sampler operation: flags cleared, the display
  // refreshed, the stem preview given back when nothing changed the sound,
  // the text shown, and the retry offered only after an alert.
  void end(const juce::String& text, bool alert);
  // Silent while nothing runs; else the running operation's result will be
  // dropped, a waiting pad update too, and the user is told nothing changed.
  void cancel();
  void refreshStemState();
  // The view's quality choice, with the render-time estimate as its status.
  void chooseStemPreset(stems::DemucsPreset preset);
  // The view's stem mix mask as a selection code: 1 to 4 for a single stem,
  // else 16 plus the mask; nothing above 15.
  static std::optional<int> stemSelectionOfMask(int mask);
  // The estimate line for a source of `seconds` (empty when `seconds` is
  // not positive).
  static juce::String stemRenderEstimateText(double seconds, stems::DemucsPreset preset);
  // Retry after a failure shown with an alert, only while idle.
  void retry();
  // Forgets the failed attempt and ends its display.
  void discardFailed();
  // A new stem set for the current source (consumed).
  void installStems(SamplerStemSet set, stems::DemucsPreset preset);
  // Gives the stem preview back to the view as its prepared playback when
  // the set is current and nothing changes the sound.
  void restoreStemPreview();
  // Reuses the stems in memory or on disk, or separates the source in the
  // background. `retry` comes from the retry action.
  void runStemJob(bool retry);
  // Makes the processed source the sampler's current source.
  void publishSource();

  // An operation (stem job, processing, trim) runs; every one also holds
  // the workspace's operation-in-progress flag while it runs.
  bool busy() const { return operationBusy; }
  bool inProgress() const { return workspaceHeld; }
  // The workspace's operation in progress: this part's hold, a kit
  // preparation, a project open or collect, or a WAV export. No sampler
  // operation starts beside one.
  bool workspaceOperationRunning() const;
  // A pitch or time change is previewed, or waits for its turn.
  bool parameterChangePending() const;
  // The running job's cancel flag; empty while none runs.
  const CancelFlag& jobCancelFlag() const { return jobCancel; }
  // The retry of a failure shown with an alert is on offer.
  bool retryOffered() const { return static_cast<bool>(retryAction); }
  // A new source or a parameter change leaves nothing to retry.
  void forgetRetry() { retryAction = nullptr; }
  // The sources the renders were made from, and the render waiting to be
  // published.
  const SamplerSourceHistory& sourceHistory() const { return renders; }
  // Labels confirmed for a file reach the renders that are copies of it.
  void relabelRenders(const domain::SampleSource& labels);
  const std::optional<ProcessedSamplerSource>& processedSource() const { return processed; }
  // A parameter change's record waits, or is dropped with its change.
  ProcessedSamplerSource& setProcessedSource(ProcessedSamplerSource record) {
    return processed.emplace(std::move(record));
  }
  void clearProcessedSource() { processed.reset(); }
  // A source processing request waits for pad changes to finish.
  bool sourceProcessingQueued() const { return processingQueued; }
  const QueuedSourceProcessing& queuedSourceProcessing() const { return queuedProcessing; }
  // Tests stand in for what a running operation, its failure and earlier
  // renders leave behind.
  void setBusy(bool running) { operationBusy = running; }
  void setInProgress(bool held) { workspaceHeld = held; }
  void setJobCancel(CancelFlag flag) { jobCancel = std::move(flag); }
  void setRetryAction(std::function<void()> retry) { retryAction = std::move(retry); }
  void setSourceHistory(SamplerSourceHistory history) { renders = std::move(history); }
  void setSourceProcessingQueued(bool queued) { processingQueued = queued; }
  // Called on the workspace pool at the start of every stem job, with its
  // cancel test (tests hold a job with it); empty in the program.
  void setStemJobStartHook(std::function<void(const std::function<bool()>&)> hook) { stemStartHook = std::move(hook); }

  // ---- Source processing requests (SamplerOperationPartSourceProcessing.cpp) ----
  void processSource(int selection, SamplerTempoOptions options, bool stemCheck, bool controlsInSync,
                     bool tempoOptionsFlag);
  // Re-issues the queued request once the workspace is free (heartbeat).
  void reissueQueuedSourceProcessing();
  // The session's own checks before a sampler request may run.
  bool requestBlocked() const;

  // ---- Source processing commit (SamplerOperationPartCommit.cpp) ----
  // Message thread: what a processing job posts; each is tested against the
  // generation first, so a superseded job's message does nothing.
  void commitProcessedSource(SourceProcessingOutcome outcome);
  void commitOriginalPreview(OriginalPreviewUpdate update);
  void deliverProcessingPeaks(std::uint64_t generation, std::uint64_t outputEpoch,
                              std::vector<engine::DecodedAudio::Peak> peaks);
  // Called on the pool thread at each of the processing job's stages
  // ("stems", "preview", "mix", "cached", "peaks", "conversion", "pads"), so
  // that tests can cancel there; empty in the program.
  void setSourceProcessingStageHook(std::function<void(const char* stage)> hook) { stageHook = std::move(hook); }

  // ---- Source trim (SamplerOperationPartTrim.cpp) ----
  // Replaces the sampler's source with [start, end) of the audio its view
  // shows, moving the stems and the cue pads with it.
  void trim(std::uint64_t start, std::uint64_t end);
  // Tests replace the analysis to fail or hold it.
  void setTrimOrlithAnalysis(TrimOrlithAnalysis analysis) { trimAnalysis = std::move(analysis); }
  void completeTrim(SourceTrimOutcome outcome);

private:
  // What a stem job takes from the session at its start.
  struct StemJob {
    CancelFlag closing;
    CancelFlag cancel;
    std::uint64_t generation = 0;
    std::optional<LoadedSample> source;
    juce::File renderRoot;
    stems::DemucsPreset preset = stems::DemucsPreset::normal;
    std::shared_ptr<const engine::DecodedAudio> playback;
    int outputRate = 0;
    std::uint64_t budget = 0;
    // The stems in memory when they may be reused, else empty.
    SamplerStemSet stems;
    std::shared_ptr<StemReadiness> readiness;
    std::function<void(const std::function<bool()>&)> startHook;
  };
  // What a stem job hands back.
  struct StemJobResult {
    std::uint64_t generation = 0;
    stems::DemucsPreset preset = stems::DemucsPreset::normal;
    std::optional<LoadedSample> source;
    std::shared_ptr<const engine::DecodedAudio> playback;
    CancelFlag closing;
    juce::File renderRoot;
    SamplerStemSet stems;
    juce::String error;
    std::shared_ptr<StemReadiness> readiness;
    std::optional<SamplerStemCache::PendingReceipt> receipt;
    std::shared_ptr<workspace_state::SamplerViewRenderDirectory> renderDirectory;
  };
  // The running job stops: its cancel flag, its stem requests and a
  // processed source's waiting pad update.
  void dropRunningJob();
  static void separate(juce::WeakReference<Session> session, StemJob job);
  void applyStemJobResult(StemJobResult result);
  void showStemJobProgress(std::uint64_t generation, const juce::String& text, double fraction);
  void queueStemRetention(const juce::File& renderRoot);
  bool isApplyMixOffered() const;
  // Starts the processing job (the request's last ending).
  void launchSourceProcessing(int selection, const SamplerTempoOptions& options, bool stemCheck, bool tempoOptionsFlag);
  // The end of a processed source's commit, once its audio is admitted:
  // recorded and published when no pad changes, else activated with `next`.
  void adoptProcessedSource(ProcessedSamplerSource result, SharedState next, const juce::String& label,
                            const juce::String& activationFailure);

  SessionShared& shared;
  SessionThreads& threads;
  Session& session;
  Hooks viewHooks;
  std::function<bool()> startAllowed;
  std::function<std::vector<std::uint64_t>()> cueStarts;
  std::function<void()> stopPlayback;
  bool operationBusy = false;
  bool workspaceHeld = false;
  CancelFlag jobCancel;
  std::function<void()> retryAction;
  SamplerSourceHistory renders;
  std::optional<ProcessedSamplerSource> processed;
  bool processingQueued = false;
  QueuedSourceProcessing queuedProcessing;
  std::function<void(const std::function<bool()>&)> stemStartHook;
  std::function<void(const char* stage)> stageHook;
  TrimOrlithAnalysis trimAnalysis =
      [](engine::OrlithPreparationCache& context, const std::shared_ptr<const engine::DecodedAudio>& audio,
         const std::atomic<bool>* cancel) { return context.prepareWholeSource(audio, cancel); };
};

} // namespace sorvane::prototype::workspace
