/*
 * Previews, applies and reverts tempo, pitch and stretch engine for the source in the sampler view
 * and the pads that play it. The first preview stores a baseline, and revertSamplerParameters goes
 * back to it. applySamplerParameters writes the values into a copy of the state, fills
 * processedSource and starts a preparation, or publishes directly if the kit stays the same.
 * Changes waiting in samplerParameterQueue are applied by drainSamplerParameterQueue once the
 * session is free. While one is pending, the pads are heard through liveStarts and not as the kit
 * has them.
 */
#include "workspace/session/Session.h"

#include "sampler/SamplerTimePermille.h"

#include <algorithm>

namespace sorvane::prototype::workspace {

namespace {

using Snapshot = workspace_state::SamplerSourceSnapshot;

// Without a known source tempo the source plays at its own speed.
SamplerTempoOptions tempoOf(const Snapshot& snapshot) {
  return {snapshot.sourceBpm.value_or(snapshot.targetBpm), snapshot.targetBpm, snapshot.followTempo};
}

void setTempo(Snapshot& snapshot, const SamplerTempoOptions& options) {
  snapshot.sourceBpm = options.sourceBpm;
  snapshot.targetBpm = options.targetBpm;
  snapshot.followTempo = options.followHostTempo;
}

// Buffers are compared by identity, so equal audio in another buffer is a different source.
bool sameViewSource(const LoadedSample& a, const LoadedSample& b) {
  return a.audio == b.audio && a.source == b.source;
}

} // namespace

// Pads with several layers are left out. Each pad returned has exactly one layer, so callers may
// use layers().front() unchecked.
std::vector<std::size_t> Session::padsPlayingViewSource() const {
  std::vector<std::size_t> pads;
  const auto view = samplerParameters.viewSource ? samplerParameters.viewSource() : std::nullopt;
  if (!view || currentState == nullptr)
    return pads;
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad) {
    const auto& layers = currentState->kit.pad(pad).layers();
    if (layers.size() == 1 && layers.front().sampleId() == view->source.id())
      pads.push_back(pad);
  }
  return pads;
}

// The baseline must be captured before the change runs, or it would contain the new values. If the
// change is refused, only a baseline taken here is dropped; an older one still belongs to an
// earlier preview.
bool Session::changeSamplerParameters(const std::function<bool()>& change) {
  const bool hadBaseline = samplerParameterBaseline.has_value();
  rememberSamplerParameters();
  if (change())
    return true;
  if (!hadBaseline)
    samplerParameterBaseline.reset();
  return false;
}

void Session::rememberSamplerParameters() {
  // The first baseline stays, so a series of previews reverts to the point before the first of
  // them.
  if (samplerParameterBaseline)
    return;
  samplerParameterBaseline = samplerParameters.capture ? samplerParameters.capture() : std::nullopt;
  if (!samplerParameterBaseline)
    return;
  // The baseline is what will be in force once everything pending is applied.
  auto& baseline = *samplerParameterBaseline;
  if (processedSource && pendingParameterChange) {
    setTempo(baseline, processedSource->tempo);
    baseline.pitchCents = processedSource->pitch;
    baseline.engine = processedSource->engine;
    baseline.tempoOptionsFlag = processedSource->tempoOptionsFlag;
  }
  // Queued changes come after the one being prepared, so the last queue entry overrides the values
  // set above. The flag is different: once set by one entry, it stays set.
  if (!samplerParameterQueue.empty()) {
    const auto& last = samplerParameterQueue.back();
    setTempo(baseline, last.tempo);
    baseline.pitchCents = last.pitch;
    baseline.engine = last.engine;
    for (const auto& entry : samplerParameterQueue)
      baseline.tempoOptionsFlag = baseline.tempoOptionsFlag || entry.tempoOptionsFlag;
  }
}

bool Session::previewSamplerTempo(const SamplerTempoOptions& options) {
  const auto& hooks = samplerParameters;
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  if (!options.usable() || !view || sources.loadInFlight() || confirmationOpen ||
      (hooks.chooserPending && hooks.chooserPending()) || !engineOutputReady())
    return false;
  const bool existed = samplerParameterBaseline.has_value();
  rememberSamplerParameters();
  waveformPreviewPart.cancel();
  // The view has to accept the stretch before the pads are touched. A refusal removes only a
  // baseline taken by this call.
  if (!hooks.applyTimeStretch || !hooks.applyTimeStretch(options)) {
    if (!existed)
      samplerParameterBaseline.reset();
    return false;
  }
  const int time = samplerTimePermille(options);
  const int viewPitch = samplerProcessing.pitch ? samplerProcessing.pitch() : 0;
  for (const auto pad : padsPlayingViewSource()) {
    const auto& edit = currentState->kit.pad(pad).layers().front().edit();
    // The view's pitch reaches the pads only if it was changed. With view and baseline both at 0,
    // a pad at 200 cents keeps its 200; with the view at 300 it is heard at 300.
    const bool pitchChanged = samplerParameterBaseline && viewPitch != samplerParameterBaseline->pitchCents;
    liveStarts.setPadStart(pad, pitchChanged ? viewPitch : edit.pitchCents, time);
  }
  return true;
}

void Session::revertSamplerParameters(bool keepTempoControls) {
  if (!samplerParameterBaseline)
    return;
  // Moved out and reset first, so the old baseline is no longer set while the hooks run.
  const auto baseline = std::move(*samplerParameterBaseline);
  samplerParameterBaseline.reset();
  const bool pending = (processedSource && pendingParameterChange) || !samplerParameterQueue.empty();
  if (!pending)
    liveStarts.clear();

  const auto& hooks = samplerParameters;
  if (hooks.setEngine)
    hooks.setEngine(baseline.engine);
  if (hooks.applyPitch)
    hooks.applyPitch(baseline.pitchCents);
  if (!keepTempoControls && hooks.syncTempoControls)
    hooks.syncTempoControls({baseline.viewSourceBpm, baseline.viewTargetBpm, baseline.viewFollowTempo},
                            baseline.sourceBpmKnown);
  if (samplerProcessing.tempoOptions)
    samplerProcessing.tempoOptions(tempoOf(baseline), baseline.tempoOptionsFlag);

  // While a change is still on its way the pads keep hearing it, not the
  // kit as it stands.
  const Snapshot* reference = nullptr;
  if (pending) {
    // pending is true here, so without a pendingParameterChange the queue cannot be empty and
    // back() is valid.
    if (pendingParameterChange)
      reference = &*pendingParameterChange;
    else if (samplerParameterQueue.back().baseline)
      reference = &*samplerParameterQueue.back().baseline;
  }
  for (const auto pad : padsPlayingViewSource()) {
    // With nothing pending the pads simply return to the kit's own values.
    if (!pending) {
      auto lock = lockEngineState();
      audio->refreshPadLayers(pad);
      continue;
    }
    const auto& edit = currentState->kit.pad(pad).layers().front().edit();
    // Only a parameter that the pending change alters is overridden. With the reference at 0 cents
    // and the baseline at 200 the pad starts at 200; if both are 0 it keeps its own pitch. Time
    // works the same way.
    const int pitch =
        reference != nullptr && reference->pitchCents != baseline.pitchCents ? baseline.pitchCents : edit.pitchCents;
    const int time = reference != nullptr && tempoOf(*reference) != tempoOf(baseline)
                         ? samplerTimePermille(tempoOf(baseline))
                         : edit.timePermille;
    liveStarts.setPadStart(pad, pitch, time);
  }
  liveStarts.cancelPreparation();
  waveformPreviewPart.request();
}

void Session::applySamplerParameters(const SamplerTempoOptions& options, int pitch,
                                     std::optional<workspace_state::SamplerSourceSnapshot> baseline,
                                     bool tempoOptionsFlag, domain::StretchEngine engine) {
  const auto& hooks = samplerParameters;
  const auto view = hooks.viewSource ? hooks.viewSource() : std::nullopt;
  // A change asked for on another source has nothing left to change.
  if (!view || currentState == nullptr || (baseline && !sameViewSource(baseline->viewSource, *view)))
    return;
  samplerRetryAction = nullptr;

  auto next = std::make_shared<workspace_state::State>(*currentState);
  const auto time = samplerTimePermille(options);
  const std::uint64_t frames = view->audio != nullptr ? view->audio->frameCount() : 0;
  try {
    for (const auto pad : padsPlayingViewSource()) {
      const auto& layer = currentState->kit.pad(pad).layers().front();
      auto settings = layer.edit();
      // With a baseline, only parameters that differ from it are written, so a pad's other
      // settings survive. Going from 120/120 to 120/140 BPM at the same pitch and engine touches
      // timePermille alone. Without a baseline, engine and time are set on each pad and the pitch
      // is left as it is.
      if (baseline) {
        if (pitch != baseline->pitchCents)
          settings.pitchCents = pitch;
        if (engine != baseline->engine)
          settings.engine = engine;
        if (options.sourceBpm != baseline->sourceBpm || options.targetBpm != baseline->targetBpm)
          settings.timePermille = time;
      } else {
        settings.engine = engine;
        settings.timePermille = time;
      }
      // A faster time shortens the sound, and fades must stay below the new length: 1000 rendered
      // frames allow 999 at most, and 0 frames allow 0.
      const auto rendered = settings.renderedFrameCount(frames);
      const auto longest = rendered > 0 ? rendered - 1 : 0;
      settings.fadeIn = std::min(settings.fadeIn, longest);
      settings.fadeOut = std::min(settings.fadeOut, longest);
      next->kit.setLayerEdit(layer.id(), settings);
    }
  } catch (const std::exception&) {
    // revertSamplerParameters does nothing without a baseline, so it is put back first. The queue
    // is emptied so that the revert does not treat its entries as still to come.
    samplerParameterBaseline = std::move(baseline);
    samplerParameterQueue.clear();
    revertSamplerParameters(false);
    if (onSamplerStatus)
      onSamplerStatus("Could not apply sampler parameters. Try again.", true);
    return;
  }
  next->renderer = engine::RendererIdentity::current();

  pendingParameterChange = baseline;
  const bool viewFlag = hooks.tempoOptionsFlag && hooks.tempoOptionsFlag();
  // record refers into processedSource and must not be used after the reset in the failure branch.
  auto& record = processedSource.emplace(
      ProcessedSamplerSource{*view, samplerProcessing.viewPlayback ? samplerProcessing.viewPlayback() : nullptr});
  record.selection = sourceStems.selection();
  record.tempo = options;
  record.pitch = pitch;
  record.pitchContext = orlithPreparationCache;
  record.stems = sourceStems.mix();
  record.tempoOptionsFlag = tempoOptionsFlag || viewFlag;
  record.engine = engine;
  record.orlith = samplerProcessing.viewOrlith ? samplerProcessing.viewOrlith() : nullptr;
  record.orlithNotice = hooks.orlithNotice ? hooks.orlithNotice() : juce::String();

  // No pad setting changed, so there is nothing to prepare. The change still gets its history
  // entry, with the sampler's values before and after it.
  if (next->kit.sameContent(currentState->kit)) {
    auto after = hooks.capture ? hooks.capture() : std::nullopt;
    if (after) {
      setTempo(*after, options);
      after->pitchCents = pitch;
      after->engine = engine;
      after->tempoOptionsFlag = record.tempoOptionsFlag;
    }
    history.record({currentState, currentPad, "change sampler pitch/time", baseline, after});
    if (!samplerParameterBaseline)
      liveStarts.clear();
    publishSamplerSource();
  } else if (!beginPreparation({}, currentPad, next, Change::samplerSource, "change sampler pitch/time")) {
    processedSource.reset();
    samplerParameterQueue.clear();
    samplerParameterBaseline = std::move(pendingParameterChange);
    // A moved-from optional still counts as set, so it needs this reset; otherwise the revert
    // would take the failed change for a pending one.
    pendingParameterChange.reset();
    revertSamplerParameters(false);
    if (onSamplerStatus)
      onSamplerStatus("Could not apply sampler parameters. Try again.", true);
  }
  // The live starts stand for the change now being prepared.
  liveStarts.followRevision(preparing.generation());
}

bool Session::drainSamplerParameterQueue() {
  const auto& hooks = samplerParameters;
  const bool following = hooks.viewTempo && hooks.viewTempo().followHostTempo;
  // Once the view no longer follows the host tempo, waiting changes that would follow it are
  // outdated.
  if (!following)
    std::erase_if(samplerParameterQueue,
                  [](const QueuedParameterChange& entry) { return entry.tempo.followHostTempo; });
  // Ends as soon as a change starts a preparation. A change that leaves the kit the same starts
  // none, so the next entry follows at once.
  while (!samplerParameterQueue.empty() && !operationInProgress && !preparing.inFlight()) {
    // The entries stay queued and are tried again on a later call.
    if (cueAssigning.waiting() || sources.loadInFlight() || confirmationOpen ||
        (hooks.chooserPending && hooks.chooserPending()) || (hooks.interactionPending && hooks.interactionPending()) ||
        !engineOutputReady() || engineOutputRate() == 0)
      break;
    auto entry = std::move(samplerParameterQueue.front());
    samplerParameterQueue.pop_front();
    applySamplerParameters(entry.tempo, entry.pitch, std::move(entry.baseline), entry.tempoOptionsFlag, entry.engine);
  }
  // Tells whether work is running, not whether the queue is empty.
  return operationInProgress || preparing.inFlight();
}

std::optional<workspace_state::SamplerSourceSnapshot>
Session::snapshotOfProcessedSource(const ProcessedSamplerSource& record) const {
  if (!record.previous && !sources.source())
    return std::nullopt;
  // A source kept from before the processing takes precedence over the one now loaded.
  Snapshot snapshot{record.previous ? record.previous->source : *sources.source(), record.source, record.playback};
  setTempo(snapshot, record.tempo);
  snapshot.pitchCents = record.pitch;
  snapshot.engine = record.engine;
  snapshot.tempoOptionsFlag = record.tempoOptionsFlag;
  const auto& hooks = samplerParameters;
  // The tempo shown in the view is stored apart from the applied one, as the two can differ.
  // Without the hook the applied tempo stands in for it.
  const auto shown = hooks.viewTempo ? hooks.viewTempo() : record.tempo;
  snapshot.viewSourceBpm = shown.sourceBpm;
  snapshot.viewTargetBpm = shown.targetBpm;
  snapshot.viewFollowTempo = shown.followHostTempo;
  snapshot.sourceBpmKnown = hooks.sourceBpmKnown && hooks.sourceBpmKnown();
  return snapshot;
}

} // namespace sorvane::prototype::workspace
