/*
 * Renders an edited state in the background and plays it in place of the applied one, while
 * currentState stays as it is. requestLiveSampleState records the base state and the conditions
 * around it, prepareLiveSampleState packs these into a job, runLiveSampleJob renders on a worker
 * thread, and installLiveSampleState hands the snapshot to the engine on the message thread and
 * looks for a newer request. A generation counter and a cancel flag per job mark results that no
 * longer count. finishLiveSampleState ends a preview and can put the applied snapshot back.
 */
#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include "workspace/LiveAudioTally.h"

namespace sorvane::prototype::workspace {
namespace {

bool sameTempo(const std::optional<double>& a, const std::optional<double>& b) {
  // NaN never equals itself, so a NaN tempo never counts as unchanged.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// A null on either side counts as different, so a missing request or result never matches. Equal
// pointers skip the kit comparison.
bool sameContent(const workspace_state::SharedState& a, const workspace_state::SharedState& b) {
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
    // The audio is compared by identity, so the same file decoded twice counts as another sound.
    if (a.padHoldsSound(p) && (!(a.samples[index]->source.id() == b.samples[index]->source.id()) ||
                               a.samples[index]->audio != b.samples[index]->audio))
      return false;
  }
  return true;
}

} // namespace

// Compares the present with what requestLiveSampleState recorded when it took the base. One
// difference is enough to outdate the preview, because its snapshot was rendered for that rate,
// pad, selection and tempo.
bool Session::liveSampleStateCurrent() const {
  if (liveSampleBase == nullptr || liveSampleBase != currentState || !hostedRecallCurrent() || !engineOutputReady() ||
      preparing.preparedRate() != liveSampleOutputRate || engineOutputRate() != liveSampleOutputRate ||
      engineOutputGeneration() != liveSampleOutputGeneration || preparing.generation() != liveSampleRevision ||
      currentPad != liveSamplePad || selectionPart.active() != liveSampleSelectionMode ||
      selectionPart.pads() != liveSampleSelection)
    return false;
  return sameTempo(effectTempo(), liveSampleTempo);
}

void Session::requestLiveSampleState(SharedState edited) {
  auto lock = lockEngineState();
  if (preparing.inFlight() && !preparing.nonBlocking())
    return;
  if (edited == nullptr || !hostedRecallCurrent() || !engineOutputReady() ||
      engineOutputRate() != preparing.preparedRate() || !sameSounds(*edited, *currentState)) {
    finishLiveSampleState(true);
    return;
  }
  // Back at the applied content there is nothing to preview, so the applied snapshot returns.
  // During a preparation the request is kept instead, as currentState may be about to change.
  if (!preparing.inFlight() && sameContent(edited, currentState)) {
    finishLiveSampleState(true);
    return;
  }
  if (liveSampleBase != nullptr && !liveSampleStateCurrent())
    finishLiveSampleState(true);
  // Taken once per preview: later edits keep the same base, so finishing returns to the applied
  // sound and not to an earlier preview.
  if (liveSampleBase == nullptr) {
    liveSampleBase = currentState;
    liveSampleOutputGeneration = engineOutputGeneration();
    liveSamplePlaybackGeneration = audio->playbackGeneration();
    liveSampleRevision = preparing.generation();
    liveSampleOutputRate = preparing.preparedRate();
    liveSamplePad = currentPad;
    liveSampleSelectionMode = selectionPart.active();
    liveSampleSelection = selectionPart.pads();
    liveSampleTempo = effectTempo();
  }
  if (sameContent(liveSampleRequest, edited))
    return;
  liveSampleRequest = std::move(edited);
  // The request waits here; prepareLiveSampleState starts nothing while the held flag is set, and
  // finishLiveSampleState clears it.
  if (preparing.inFlight()) {
    liveSampleHeld = true;
    return;
  }
  prepareLiveSampleState();
}

// Runs one job at a time. If edits B and C arrive while A renders, they just replace
// liveSampleRequest; once A is installed this is called again, renders C and never renders B.
void Session::prepareLiveSampleState() {
  if (preparing.inFlight() || liveSampleHeld || liveSampleRunning || liveSampleRequest == nullptr ||
      !liveSampleStateCurrent())
    return;
  if (sameContent(liveSampleCompleted, liveSampleRequest))
    return; // that edit has been prepared already
  liveSampleRunning = true;
  // A new flag for each job: installLiveSampleState also compares the pointer to tell whether a
  // result belongs to the job it waits for.
  liveSampleCancel = std::make_shared<std::atomic<bool>>(false);

  LiveSampleJob job;
  job.base = liveSampleBase;
  job.request = liveSampleRequest;
  job.generation = liveSampleGeneration;
  job.cancel = liveSampleCancel;
  job.shutdown = workspaceCancelFlag;
  // The first job of a preview also compiles the applied snapshot, which finishLiveSampleState
  // needs to go back; later jobs find it stored.
  job.compileApplied = liveSampleAppliedSnapshot == nullptr;
  for (const auto& slot : preparedPads)
    if (slot && std::none_of(job.appliedSamples.begin(), job.appliedSamples.end(),
                             [&](const engine::PreparedSample& s) { return s.id() == slot->id(); }))
      job.appliedSamples.push_back(*slot);

  auto& work = job.work;
  work.liveAudioBudget = liveAudioBudget;
  work.processingThreadCap = processingThreadCap;
  work.state = liveSampleRequest;
  work.preparedPads = preparedPads;
  work.pitchCache = orlithPreparationCache;
  work.liveAudio = collectLiveAudioReferences();
  if (liveSampleAppliedSnapshot != nullptr)
    for (const auto& held : liveSampleAppliedSnapshot->retainedAudio())
      work.liveAudio.push_back(held);
  work.pad = liveSamplePad;
  work.currentPad = liveSamplePad;
  work.outputRate = liveSampleOutputRate;
  work.workspaceCancel = workspaceCancelFlag;
  work.operationCancel = liveSampleCancel;
  work.generation = liveSampleGeneration;
  work.change = Change::sampleEdit;
  work.guardBase = liveSampleBase;
  work.effectTempo = liveSampleTempo;
  work.currentWaveforms = padWaveforms;
  work.startHook = liveSampleStartHook;

  juce::WeakReference<Session> self(this);
  threads.liveSampleStates().addJob([self, job = std::move(job)]() mutable { runLiveSampleJob(self, std::move(job)); });
}

// Works from the job alone, because the session may be gone by now; the posted callback looks it
// up on the message thread.
void Session::runLiveSampleJob(juce::WeakReference<Session> session, LiveSampleJob job) {
  LiveSampleResult result;
  if (!job.cancel->load() && !job.shutdown->load()) {
    try {
      ProcessingThreadCap cap(job.work.processingThreadCap);
      if (job.compileApplied) {
        std::vector<std::shared_ptr<const engine::DecodedAudio>> strong;
        for (const auto& weak : job.work.liveAudio)
          if (auto held = weak.lock())
            strong.push_back(std::move(held));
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
        for (const auto& held : result.appliedSnapshot->retainedAudio())
          job.work.liveAudio.push_back(held);
      }
      cap.restore();
      result.prepared = job.work.run();
    } catch (const std::exception& failure) {
      result.error = juce::String::fromUTF8(failure.what());
    }
  }
  // Posted in every case: the completion clears the running flag.
  auto shared = std::make_shared<LiveSampleResult>(std::move(result));
  juce::MessageManager::callAsync([session, job = std::move(job), shared]() {
    if (auto* self = session.get())
      self->installLiveSampleState(job, *shared);
  });
}

void Session::installLiveSampleState(const LiveSampleJob& job, LiveSampleResult& result) {
  auto lock = lockEngineState();
  if (liveSampleCancel != job.cancel)
    return;
  liveSampleRunning = false;
  liveSampleCancel.reset();
  // The preview was finished or invalidated while this job ran, so its result is dropped and any
  // later request is started.
  if (job.generation != liveSampleGeneration) {
    prepareLiveSampleState();
    return;
  }
  if (job.cancel->load() || !liveSampleStateCurrent()) {
    finishLiveSampleState(true);
    prepareLiveSampleState();
    return;
  }
  // Stored even when the render itself failed, so the next job need not compile it again.
  if (liveSampleAppliedSnapshot == nullptr && result.appliedSnapshot != nullptr) {
    liveSampleAppliedSnapshot = std::move(result.appliedSnapshot);
    for (const auto& held : liveSampleAppliedSnapshot->retainedAudio())
      retainedWorkspaceAudio.push_back(held);
  }
  // Set for failed edits too. Otherwise the prepareLiveSampleState call at the end would render
  // the same failing edit over and over.
  liveSampleCompleted = job.request;
  auto* prepared = result.prepared.get();
  juce::String error = result.error;
  if (error.isEmpty() && prepared != nullptr)
    error = prepared->error;
  if (error.isEmpty() && prepared != nullptr) {
    try {
      // Called for its exception: the returned value is unused, and a throw becomes an error that
      // keeps the snapshot from being installed.
      remainingLiveAudio(collectLiveAudioReferences(), preparedAudio(*prepared), liveAudioBudget);
    } catch (const std::exception& failure) {
      error = juce::String::fromUTF8(failure.what());
    }
  }
  if (error.isNotEmpty()) {
    // A superseded edit fails silently, since the newer request is rendered next.
    if (job.request == liveSampleRequest)
      setStatus("Could not preview the sound edit: " + error, true);
  } else if (prepared != nullptr && prepared->snapshot != nullptr && liveSampleAppliedSnapshot != nullptr &&
             audio->installPlaybackSnapshot(prepared->snapshot, std::nullopt, liveSampleOutputGeneration)) {
    liveSampleInstalled = true;
    orlithPreparationCache = std::move(prepared->pitchContext);
    std::erase_if(retainedWorkspaceAudio, [](const auto& weak) { return weak.expired(); });
    for (const auto& sample : prepared->preparedSamples) {
      retainedWorkspaceAudio.push_back(sample.source());
      retainedWorkspaceAudio.push_back(sample.prepared());
    }
    for (const auto& held : prepared->retainedAudio)
      retainedWorkspaceAudio.push_back(held);
  }
  prepareLiveSampleState();
}

// Ends the preview when nothing needs rendering any more. While a request is held for a running
// preparation, just the request and any running job are dropped; the base and the held flag stay.
void Session::settleLiveSampleState() {
  auto lock = lockEngineState();
  if (preparing.inFlight() && liveSampleHeld && liveSampleStateCurrent()) {
    // The preview stays installed until the preparation is activated.
    if (liveSampleCancel != nullptr)
      liveSampleCancel->store(true);
    ++liveSampleGeneration;
    liveSampleRequest.reset();
    liveSampleCompleted.reset();
    return;
  }
  finishLiveSampleState(true);
}

void Session::finishLiveSampleState(bool restore) {
  auto lock = lockEngineState();
  // liveSampleRunning is left alone: the cancelled job still posts its completion, which clears it
  // and starts any request made in the meantime.
  if (liveSampleCancel != nullptr)
    liveSampleCancel->store(true);
  ++liveSampleGeneration;
  // The applied snapshot goes back only if the base is still current and rate, tempo, revision and
  // playback generation are unchanged. The output generation may have moved, so the present one is
  // passed rather than the recorded one.
  if (restore && liveSampleInstalled && liveSampleAppliedSnapshot != nullptr && liveSampleBase == currentState &&
      audio->playbackGeneration() == liveSamplePlaybackGeneration && preparing.generation() == liveSampleRevision &&
      engineOutputRate() == liveSampleOutputRate && sameTempo(effectTempo(), liveSampleTempo) &&
      hostedRecallCurrent()) {
    std::unique_ptr<const engine::PlaybackSnapshot> applied = std::move(liveSampleAppliedSnapshot);
    audio->installPlaybackSnapshot(applied, std::nullopt, engineOutputGeneration());
  }
  liveSampleBase.reset();
  liveSampleRequest.reset();
  liveSampleCompleted.reset();
  liveSampleAppliedSnapshot.reset();
  liveSampleInstalled = false;
  liveSampleHeld = false;
}

void Session::discardLiveSampleState() {
  finishLiveSampleState(false);
}

// Carries an active preview over to a new preparation: a running job is outdated, an installed
// snapshot stays, and taking over the revision lets liveSampleStateCurrent go on matching.
void Session::invalidateLiveSampleState(std::uint64_t revision, const SharedState& state, Change change) {
  if (liveSampleBase == nullptr)
    return;
  if (liveSampleCancel != nullptr)
    liveSampleCancel->store(true);
  ++liveSampleGeneration;
  const bool keeps = change == Change::padPlayback || change == Change::selectedPadPlayback ||
                     change == Change::selectedSampleEdits || change == Change::sampleEdit;
  // A request already contained in the new state, or one from before another kind of change, is
  // dropped.
  if (!keeps || state == nullptr || sameContent(liveSampleRequest, state))
    liveSampleRequest.reset();
  liveSampleCompleted.reset();
  liveSampleHeld = true;
  liveSampleRevision = revision;
}

void Session::retryLiveSampleState() {
  auto lock = lockEngineState();
  if (liveSampleBase == nullptr || liveSampleHeld)
    return;
  if (liveSampleStateCurrent())
    prepareLiveSampleState();
  else
    finishLiveSampleState(true);
}

} // namespace sorvane::prototype::workspace
