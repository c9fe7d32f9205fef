/*
 * Carries a pitch, tempo or engine change from the view's controls to the pads. remember() fixes
 * the page to return to, previewTempo() lets the pads try the change through live starts, and
 * apply() writes it into a copy of the state, which is either recorded at once or handed over for
 * preparation. Changes that cannot run yet sit in a queue that drainQueue() feeds to apply() in
 * order. The baseline, the pending page and the queue are read together: revert() and remember()
 * both derive from them what the pads should be hearing.
 */
#include "workspace/session/SamplerParameterPart.h"

#include "sampler/SamplerTimePermille.h"
#include "workspace/session/Session.h"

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

// Compares the audio by buffer identity, so the same file decoded a second time counts as another
// source.
bool sameViewSource(const LoadedSample& a, const LoadedSample& b) {
  return a.audio == b.audio && a.source == b.source;
}

} // namespace

std::vector<std::size_t> SamplerParameterPart::padsPlayingViewSource() const {
  std::vector<std::size_t> pads;
  const auto view = viewSource();
  if (!view || shared.state() == nullptr)
    return pads;
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(Session::padCount); ++pad) {
    const auto& layers = shared.state()->kit.pad(pad).layers();
    // A pad with further layers is left out, even if one of them plays this source.
    // previewTempo(), revert() and apply() rely on the single layer when they take
    // layers().front() without a check.
    if (layers.size() == 1 && layers.front().sampleId() == view->source.id())
      pads.push_back(pad);
  }
  return pads;
}

bool SamplerParameterPart::change(const std::function<bool()>& change) {
  // Only a baseline made by this call may be dropped on refusal. An older one belongs to a change
  // that is still open.
  const bool hadBaseline = baselinePage.has_value();
  // Has to run before the change moves the controls, otherwise the baseline would already hold the
  // new values.
  remember();
  if (change())
    return true;
  if (!hadBaseline)
    baselinePage.reset();
  return false;
}

void SamplerParameterPart::remember() {
  if (baselinePage)
    return;
  baselinePage = capturePage();
  if (!baselinePage)
    return;
  // The baseline is what will be in force once everything pending is applied.
  auto& baseline = *baselinePage;
  // Overlaid from oldest to newest: the captured page, then the change in flight, then the last
  // one waiting. With 100 cents in flight and 200 cents waiting, the baseline ends at 200.
  const auto& processed = samplerOperations.processedSource();
  if (processed && pendingPage) {
    setTempo(baseline, processed->tempo);
    baseline.pitchCents = processed->pitch;
    baseline.engine = processed->engine;
    baseline.tempoOptionsFlag = processed->tempoOptionsFlag;
  }
  if (!waiting.empty()) {
    const auto& last = waiting.back();
    setTempo(baseline, last.tempo);
    baseline.pitchCents = last.pitch;
    baseline.engine = last.engine;
    // The last entry decides tempo, pitch and engine, but the flag is collected over the whole
    // queue, so one raised by an earlier entry survives.
    for (const auto& entry : waiting)
      baseline.tempoOptionsFlag = baseline.tempoOptionsFlag || entry.tempoOptionsFlag;
  }
}

bool SamplerParameterPart::previewTempo(const SamplerTempoOptions& options) {
  const auto view = viewSource();
  // These refusals come before remember(), so they leave the baseline as it was.
  if (!options.usable() || !view || samplerSources.loadInFlight() || document.isConfirmationOpen() ||
      chooserPending() || !shared.engineOutputReady())
    return false;
  const bool existed = baselinePage.has_value();
  remember();
  waveformPreview.cancel();
  // A missing hook counts as a refusal. As in change(), only a baseline made here is taken back.
  if (!viewHooks.applyTimeStretch || !viewHooks.applyTimeStretch(options)) {
    if (!existed)
      baselinePage.reset();
    return false;
  }
  const int time = samplerTimePermille(options);
  const auto& processing = samplerOperations.hooks();
  const int viewPitch = processing.pitch ? processing.pitch() : 0;
  for (const auto pad : padsPlayingViewSource()) {
    const auto& edit = shared.state()->kit.pad(pad).layers().front().edit();
    // Pads may hold different pitches, so the view's pitch replaces theirs only once it has left
    // the baseline. With baseline and view both at 0, a pad at -200 stays at -200; with the view
    // at 100 it starts at 100.
    const bool pitchChanged = baselinePage && viewPitch != baselinePage->pitchCents;
    liveElastic.setPadStart(pad, pitchChanged ? viewPitch : edit.pitchCents, time);
  }
  return true;
}

void SamplerParameterPart::revert(bool keepTempoControls) {
  if (!baselinePage)
    return;
  // Taken out before the hooks run, so that a hook reading baseline() no longer finds the page
  // being reverted.
  const auto baseline = std::move(*baselinePage);
  baselinePage.reset();
  const bool pending = (samplerOperations.processedSource() && pendingPage) || !waiting.empty();
  if (!pending)
    liveElastic.clear();

  const auto& hooks = viewHooks;
  if (hooks.setEngine)
    hooks.setEngine(baseline.engine);
  if (hooks.applyPitch)
    hooks.applyPitch(baseline.pitchCents);
  if (!keepTempoControls && hooks.syncTempoControls)
    hooks.syncTempoControls({baseline.viewSourceBpm, baseline.viewTargetBpm, baseline.viewFollowTempo},
                            baseline.sourceBpmKnown);
  if (samplerOperations.hooks().tempoOptions)
    samplerOperations.hooks().tempoOptions(tempoOf(baseline), baseline.tempoOptionsFlag);

  // While a change is still on its way the pads keep hearing it, not the
  // kit as it stands.
  const Snapshot* reference = nullptr;
  // The page from which the change on its way started. Comparing it with the baseline shows which
  // parameters that change moves. Without a pending page the queue cannot be empty here, so back()
  // is valid.
  if (pending) {
    if (pendingPage)
      reference = &*pendingPage;
    else if (waiting.back().baseline)
      reference = &*waiting.back().baseline;
  }
  for (const auto pad : padsPlayingViewSource()) {
    // With nothing on its way the kit is what should sound, so the pad's layers are reloaded from
    // it under the engine lock.
    if (!pending) {
      auto lock = shared.lockEngineState();
      shared.engine().refreshPadLayers(pad);
      continue;
    }
    const auto& edit = shared.state()->kit.pad(pad).layers().front().edit();
    // For example, a reference at 0 and a baseline at 300 cents start the pad at 300. If both are
    // at 300 the change did not touch the pitch, and the pad keeps its own. Time follows the same
    // rule.
    const int pitch =
        reference != nullptr && reference->pitchCents != baseline.pitchCents ? baseline.pitchCents : edit.pitchCents;
    const int time = reference != nullptr && tempoOf(*reference) != tempoOf(baseline)
                         ? samplerTimePermille(tempoOf(baseline))
                         : edit.timePermille;
    liveElastic.setPadStart(pad, pitch, time);
  }
  liveElastic.cancelPreparation();
  waveformPreview.request();
}

void SamplerParameterPart::revertPendingChange() {
  // Emptied first, and the pending page reset below, so that revert() finds nothing on its way and
  // returns the pads to the kit. A moved-from optional still holds a value, hence the explicit
  // reset. Without a pending page revert() does nothing.
  waiting.clear();
  baselinePage = std::move(pendingPage);
  pendingPage.reset();
  revert(false);
}

// With a baseline, only parameters that differ from it are written, so each pad keeps its own
// value for the rest. Without one, engine and time are written to each pad and the pitch is left
// alone.
void SamplerParameterPart::apply(const SamplerTempoOptions& options, int pitch, std::optional<Snapshot> baseline,
                                 bool tempoOptionsFlag, domain::StretchEngine engine) {
  const auto& hooks = viewHooks;
  const auto view = viewSource();
  // A change asked for on another source has nothing left to change.
  if (!view || shared.state() == nullptr || (baseline && !sameViewSource(baseline->viewSource, *view)))
    return;
  samplerOperations.forgetRetry();

  // Edits go into a copy. The current state stays untouched, so an exception halfway through the
  // pads leaves no partial change behind.
  auto next = std::make_shared<workspace_state::State>(*shared.state());
  const auto time = samplerTimePermille(options);
  const std::uint64_t frames = view->audio != nullptr ? view->audio->frameCount() : 0;
  try {
    for (const auto pad : padsPlayingViewSource()) {
      const auto& layer = shared.state()->kit.pad(pad).layers().front();
      auto settings = layer.edit();
      if (baseline) {
        if (pitch != baseline->pitchCents)
          settings.pitchCents = pitch;
        if (engine != baseline->engine)
          settings.engine = engine;
        // Compares tempos rather than the resulting time. If only the pitch went from 0 to 200
        // cents, a pad with its own stretch keeps it.
        if (options.sourceBpm != baseline->sourceBpm || options.targetBpm != baseline->targetBpm)
          settings.timePermille = time;
      } else {
        settings.engine = engine;
        settings.timePermille = time;
      }
      // A new time changes the rendered length, so fades are cut to its last frame: 48000 rendered
      // frames allow at most 47999, and an empty render allows 0.
      const auto rendered = settings.renderedFrameCount(frames);
      const auto longest = rendered > 0 ? rendered - 1 : 0;
      settings.fadeIn = std::min(settings.fadeIn, longest);
      settings.fadeOut = std::min(settings.fadeOut, longest);
      next->kit.setLayerEdit(layer.id(), settings);
    }
  } catch (const std::exception&) {
    baselinePage = std::move(baseline);
    waiting.clear();
    revert(false);
    samplerStatus.show("Could not apply sampler parameters. Try again.", true);
    return;
  }
  next->renderer = engine::RendererIdentity::current();

  // Copied, not moved, because the undo entry below still needs the baseline. It must be in place
  // before the request, since revertPendingChange() returns to it.
  pendingPage = baseline;
  const bool viewFlag = hooks.tempoOptionsFlag && hooks.tempoOptionsFlag();
  const auto& processing = samplerOperations.hooks();
  auto& record = samplerOperations.setProcessedSource(
      ProcessedSamplerSource{*view, processing.viewPlayback ? processing.viewPlayback() : nullptr});
  record.selection = samplerStems.selection();
  record.tempo = options;
  record.pitch = pitch;
  record.pitchContext = preparedAudio.pitchCache();
  record.stems = samplerStems.mix();
  record.tempoOptionsFlag = tempoOptionsFlag || viewFlag;
  record.engine = engine;
  record.orlith = processing.viewOrlith ? processing.viewOrlith() : nullptr;
  record.orlithNotice = hooks.orlithNotice ? hooks.orlithNotice() : juce::String();

  // No pad's content changed, so there is nothing to prepare. The undo entry keeps the current
  // state and differs only in its pages, before and after.
  if (next->kit.sameContent(shared.state()->kit)) {
    auto after = capturePage();
    if (after) {
      setTempo(*after, options);
      after->pitchCents = pitch;
      after->engine = engine;
      after->tempoOptionsFlag = record.tempoOptionsFlag;
    }
    undoHistory.record({shared.state(), shared.currentPad(), "change sampler pitch/time", baseline, after});
    if (!baselinePage)
      liveElastic.clear();
    samplerOperations.publishSource();
  } else if (!preparationFlow.request({}, shared.currentPad(), next, Session::Change::samplerSource,
                                      "change sampler pitch/time")) {
    samplerOperations.clearProcessedSource();
    revertPendingChange();
    samplerStatus.show("Could not apply sampler parameters. Try again.", true);
  }
  // The live starts stand for the change now being prepared.
  liveElastic.followRevision(shared.preparations().generation());
}

bool SamplerParameterPart::drainQueue() {
  const bool following = viewHooks.viewTempo && viewHooks.viewTempo().followHostTempo;
  // Requests that follow the host lose their meaning once the view stops following it, or has no
  // tempo hook.
  if (!following)
    std::erase_if(waiting, [](const QueuedChange& entry) { return entry.tempo.followHostTempo; });
  // Checked again after each entry: one that starts a preparation ends the loop, while one
  // published at once lets the next follow in the same call.
  while (!waiting.empty() && !samplerOperations.inProgress() && !shared.preparations().inFlight()) {
    if (cueAssignment.waiting() || samplerSources.loadInFlight() || document.isConfirmationOpen() || chooserPending() ||
        interactionPending() || !shared.engineOutputReady() || shared.engineOutputRate() == 0)
      break;
    // Taken off the queue before it is applied, because a failing apply() clears the queue.
    auto entry = std::move(waiting.front());
    waiting.pop_front();
    apply(entry.tempo, entry.pitch, std::move(entry.baseline), entry.tempoOptionsFlag, entry.engine);
  }
  return samplerOperations.inProgress() || shared.preparations().inFlight();
}

void SamplerParameterPart::queueRequest(QueuedChange change) {
  if (change.tempo.followHostTempo && !waiting.empty() && waiting.back().tempo.followHostTempo) {
    // Host tempos of 120, 121 and 122 thus become one entry at 122. It keeps the first one's
    // baseline, so apply() compares with the page from before the whole run.
    auto& newest = waiting.back();
    newest.tempo = change.tempo;
    newest.pitch = change.pitch;
    newest.engine = change.engine;
    newest.tempoOptionsFlag = newest.tempoOptionsFlag || change.tempoOptionsFlag;
    return;
  }
  waiting.push_back(std::move(change));
}

std::optional<Snapshot> SamplerParameterPart::snapshotOf(const ProcessedSamplerSource& record) const {
  const auto& current = samplerSources.source();
  if (!record.previous && !current)
    return std::nullopt;
  Snapshot snapshot{record.previous ? record.previous->source : *current, record.source, record.playback};
  setTempo(snapshot, record.tempo);
  snapshot.pitchCents = record.pitch;
  snapshot.engine = record.engine;
  snapshot.tempoOptionsFlag = record.tempoOptionsFlag;
  // The tempos on the controls can differ from those of the record, so they are kept in fields of
  // their own. Without the hook the record's tempo stands in.
  const auto shown = viewHooks.viewTempo ? viewHooks.viewTempo() : record.tempo;
  snapshot.viewSourceBpm = shown.sourceBpm;
  snapshot.viewTargetBpm = shown.targetBpm;
  snapshot.viewFollowTempo = shown.followHostTempo;
  snapshot.sourceBpmKnown = viewHooks.sourceBpmKnown && viewHooks.sourceBpmKnown();
  return snapshot;
}

} // namespace sorvane::prototype::workspace
