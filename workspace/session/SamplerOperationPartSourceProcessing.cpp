#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/Session.h"
#include "workspace/session/SourceProcessingJob.h"

namespace sorvane::prototype::workspace {

namespace {

using Snapshot = workspace_state::SamplerSourceSnapshot;

// Without a known source tempo the source plays at its own speed.
SamplerTempoOptions tempoOf(const Snapshot& snapshot) {
  return {snapshot.sourceBpm.value_or(snapshot.targetBpm), snapshot.targetBpm, snapshot.followTempo};
}

bool sameTempos(const SamplerTempoOptions& a, const SamplerTempoOptions& b) {
  return a.sourceBpm == b.sourceBpm && a.targetBpm == b.targetBpm;
}

bool selectionInRange(int selection) {
  return (selection >= 0 && selection <= 4) || (selection >= 16 && selection <= 31);
}

} // namespace

bool SamplerOperationPart::requestBlocked() const {
  const auto& hooks = session.parameters.hooks();
  return session.sources.loadInFlight() || session.document().isConfirmationOpen() ||
         (hooks.chooserPending && hooks.chooserPending());
}

void SamplerOperationPart::processSource(int selection, SamplerTempoOptions options, bool stemCheck,
                                         bool controlsInSync, bool tempoOptionsFlag) {
  const auto& hooks = session.parameters.hooks();
  if (!options.usable()) {
    session.samplerStatus().show("Choose source and target tempos between 20 and 300 BPM.", true);
    return;
  }
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  if (requestBlocked() || !session.sources.source() || !view || (startAllowed && !startAllowed())) {
    refreshStemState();
    return;
  }
  if (!selectionInRange(selection) || (selection != 0 && !session.sourceStems.available()))
    return;
  const auto shown = hooks.viewTempo ? hooks.viewTempo() : session.sources.tempo();
  if (!controlsInSync && shown != options && hooks.syncTempoControls)
    hooks.syncTempoControls(options, hooks.sourceBpmKnown && hooks.sourceBpmKnown());

  const bool sameSelection =
      selection == session.sourceStems.selection() && (!stemCheck || session.sourceStems.appliedMixCurrent());
  const bool inFlight = workspaceHeld || session.preparing.inFlight();
  if (inFlight && session.sourceStems.renderMode() && !session.cueAssigning.waiting()) {
    // A stem render is running: the request replaces it.
    dropRunningJob();
    workspaceHeld = false;
    if (sameSelection && sameTempos(options, session.sources.tempo())) {
      end("Source selection restored.", false);
      return;
    }
    // Nothing of the cancelled render may hold later operations back.
    operationBusy = false;
    session.sourceStems.setRenderMode(false);
    jobCancel.reset();
    if (viewHooks.operationEnded)
      viewHooks.operationEnded();
  }

  if (sameSelection) {
    auto reference = session.parameters.baseline() ? session.parameters.baseline() : session.parameters.capturePage();
    if (reference && !controlsInSync && !sameTempos(tempoOf(*reference), options)) {
      reference->viewSourceBpm = tempoOf(*reference).sourceBpm;
      reference->viewTargetBpm = reference->targetBpm;
      reference->viewFollowTempo = reference->followTempo;
    }
    const int pitch = viewHooks.pitch ? viewHooks.pitch() : 0;
    const auto engine = viewHooks.engine ? viewHooks.engine() : domain::StretchEngine::Orlith;
    if (reference && tempoOf(*reference) == options && reference->pitchCents == pitch && reference->engine == engine &&
        (!tempoOptionsFlag || reference->tempoOptionsFlag)) {
      session.parameters.revert(false);
      return;
    }
    session.liveStarts.cancelPreparation();
    session.parameters.setBaseline(std::nullopt);
    if (workspaceHeld || session.preparing.inFlight() || session.cueAssigning.waiting() ||
        !session.parameters.queued().empty()) {
      session.parameters.queueRequest({options, pitch, reference, tempoOptionsFlag, engine});
      return;
    }
    if (session.engineOutputReady() && session.engineOutputRate() > 0) {
      session.parameters.apply(options, pitch, std::move(reference), tempoOptionsFlag, engine);
      return;
    }
    session.parameters.setBaseline(std::move(reference));
    session.parameters.revert(false);
    session.samplerStatus().show("Choose an available audio output before applying parameters.", true);
    return;
  }

  if (workspaceHeld || session.preparing.inFlight() || session.cueAssigning.waiting()) {
    queuedProcessing = {selection, options, stemCheck, tempoOptionsFlag};
    processingQueued = true;
    refreshStemState();
    session.samplerStatus().show("Source processing queued until the current pad changes are ready.", false);
    return;
  }
  processingQueued = false;
  session.parameters.clearQueue();
  if (!session.engineOutputReady() || session.engineOutputRate() == 0) {
    if (session.sourceStems.renderMode())
      end("Choose an available audio output before processing the source.", true);
    else
      session.samplerStatus().show("Choose an available audio output before processing the source.", true);
    return;
  }
  launchSourceProcessing(selection, options, stemCheck, tempoOptionsFlag);
}

void SamplerOperationPart::launchSourceProcessing(int selection, const SamplerTempoOptions& options, bool stemCheck,
                                                  bool tempoOptionsFlag) {
  const auto& hooks = session.parameters.hooks();
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  if (!view || !session.sources.source())
    return;
  const int outputRate = session.engineOutputRate();
  const int pitch = viewHooks.pitch ? viewHooks.pitch() : 0;
  const auto engine = viewHooks.engine ? viewHooks.engine() : domain::StretchEngine::Orlith;
  const bool sameTempo = options.sourceBpm == options.targetBpm;
  // The stems play live while they render only when nothing else changes
  // the sound.
  const auto& live = session.sourceStems.live();
  const bool renderMode = session.sourceStems.available() && pitch == 0 && sameTempo &&
                          session.sources.tempo().sourceBpm == session.sources.tempo().targetBpm &&
                          (selection != 0 || (live.preview != nullptr && !live.preview->hasFailed()));
  session.sourceStems.setRenderMode(renderMode);
  const bool stemSetReady = renderMode && isStemSetReady(live, session.sourceStems.published(), outputRate);
  if (renderMode) {
    if (viewHooks.beginProcessingPreview)
      viewHooks.beginProcessingPreview();
    if (selection < 16 && viewHooks.soloStem)
      viewHooks.soloStem(selection);
    else if (selection >= 16 && viewHooks.stemMask)
      viewHooks.stemMask(selection - 16);
    if (stemSetReady) {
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
  jobCancel = std::make_shared<std::atomic<bool>>(false);
  session.sourceStems.cancelLookup();
  const auto generation = session.sourceStems.supersedeRequests();
  retryAction = [this, audio = std::weak_ptr<const engine::DecodedAudio>(session.sources.source()->audio), selection,
                 options, stemCheck, tempoOptionsFlag] {
    const auto held = audio.lock();
    if (session.sources.source() && held != nullptr && session.sources.source()->audio == held)
      processSource(selection, options, stemCheck, true, tempoOptionsFlag);
  };

  SourceProcessingSnapshot snapshot(*session.sources.source(), *view);
  snapshot.session = &session;
  snapshot.closing = session.workspaceCancelFlag;
  snapshot.cancel = jobCancel;
  snapshot.generation = generation;
  snapshot.state = session.currentState;
  snapshot.stemFiles = session.sourceStems.published();
  if (session.sourceStems.liveIsPublished())
    snapshot.stemAudio = live.pcm;
  snapshot.stemRenderMode = renderMode;
  snapshot.selection = selection;
  snapshot.tempo = options;
  snapshot.outputRate = outputRate;
  snapshot.outputEpoch = session.engineOutputGeneration();
  snapshot.renderRoot = session.sourceStems.renderRoot();
  snapshot.pitch = pitch;
  snapshot.engine = engine;
  if (const auto* entry =
          findSourceHistoryEntry(renders, *session.sources.source(), session.sourceStems.published(), selection))
    snapshot.cached = *entry;
  snapshot.budget = session.samplerPreviewMemory().remaining();
  snapshot.pitchContext = session.preparedAudio().pitchCache();
  if (stemSetReady)
    snapshot.stemPreview = live.preview;
  snapshot.sourcePlayback = session.sources.playback();
  snapshot.tempoOptionsFlag = tempoOptionsFlag || (hooks.tempoOptionsFlag && hooks.tempoOptionsFlag());
  snapshot.stageHook = stageHook;

  const auto text = sameTempo ? juce::String("Saving stem mix...")
                              : "Preparing source at " + juce::String(options.targetBpm, 1) + " BPM...";
  if (viewHooks.progress)
    viewHooks.progress(true, text, session.sourceStems.available(), session.sourceStems.supported(), -1.0);
  session.refreshPadButtons(true);
  session.threads.preparation().addJob(new SourceProcessingJob(std::move(snapshot)), true);
}

void SamplerOperationPart::reissueQueuedSourceProcessing() {
  if (!processingQueued)
    return;
  const auto& hooks = session.parameters.hooks();
  const bool following = hooks.viewTempo && hooks.viewTempo().followHostTempo;
  if (queuedProcessing.tempo.followHostTempo && !following) {
    processingQueued = false;
    return;
  }
  if (workspaceHeld || session.preparing.inFlight() || session.cueAssigning.waiting() || requestBlocked() ||
      (hooks.interactionPending && hooks.interactionPending()) || !session.engineOutputReady())
    return;
  const auto request = queuedProcessing;
  processingQueued = false;
  processSource(request.selection, request.tempo, request.stemCheck, true, request.tempoOptionsFlag);
}

} // namespace sorvane::prototype::workspace
