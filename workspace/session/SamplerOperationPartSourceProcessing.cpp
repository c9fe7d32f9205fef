/*
 * Decides what a request for a stem selection and a tempo leads to, and renders only when it must.
 * processSource() checks the request and drops a running stem render that it replaces. An
 * unchanged selection goes to the live parameters; a changed one is queued while the workspace is
 * busy, or else passed to launchSourceProcessing(). That method marks the operation as running and
 * gives a snapshot of the session to a worker job. reissueQueuedSourceProcessing() later sends the
 * queued request back through processSource().
 */
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"
#include "workspace/session/SourceProcessingJob.h"

namespace sorvane::prototype::workspace {

namespace {

using Snapshot = workspace_state::SamplerSourceSnapshot;

// Without a known source tempo the source plays at its own speed.
SamplerTempoOptions tempoOf(const Snapshot& snapshot) {
  // A page with no source tempo and a target of 128 gives 128 to 128, a ratio of one.
  return {snapshot.sourceBpm.value_or(snapshot.targetBpm), snapshot.targetBpm, snapshot.followTempo};
}

// Leaves the follow setting out, so a change of that setting alone still counts as the same tempo.
// Use operator== where it matters.
bool sameTempos(const SamplerTempoOptions& a, const SamplerTempoOptions& b) {
  return a.sourceBpm == b.sourceBpm && a.targetBpm == b.targetBpm;
}

// Values 0 to 4 are passed to soloStem as they are. Values 16 to 31 carry a mask of 0 to 15: 21
// becomes 5, which sets bits 0 and 2. The gap from 5 to 15 is refused.
bool selectionInRange(int selection) {
  return (selection >= 0 && selection <= 4) || (selection >= 16 && selection <= 31);
}

} // namespace

bool SamplerOperationPart::requestBlocked() const {
  const auto& hooks = session.samplerParameters().hooks();
  return session.samplerSources().loadInFlight() || session.document().isConfirmationOpen() ||
         (hooks.chooserPending && hooks.chooserPending());
}

void SamplerOperationPart::processSource(int selection, SamplerTempoOptions options, bool stemCheck,
                                         bool controlsInSync, bool tempoOptionsFlag) {
  const auto& hooks = session.samplerParameters().hooks();
  if (!options.usable()) {
    session.samplerStatus().show("Choose source and target tempos between 20 and 300 BPM.", true);
    return;
  }
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  if (requestBlocked() || !session.samplerSources().source() || !view || (startAllowed && !startAllowed())) {
    refreshStemState();
    return;
  }
  // Selection 0 needs no stems; any other value is dropped without a message when none are
  // available.
  if (!selectionInRange(selection) || (selection != 0 && !session.samplerStems().available()))
    return;
  // Retried and queued requests arrive with controlsInSync set, so they leave the controls alone.
  const auto shown = hooks.viewTempo ? hooks.viewTempo() : session.samplerSources().tempo();
  if (!controlsInSync && shown != options && hooks.syncTempoControls)
    hooks.syncTempoControls(options, hooks.sourceBpmKnown && hooks.sourceBpmKnown());

  // With stemCheck an equal number is not enough: the applied mix must also be current, or the
  // selection is treated as changed and rendered again.
  const bool sameSelection =
      selection == session.samplerStems().selection() && (!stemCheck || session.samplerStems().appliedMixCurrent());
  const bool inFlight = workspaceOperationRunning();
  if (inFlight && session.samplerStems().renderMode() && !session.cueAssignment().waiting()) {
    // A stem render is running: the request replaces it.
    dropRunningJob();
    // Going back to the selection and tempo already in place needs no new render, so the operation
    // just ends. Otherwise the state is cleared by hand below, because this request starts its own
    // operation and must not be queued behind the one it cancelled.
    workspaceHeld = false;
    if (sameSelection && sameTempos(options, session.samplerSources().tempo())) {
      end("Source selection restored.", false);
      return;
    }
    // Nothing of the cancelled render may hold later operations back.
    operationBusy = false;
    session.samplerStems().setRenderMode(false);
    jobCancel.reset();
    if (viewHooks.operationEnded)
      viewHooks.operationEnded();
  }

  if (sameSelection) {
    // The reference is the page a live change can return to: the existing baseline if there is
    // one, else the page as it is now.
    auto reference = session.samplerParameters().baseline() ? session.samplerParameters().baseline()
                                                            : session.samplerParameters().capturePage();
    // The controls may already show the requested tempo, so the view fields are set back to the
    // page's own. With a page at 120 to 120 and a request for 120 to 140, viewTargetBpm becomes
    // 120.
    if (reference && !controlsInSync && !sameTempos(tempoOf(*reference), options)) {
      reference->viewSourceBpm = tempoOf(*reference).sourceBpm;
      reference->viewTargetBpm = reference->targetBpm;
      reference->viewFollowTempo = reference->followTempo;
    }
    const int pitch = viewHooks.pitch ? viewHooks.pitch() : 0;
    const auto engine = viewHooks.engine ? viewHooks.engine() : domain::StretchEngine::Orlith;
    // The request equals the reference, so there is nothing to apply and the view reverts to it.
    // The options flag counts only when the request sets it.
    if (reference && tempoOf(*reference) == options && reference->pitchCents == pitch && reference->engine == engine &&
        (!tempoOptionsFlag || reference->tempoOptionsFlag)) {
      session.samplerParameters().revert(false);
      return;
    }
    session.liveElastic().cancelPreparation();
    session.samplerParameters().setBaseline(std::nullopt);
    // A filled queue also sends the request there, so it cannot overtake those already waiting.
    if (workspaceOperationRunning() || session.cueAssignment().waiting() ||
        !session.samplerParameters().queued().empty()) {
      session.samplerParameters().queueRequest({options, pitch, reference, tempoOptionsFlag, engine});
      return;
    }
    if (shared.engineOutputReady() && shared.engineOutputRate() > 0) {
      session.samplerParameters().apply(options, pitch, std::move(reference), tempoOptionsFlag, engine);
      return;
    }
    // Nothing can be applied without an output. The baseline is set first so that the revert has a
    // page to return to.
    session.samplerParameters().setBaseline(std::move(reference));
    session.samplerParameters().revert(false);
    session.samplerStatus().show("Choose an available audio output before applying parameters.", true);
    return;
  }

  if (workspaceOperationRunning() || session.cueAssignment().waiting()) {
    // There is one slot, so a newer request overwrites an older one.
    queuedProcessing = {selection, options, stemCheck, tempoOptionsFlag};
    processingQueued = true;
    refreshStemState();
    session.samplerStatus().show("Source processing queued until the current pad changes are ready.", false);
    return;
  }
  // This request supersedes whatever was waiting, so both queues are emptied even if the output
  // check below then refuses it.
  processingQueued = false;
  session.samplerParameters().clearQueue();
  if (!shared.engineOutputReady() || shared.engineOutputRate() == 0) {
    if (session.samplerStems().renderMode())
      end("Choose an available audio output before processing the source.", true);
    else
      session.samplerStatus().show("Choose an available audio output before processing the source.", true);
    return;
  }
  launchSourceProcessing(selection, options, stemCheck, tempoOptionsFlag);
}

void SamplerOperationPart::launchSourceProcessing(int selection, const SamplerTempoOptions& options, bool stemCheck,
                                                  bool tempoOptionsFlag) {
  const auto& hooks = session.samplerParameters().hooks();
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  if (!view || !session.samplerSources().source())
    return;
  const int outputRate = shared.engineOutputRate();
  const int pitch = viewHooks.pitch ? viewHooks.pitch() : 0;
  const auto engine = viewHooks.engine ? viewHooks.engine() : domain::StretchEngine::Orlith;
  const bool sameTempo = options.sourceBpm == options.targetBpm;
  // The stems play live while they render only when nothing else changes
  // the sound.
  const auto& live = session.samplerStems().live();
  // Equal tempos of 120 to 120, pitch 0 and selection 18 qualify when stems are available and the
  // current tempo is also one to one. A target of 121 does not. Selection 0 also needs a live
  // preview that has not failed.
  const bool renderMode = session.samplerStems().available() && pitch == 0 && sameTempo &&
                          session.samplerSources().tempo().sourceBpm == session.samplerSources().tempo().targetBpm &&
                          (selection != 0 || (live.preview != nullptr && !live.preview->hasFailed()));
  session.samplerStems().setRenderMode(renderMode);
  const bool stemSetReady = renderMode && isStemSetReady(live, session.samplerStems().published(), outputRate);
  if (renderMode) {
    if (viewHooks.beginProcessingPreview)
      viewHooks.beginProcessingPreview();
    if (selection < 16 && viewHooks.soloStem)
      viewHooks.soloStem(selection);
    else if (selection >= 16 && viewHooks.stemMask)
      viewHooks.stemMask(selection - 16);
    if (stemSetReady) {
      // Set before the view receives the preview, so it starts with the requested stems.
      live.preview->setAudibleSources(audibleSourcesOfSelection(selection));
      if (viewHooks.preparedPlayback)
        viewHooks.preparedPlayback(live.preview);
    }
  } else if (viewHooks.clearPreparedPlayback) {
    viewHooks.clearPreparedPlayback();
  }
  if (hooks.applyPitch)
    hooks.applyPitch(pitch);
  operationBusy = workspaceHeld = true;
  // Each job gets its own flag; a cancelled job still holds the old one and keeps seeing it set.
  jobCancel = std::make_shared<std::atomic<bool>>(false);
  session.samplerStems().cancelLookup();
  const auto generation = session.samplerStems().supersedeRequests();
  // The weak pointer keeps the retry from holding the audio in memory, and the retry does nothing
  // once another source has been loaded.
  retryAction = [this, audio = std::weak_ptr<const engine::DecodedAudio>(session.samplerSources().source()->audio),
                 selection, options, stemCheck, tempoOptionsFlag] {
    const auto held = audio.lock();
    if (session.samplerSources().source() && held != nullptr && session.samplerSources().source()->audio == held)
      processSource(selection, options, stemCheck, true, tempoOptionsFlag);
  };

  SourceProcessingSnapshot snapshot(*session.samplerSources().source(), *view);
  snapshot.session = &session;
  snapshot.closing = shared.shutdownFlag();
  snapshot.cancel = jobCancel;
  snapshot.generation = generation;
  snapshot.state = shared.state();
  snapshot.stemFiles = session.samplerStems().published();
  // Samples go along only when they belong to the published files; otherwise stemAudio and
  // stemFiles would describe different stems.
  if (session.samplerStems().liveIsPublished())
    snapshot.stemAudio = live.pcm;
  snapshot.stemRenderMode = renderMode;
  snapshot.selection = selection;
  snapshot.tempo = options;
  snapshot.outputRate = outputRate;
  snapshot.outputEpoch = shared.engineOutputGeneration();
  snapshot.renderRoot = session.samplerStems().renderRoot();
  snapshot.pitch = pitch;
  snapshot.engine = engine;
  if (const auto* entry = findSourceHistoryEntry(renders, *session.samplerSources().source(),
                                                 session.samplerStems().published(), selection))
    snapshot.cached = *entry;
  snapshot.budget = session.samplerPreviewMemory().remaining();
  snapshot.pitchContext = session.preparedAudio().pitchCache();
  if (stemSetReady)
    snapshot.stemPreview = live.preview;
  snapshot.sourcePlayback = session.samplerSources().playback();
  snapshot.tempoOptionsFlag = tempoOptionsFlag || (hooks.tempoOptionsFlag && hooks.tempoOptionsFlag());
  snapshot.stageHook = stageHook;

  const auto text = sameTempo ? juce::String("Saving stem mix...")
                              : "Preparing source at " + juce::String(options.targetBpm, 1) + " BPM...";
  if (viewHooks.progress)
    viewHooks.progress(true, text, session.samplerStems().available(), session.samplerStems().supported(), -1.0);
  shared.refreshPadButtons(true);
  // The second argument makes the pool delete the job when it has finished.
  threads.preparation().addJob(new SourceProcessingJob(std::move(snapshot)), true);
}

void SamplerOperationPart::reissueQueuedSourceProcessing() {
  if (!processingQueued)
    return;
  const auto& hooks = session.samplerParameters().hooks();
  const bool following = hooks.viewTempo && hooks.viewTempo().followHostTempo;
  // A request made while following the host tempo is dropped once the view no longer follows it.
  if (queuedProcessing.tempo.followHostTempo && !following) {
    processingQueued = false;
    return;
  }
  // These conditions are temporary, so the request stays queued for the next call.
  if (workspaceOperationRunning() || session.cueAssignment().waiting() || requestBlocked() ||
      (hooks.interactionPending && hooks.interactionPending()) || !shared.engineOutputReady())
    return;
  // Copied and cleared before the call, because processSource() may queue again and clearing
  // afterwards would lose that request.
  const auto request = queuedProcessing;
  processingQueued = false;
  processSource(request.selection, request.tempo, request.stemCheck, true, request.tempoOptionsFlag);
}

} // namespace sorvane::prototype::workspace
