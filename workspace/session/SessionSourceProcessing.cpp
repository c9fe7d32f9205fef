/*
 * Routes a request for a stem selection and tempo to one of three ends: a revert to the reference
 * parameters, a parameter change on the loaded source, or a background job that processes the
 * source anew. processSamplerSource validates and routes, launchSourceProcessing fills a snapshot
 * and queues the job, and reissueQueuedSourceProcessing sends a held-back request through the same
 * checks again. One processing request can be held at a time, while parameter changes wait in a
 * queue of their own. The request generation from sourceStems ties a job to its request, so later
 * deliveries can be matched or dropped.
 */
#include "workspace/session/Session.h"
#include "workspace/session/SourceProcessingJob.h"

namespace sorvane::prototype::workspace {

namespace {

using Snapshot = workspace_state::SamplerSourceSnapshot;

// Without a known source tempo the source plays at its own speed.
SamplerTempoOptions tempoOf(const Snapshot& snapshot) {
  // With no source tempo and a target of 120 this gives 120 to 120, a ratio of one.
  return {snapshot.sourceBpm.value_or(snapshot.targetBpm), snapshot.targetBpm, snapshot.followTempo};
}

// Only the two BPM values count; options that differ just in following pass as the same.
bool sameTempos(const SamplerTempoOptions& a, const SamplerTempoOptions& b) {
  return a.sourceBpm == b.sourceBpm && a.targetBpm == b.targetBpm;
}

// Accepts 0 to 4 and 16 to 31. From 16 on the selection carries a stem mask as selection - 16, so
// 21 means mask 5; 5 to 15 are refused.
bool selectionInRange(int selection) {
  return (selection >= 0 && selection <= 4) || (selection >= 16 && selection <= 31);
}

} // namespace

// An unset chooserPending hook counts as no chooser. The reissue tests this before it gives up its
// held request, because processSamplerSource drops a blocked one.
bool Session::samplerRequestBlocked() const {
  const auto& hooks = samplerParameters;
  return sources.loadInFlight() || confirmationOpen || (hooks.chooserPending && hooks.chooserPending());
}

// `controlsInSync` means the view need not be told of `options`. With `stemCheck` the selection
// counts as unchanged only if the applied mix is current too. A request refused by the first
// checks is not queued.
void Session::processSamplerSource(int selection, SamplerTempoOptions options, bool stemCheck, bool controlsInSync,
                                   bool tempoOptionsFlag) {
  const auto& hooks = samplerParameters;
  if (!options.usable()) {
    if (onSamplerStatus)
      onSamplerStatus("Choose source and target tempos between 20 and 300 BPM.", true);
    return;
  }
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  if (samplerRequestBlocked() || !sources.source() || !view || (samplerStartAllowed && !samplerStartAllowed())) {
    refreshStemState();
    return;
  }
  // Selection 0 is the one that works without stems.
  if (!selectionInRange(selection) || (selection != 0 && !sourceStems.available()))
    return;
  const auto shown = hooks.viewTempo ? hooks.viewTempo() : sources.tempo();
  if (!controlsInSync && shown != options && hooks.syncTempoControls)
    hooks.syncTempoControls(options, hooks.sourceBpmKnown && hooks.sourceBpmKnown());

  const bool sameSelection = selection == sourceStems.selection() && (!stemCheck || sourceStems.appliedMixCurrent());
  const bool inFlight = operationInProgress || preparing.inFlight();
  // While a cue assignment waits, the render is not replaced and the request goes on to the
  // queueing branches below.
  if (inFlight && sourceStems.renderMode() && !cueAssigning.waiting()) {
    // A stem render is running: the request replaces it.
    if (samplerJobCancel != nullptr)
      samplerJobCancel->store(true);
    // Raising the cancel flag does not recall a result already on its way; the new generation
    // makes commitProcessedSource drop it.
    sourceStems.supersedeRequests();
    // A processed source held here was already adopted, so the kit preparation started for it has
    // to be abandoned as well.
    if (processedSource) {
      preparing.supersede();
      abandonPreparationInFlight();
      processedSource.reset();
    }
    // The tests further down read this flag again, not `inFlight`, so clearing it lets the
    // replacement start without being queued.
    operationInProgress = false;
    if (sameSelection && sameTempos(options, sources.tempo())) {
      endSamplerOperation("Source selection restored.", false);
      return;
    }
    // Nothing of the cancelled render may hold later operations back.
    samplerBusy = false;
    sourceStems.setRenderMode(false);
    samplerJobCancel.reset();
    if (samplerProcessing.operationEnded)
      samplerProcessing.operationEnded();
  }

  // With the selection unchanged only tempo, pitch, engine or the options flag can differ, so this
  // branch never launches a processing job.
  if (sameSelection) {
    auto reference =
        samplerParameterBaseline ? samplerParameterBaseline : (hooks.capture ? hooks.capture() : std::nullopt);
    // The controls may already have been synced to the new options, so the reference's view fields
    // are set back to its own tempos: a reference at 120 asked for 140 keeps 120 as its view
    // target.
    if (reference && !controlsInSync && !sameTempos(tempoOf(*reference), options)) {
      reference->viewSourceBpm = tempoOf(*reference).sourceBpm;
      reference->viewTargetBpm = reference->targetBpm;
      reference->viewFollowTempo = reference->followTempo;
    }
    const int pitch = samplerProcessing.pitch ? samplerProcessing.pitch() : 0;
    const auto engine = samplerProcessing.engine ? samplerProcessing.engine() : domain::StretchEngine::Orlith;
    // Nothing differs from the reference, so a revert is enough. A set `tempoOptionsFlag` still
    // counts as a change unless the reference carries it too.
    if (reference && tempoOf(*reference) == options && reference->pitchCents == pitch && reference->engine == engine &&
        (!tempoOptionsFlag || reference->tempoOptionsFlag)) {
      revertSamplerParameters(false);
      return;
    }
    liveStarts.cancelPreparation();
    samplerParameterBaseline.reset();
    // A change also queues behind waiting ones, so that it cannot overtake them.
    if (operationInProgress || preparing.inFlight() || cueAssigning.waiting() || !samplerParameterQueue.empty()) {
      auto& queue = samplerParameterQueue;
      // Neighbouring host-tempo changes merge into the newest entry, which keeps its first
      // reference: 120, 121 and 122 in a row leave only 122, still held against the reference
      // queued with 120. A manual change in between stops the merging.
      if (options.followHostTempo && !queue.empty() && queue.back().tempo.followHostTempo) {
        auto& newest = queue.back();
        newest.tempo = options;
        newest.pitch = pitch;
        newest.engine = engine;
        newest.tempoOptionsFlag = newest.tempoOptionsFlag || tempoOptionsFlag;
      } else {
        queue.push_back({options, pitch, reference, tempoOptionsFlag, engine});
      }
      return;
    }
    if (engineOutputReady() && engineOutputRate() > 0) {
      applySamplerParameters(options, pitch, std::move(reference), tempoOptionsFlag, engine);
      return;
    }
    // The revert is handed no state, so the reference goes into the baseline before the call.
    samplerParameterBaseline = std::move(reference);
    revertSamplerParameters(false);
    if (onSamplerStatus)
      onSamplerStatus("Choose an available audio output before applying parameters.", true);
    return;
  }

  if (operationInProgress || preparing.inFlight() || cueAssigning.waiting()) {
    // There is one slot, so a later request overwrites the earlier one and only the last is
    // reissued.
    queuedSourceProcessing = {selection, options, stemCheck, tempoOptionsFlag};
    sourceProcessingQueued = true;
    refreshStemState();
    if (onSamplerStatus)
      onSamplerStatus("Source processing queued until the current pad changes are ready.", false);
    return;
  }
  // The held request and the queued parameter changes are dropped even when the output check below
  // then ends this request.
  sourceProcessingQueued = false;
  samplerParameterQueue.clear();
  if (!engineOutputReady() || engineOutputRate() == 0) {
    if (sourceStems.renderMode())
      endSamplerOperation("Choose an available audio output before processing the source.", true);
    else if (onSamplerStatus)
      onSamplerStatus("Choose an available audio output before processing the source.", true);
    return;
  }
  launchSourceProcessing(selection, options, stemCheck, tempoOptionsFlag);
}

// Relies on the caller for a ready output and for no other work in flight; only the view and the
// source are tested again.
void Session::launchSourceProcessing(int selection, const SamplerTempoOptions& options, bool stemCheck,
                                     bool tempoOptionsFlag) {
  const auto& hooks = samplerParameters;
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  if (!view || !sources.source())
    return;
  const int outputRate = engineOutputRate();
  const int pitch = samplerProcessing.pitch ? samplerProcessing.pitch() : 0;
  const auto engine = samplerProcessing.engine ? samplerProcessing.engine() : domain::StretchEngine::Orlith;
  const bool sameTempo = options.sourceBpm == options.targetBpm;
  // The stems play live while they render only when nothing else changes
  // the sound.
  const auto& live = sourceStems.live();
  // Both the request and the present source need equal tempos: 120 to 120 qualifies, 120 to 126
  // does not. Selection 0 also needs a live preview that has not failed.
  const bool renderMode = sourceStems.available() && pitch == 0 && sameTempo &&
                          sources.tempo().sourceBpm == sources.tempo().targetBpm &&
                          (selection != 0 || (live.preview != nullptr && !live.preview->hasFailed()));
  sourceStems.setRenderMode(renderMode);
  const bool stemSetReady = renderMode && isStemSetReady(live, sourceStems.published(), outputRate);
  if (renderMode) {
    if (samplerProcessing.beginProcessingPreview)
      samplerProcessing.beginProcessingPreview();
    if (selection < 16 && samplerProcessing.soloStem)
      samplerProcessing.soloStem(selection);
    else if (selection >= 16 && samplerProcessing.stemMask)
      samplerProcessing.stemMask(selection - 16);
    if (stemSetReady) {
      // The audible stems are set before the preview is handed over, so it does not start on the
      // earlier selection.
      live.preview->setAudibleSources(audibleSourcesOfSelection(selection));
      if (samplerProcessing.preparedPlayback)
        samplerProcessing.preparedPlayback(live.preview);
    }
  } else if (samplerProcessing.clearPreparedPlayback) {
    samplerProcessing.clearPreparedPlayback();
  }
  if (hooks.applyPitch)
    hooks.applyPitch(pitch);
  samplerBusy = operationInProgress = true;
  // Each job gets its own flag; one raised for an earlier render would stop this one too.
  samplerJobCancel = std::make_shared<std::atomic<bool>>(false);
  sourceStems.cancelLookup();
  const auto generation = sourceStems.supersedeRequests();
  // The retry holds the audio weakly, so it keeps no sound alive, and does nothing once the source
  // has another buffer or none.
  samplerRetryAction = [this, audio = std::weak_ptr<const engine::DecodedAudio>(sources.source()->audio), selection,
                        options, stemCheck, tempoOptionsFlag] {
    const auto held = audio.lock();
    if (sources.source() && held != nullptr && sources.source()->audio == held)
      processSamplerSource(selection, options, stemCheck, true, tempoOptionsFlag);
  };

  SourceProcessingSnapshot snapshot(*sources.source(), *view);
  snapshot.session = this;
  snapshot.closing = workspaceCancelFlag;
  snapshot.cancel = samplerJobCancel;
  snapshot.generation = generation;
  // commitProcessedSource compares this state and the output generation below with the session's,
  // and refuses the outcome if either has changed.
  snapshot.state = currentState;
  snapshot.stemFiles = sourceStems.published();
  if (sourceStems.liveIsPublished())
    snapshot.stemAudio = live.pcm;
  snapshot.stemRenderMode = renderMode;
  snapshot.selection = selection;
  snapshot.tempo = options;
  snapshot.outputRate = outputRate;
  snapshot.outputEpoch = engineOutputGeneration();
  snapshot.renderRoot = sourceStems.renderRoot();
  snapshot.pitch = pitch;
  snapshot.engine = engine;
  if (const auto* entry = findSourceHistoryEntry(sourceHistory, *sources.source(), sourceStems.published(), selection))
    snapshot.cached = *entry;
  snapshot.budget = remainingLiveAudioBudget();
  snapshot.pitchContext = orlithPreparationCache;
  if (stemSetReady)
    snapshot.stemPreview = live.preview;
  snapshot.sourcePlayback = sources.playback();
  snapshot.tempoOptionsFlag = tempoOptionsFlag || (hooks.tempoOptionsFlag && hooks.tempoOptionsFlag());
  snapshot.stageHook = sourceProcessingStageHook;

  const auto text = sameTempo ? juce::String("Saving stem mix...")
                              : "Preparing source at " + juce::String(options.targetBpm, 1) + " BPM...";
  if (samplerProcessing.progress)
    samplerProcessing.progress(true, text, sourceStems.available(), sourceStems.supported(), -1.0);
  refreshPadButtons(true);
  threads.preparation().addJob(new SourceProcessingJob(std::move(snapshot)), true);
}

// A block leaves the request queued for the next call. Only a host-tempo request is dropped, once
// the view no longer follows the host.
void Session::reissueQueuedSourceProcessing() {
  if (!sourceProcessingQueued)
    return;
  const auto& hooks = samplerParameters;
  const bool following = hooks.viewTempo && hooks.viewTempo().followHostTempo;
  if (queuedSourceProcessing.tempo.followHostTempo && !following) {
    sourceProcessingQueued = false;
    return;
  }
  if (operationInProgress || preparing.inFlight() || cueAssigning.waiting() || samplerRequestBlocked() ||
      (hooks.interactionPending && hooks.interactionPending()) || !engineOutputReady())
    return;
  // The request is copied and the flag cleared before the call, since processSamplerSource may
  // fill the same slot again.
  const auto request = queuedSourceProcessing;
  sourceProcessingQueued = false;
  processSamplerSource(request.selection, request.tempo, request.stemCheck, true, request.tempoOptionsFlag);
}

} // namespace sorvane::prototype::workspace
