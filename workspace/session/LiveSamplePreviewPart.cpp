/*
 * Renders an unapplied edit on a pool thread and swaps it into the engine until its context ends.
 * request() captures that context and stores the edit, prepare() copies what a job needs, run()
 * compiles away from the message thread, and install() accepts the result, then calls prepare()
 * again for an edit that came in meanwhile. One job runs at a time, tracked by the running flag.
 * The generation counter rises when the context ends or is superseded, which makes install() drop
 * what an older job brings. Around a kit preparation the order is invalidate(),
 * discardForActivation(), resumeAfterActivation().
 */
#include "workspace/session/LiveSamplePreviewPart.h"

#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include "workspace/LiveAudioTally.h"

namespace sorvane::prototype::workspace {
namespace {

bool sameTempo(const std::optional<double>& a, const std::optional<double>& b) {
  // NaN never equals itself, so a NaN tempo never counts as unchanged.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool sameContent(const workspace_state::SharedState& a, const workspace_state::SharedState& b) {
  // Two null states do not count as the same, so an empty requested or completed matches nothing.
  // The pointer comparison comes first and spares comparing the kits.
  return a != nullptr && b != nullptr && (a == b || a->kit.sameContent(b->kit));
}

// Both states hold the same sounds on the same pads: a preview may change
// how they play, never what they are.
bool sameSounds(const workspace_state::State& a, const workspace_state::State& b) {
  if (!(a.kit.id() == b.kit.id()) || a.renderer.algorithmId() != b.renderer.algorithmId() ||
      a.renderer.compatibilityVersion() != b.renderer.compatibilityVersion())
    return false;
  for (std::size_t index = 0; index < workspace_state::State::padCount; ++index) {
    const int p = static_cast<int>(index);
    if (a.padHoldsSound(p) != b.padHoldsSound(p))
      return false;
    // Audio is compared by identity as well as by source id, so a sound decoded again counts as a
    // different one.
    if (a.padHoldsSound(p) && (!(a.samples[index]->source.id() == b.samples[index]->source.id()) ||
                               a.samples[index]->audio != b.samples[index]->audio))
      return false;
  }
  return true;
}

// The changes whose preparation a preview of a further edit outlives.
bool keepsRequest(workspace_state::Change change) {
  using Change = workspace_state::Change;
  return change == Change::sampleEdit || change == Change::padPlayback || change == Change::selectedPadPlayback ||
         change == Change::selectedSampleEdits;
}

} // namespace

bool LiveSamplePreviewPart::current() const {
  const auto& preparing = shared.preparations();
  const auto& focus = session.padSelection();
  // base is compared by pointer, not by content: a new state object ends the context even if its
  // kit is equal.
  if (base == nullptr || base != shared.state() || !session.hosting().recallCurrent() || !shared.engineOutputReady() ||
      preparing.preparedRate() != outputRate || shared.engineOutputRate() != outputRate ||
      shared.engineOutputGeneration() != outputGeneration || preparing.generation() != revision ||
      shared.currentPad() != pad || focus.active() != selectionMode || focus.pads() != selection)
    return false;
  return sameTempo(session.sampleEdits().effectTempo(), tempo);
}

void LiveSamplePreviewPart::request(SharedState edited) {
  auto lock = shared.lockEngineState();
  const auto& preparing = shared.preparations();
  if (preparing.inFlight() && !preparing.nonBlocking())
    return;
  if (edited == nullptr || !session.hosting().recallCurrent() || !shared.engineOutputReady() ||
      shared.engineOutputRate() != preparing.preparedRate() || !sameSounds(*edited, *shared.state())) {
    finish(true);
    return;
  }
  // Going back to the applied sound needs no render, so the preview ends. While a preparation runs
  // this is skipped, since that preparation may replace the applied state.
  if (!preparing.inFlight() && sameContent(edited, shared.state())) {
    finish(true);
    return;
  }
  if (base != nullptr && !current())
    finish(true);
  if (base == nullptr) {
    base = shared.state();
    outputGeneration = shared.engineOutputGeneration();
    // finish() compares this to tell whether the engine's playback was replaced since, in which
    // case the applied snapshot must not be put back.
    playbackGeneration = shared.engine().playbackGeneration();
    revision = preparing.generation();
    outputRate = preparing.preparedRate();
    pad = shared.currentPad();
    selectionMode = session.padSelection().active();
    selection = session.padSelection().pads();
    tempo = session.sampleEdits().effectTempo();
  }
  if (sameContent(requested, edited))
    return;
  requested = std::move(edited);
  if (preparing.inFlight()) {
    held = true;
    return;
  }
  prepare();
}

// While a job runs, newer edits just overwrite requested. If B and then C arrive during A's job,
// install() finishes A and calls this again, which starts C; B is not rendered.
void LiveSamplePreviewPart::prepare() {
  if (shared.preparations().inFlight() || held || running || requested == nullptr || !current())
    return;
  if (sameContent(completed, requested))
    return; // that edit has been prepared already
  running = true;
  cancel = std::make_shared<std::atomic<bool>>(false);

  Job job;
  job.base = base;
  job.request = requested;
  job.generation = generation;
  job.cancel = cancel;
  job.shutdown = shared.shutdownFlag();
  // The applied kit is compiled until one snapshot of it has been kept; later jobs of the same
  // context skip that work.
  job.compileApplied = appliedSnapshot == nullptr;
  for (const auto& slot : session.preparedAudio().pads())
    if (slot && std::none_of(job.appliedSamples.begin(), job.appliedSamples.end(),
                             [&](const engine::PreparedSample& s) { return s.id() == slot->id(); }))
      job.appliedSamples.push_back(*slot);

  auto& work = job.work;
  work.liveAudioBudget = session.preparedAudio().budget();
  work.processingThreadCap = session.preparedAudio().processingThreadCap();
  work.state = requested;
  work.preparedPads = session.preparedAudio().pads();
  work.pitchCache = session.preparedAudio().pitchCache();
  work.liveAudio = session.preparedAudio().liveReferences();
  // The applied snapshot's audio has to count as live too, because it stays in memory for the
  // restore while the edit is rendered.
  if (appliedSnapshot != nullptr)
    for (const auto& kept : appliedSnapshot->retainedAudio())
      work.liveAudio.push_back(kept);
  work.pad = pad;
  work.currentPad = pad;
  work.outputRate = outputRate;
  work.workspaceCancel = shared.shutdownFlag();
  work.operationCancel = cancel;
  work.generation = generation;
  work.change = Change::sampleEdit;
  work.guardBase = base;
  work.effectTempo = tempo;
  work.currentWaveforms = session.preparedAudio().waveforms();
  work.startHook = startHook;

  juce::WeakReference<Session> self(&session);
  threads.liveSampleStates().addJob([self, job = std::move(job)]() mutable { run(self, std::move(job)); });
}

void LiveSamplePreviewPart::run(juce::WeakReference<Session> session, Job job) {
  Result result;
  if (!job.cancel->load() && !job.shutdown->load()) {
    try {
      ProcessingThreadCap cap(job.work.processingThreadCap);
      if (job.compileApplied) {
        std::vector<std::shared_ptr<const engine::DecodedAudio>> strong;
        for (const auto& weak : job.work.liveAudio)
          if (auto kept = weak.lock())
            strong.push_back(std::move(kept));
        engine::OrlithPreparationCache cache = job.work.pitchCache;
        engine::PitchPreparationContext context;
        context.cache = &cache;
        context.retainedAudio = strong;
        context.liveBudget = job.work.liveAudioBudget;
        context.cancel = job.cancel.get();
        context.tempo = job.work.effectTempo;
        result.appliedSnapshot = engine::PlaybackSnapshot::compile(job.base->kit, job.appliedSamples,
                                                                   static_cast<std::uint32_t>(job.work.outputRate),
                                                                   job.base->renderer, context);
        for (const auto& kept : result.appliedSnapshot->retainedAudio())
          job.work.liveAudio.push_back(kept);
      }
      cap.restore();
      result.prepared = job.work.run();
    } catch (const std::exception& failure) {
      result.error = juce::String::fromUTF8(failure.what());
    }
  }
  // Posted in every case: the completion clears the running flag.
  auto shared = std::make_shared<Result>(std::move(result));
  juce::MessageManager::callAsync([session, job = std::move(job), shared]() {
    if (auto* owner = session.get())
      owner->liveSamplePreview().install(job, *shared);
  });
}

void LiveSamplePreviewPart::install(const Job& job, Result& result) {
  auto lock = shared.lockEngineState();
  // The flag's identity names the job: a result whose flag is no longer the member's leaves
  // running and cancel alone.
  if (cancel != job.cancel)
    return;
  running = false;
  cancel.reset();
  // The context ended or was superseded while the job ran. Its result is dropped, and an edit
  // requested since then gets its own job.
  if (job.generation != generation) {
    prepare();
    return;
  }
  if (job.cancel->load() || !current()) {
    finish(true);
    prepare();
    return;
  }
  auto& audio = session.preparedAudio();
  if (appliedSnapshot == nullptr && result.appliedSnapshot != nullptr) {
    appliedSnapshot = std::move(result.appliedSnapshot);
    for (const auto& kept : appliedSnapshot->retainedAudio())
      audio.retain(kept);
  }
  // Set even when the job failed; without it each retry() would render the same failing edit
  // again.
  completed = job.request;
  auto* prepared = result.prepared.get();
  juce::String error = result.error;
  if (error.isEmpty() && prepared != nullptr)
    error = prepared->error;
  if (error.isEmpty() && prepared != nullptr) {
    try {
      // The returned value is unused; the call is here to throw. It checks against the audio live
      // now, which may differ from the list the job copied.
      remainingLiveAudio(audio.liveReferences(), preparedAudio(*prepared), audio.budget());
    } catch (const std::exception& failure) {
      error = juce::String::fromUTF8(failure.what());
    }
  }
  if (error.isNotEmpty()) {
    if (job.request == requested)
      shared.setStatus("Could not preview the sound edit: " + error, true);
  } else if (prepared != nullptr && prepared->snapshot != nullptr && appliedSnapshot != nullptr &&
             shared.engine().installPlaybackSnapshot(prepared->snapshot, std::nullopt, outputGeneration)) {
    installed = true;
    audio.replacePitchCache(std::move(prepared->pitchContext));
    audio.dropExpired();
    for (const auto& sample : prepared->preparedSamples) {
      audio.retain(sample.source());
      audio.retain(sample.prepared());
    }
    for (const auto& kept : prepared->retainedAudio)
      audio.retain(kept);
  }
  prepare();
}

void LiveSamplePreviewPart::settle() {
  auto lock = shared.lockEngineState();
  if (shared.preparations().inFlight() && held && current()) {
    // The preview stays installed until the preparation is activated.
    if (cancel != nullptr)
      cancel->store(true);
    // The bump drops the running job's result, while base, installed and held stay, so that
    // current() and a later finish() can still judge the preview.
    ++generation;
    requested.reset();
    completed.reset();
    return;
  }
  finish(true);
}

// The running flag and cancel stay set here: a cancelled job still posts its completion, and
// install() clears both there. Clearing them early would let a second job start beside the first.
// resume is left alone too, since discardForActivation() fills it just before ending the context.
void LiveSamplePreviewPart::finish(bool restore) {
  auto lock = shared.lockEngineState();
  if (cancel != nullptr)
    cancel->store(true);
  ++generation;
  auto& audio = shared.engine();
  // The snapshot was compiled from base for one output rate and tempo. If one of these moved on,
  // or the playback generation shows other playback in the engine, putting it back would overwrite
  // something newer.
  if (restore && installed && appliedSnapshot != nullptr && base == shared.state() &&
      audio.playbackGeneration() == playbackGeneration && shared.preparations().generation() == revision &&
      shared.engineOutputRate() == outputRate && sameTempo(session.sampleEdits().effectTempo(), tempo) &&
      session.hosting().recallCurrent()) {
    std::unique_ptr<const engine::PlaybackSnapshot> applied = std::move(appliedSnapshot);
    audio.installPlaybackSnapshot(applied, std::nullopt, shared.engineOutputGeneration());
  }
  base.reset();
  requested.reset();
  completed.reset();
  appliedSnapshot.reset();
  installed = false;
  held = false;
}

void LiveSamplePreviewPart::discard() {
  finish(false);
}

void LiveSamplePreviewPart::invalidate(std::uint64_t next, const SharedState& state, Change change) {
  if (base == nullptr)
    return;
  if (cancel != nullptr)
    cancel->store(true);
  ++generation;
  // An edit stays requested only if the change is one of the kinds in keepsRequest() and the new
  // state does not contain it already.
  if (!keepsRequest(change) || state == nullptr || sameContent(requested, state))
    requested.reset();
  completed.reset();
  held = true;
  // current() compares revision with the preparation's generation, so adopting the new number
  // keeps the context valid while that preparation runs.
  revision = next;
}

void LiveSamplePreviewPart::discardForActivation(Change change) {
  if (held && requested != nullptr && current() && keepsRequest(change))
    resume = requested;
  discard();
}

void LiveSamplePreviewPart::resumeAfterActivation() {
  // held is still set when no discard came first, so no activation closed the context; the applied
  // playback is put back.
  if (held)
    finish(true);
  if (auto again = std::exchange(resume, nullptr))
    request(std::move(again));
}

void LiveSamplePreviewPart::raiseCancel() {
  if (cancel != nullptr)
    cancel->store(true);
}

void LiveSamplePreviewPart::retry() {
  auto lock = shared.lockEngineState();
  if (base == nullptr || held)
    return;
  if (current())
    prepare();
  else
    finish(true);
}

} // namespace sorvane::prototype::workspace
