/*
 * Lets pads be struck with a new pitch and time while the edit is still being dragged.
 * previewLiveEdit finds the pads that differ and setLivePadStart records each request and passes
 * it to the engine. Stretch playbacks for it are then started ahead on a worker, one pad at a
 * time, and handed over on the message thread. The arrays of requested values, prepared values and
 * layer plans show which pads still need work, and a changed kit, output or preparation voids them
 * all.
 */
#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

bool Session::livePitchTimeAccepted(LivePitchTime values) {
  // The engine refuses anything else; such a request is kept but never
  // primed, so a drag past the range neither churns jobs nor reports.
  return values.cents >= -2499 && values.cents <= 2499 && values.timePermille >= 67 && values.timePermille <= 15000;
}

// Returns without a word when the pad has no sound or the output is not at the prepared rate,
// because there would be nothing to start.
void Session::setLivePadStart(std::size_t pad, int cents, int timePermille) {
  auto lock = lockEngineState();
  if (!hostedRecallCurrent() || pad >= static_cast<std::size_t>(padCount) || !engineOutputReady() ||
      engineOutputRate() != preparing.preparedRate() || currentState == nullptr ||
      !currentState->samples[pad].has_value() || currentState->kit.pad(pad).layers().empty())
    return;
  // Earlier requests were made for another kit or output, so none of them may carry over.
  if (liveElasticState != nullptr &&
      (currentState != liveElasticState || engineOutputGeneration() != liveElasticOutputGeneration))
    clearLiveElasticStarts();
  if (liveElasticState == nullptr) {
    liveElasticState = currentState;
    liveElasticOutputGeneration = engineOutputGeneration();
    liveElasticOutputRate = preparing.preparedRate();
    liveElasticRevision = preparing.generation();
  }
  // Taken anew just while nothing is pending. Once requests are pending the number stays, so that
  // a preparation begun afterwards is noticed by refreshLiveElasticStarts.
  if (!liveElasticPending)
    liveElasticRevision = preparing.generation();
  liveElasticPending = true;

  const LivePitchTime values{cents, static_cast<std::uint16_t>(timePermille)};
  livePitchTimeRequested[pad] = values;
  // A refusal keeps the request; the heartbeat sends it again.
  if (audio->setPadElasticOverride(pad, values.cents, values.timePermille))
    prepareLiveElasticStarts();
}

namespace {

const domain::SampleEditSettings& firstLayerEdit(const workspace_state::State& state, std::size_t pad) {
  return state.kit.pad(pad).layers().front().edit();
}

} // namespace

// Goes through all pads rather than just the current one, since the edited state is compared with
// the applied one pad by pad.
void Session::previewLiveEdit(const domain::SampleEditSettings& edit) {
  auto lock = lockEngineState();
  if (liveElasticPad && *liveElasticPad != currentPad)
    clearLiveElasticStarts();
  liveElasticPad = currentPad;
  SharedState edited;
  try {
    edited = stateWithSampleEdit(edit);
  } catch (const std::exception&) {
    return; // the Edit view shows why the edit is invalid
  }
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad) {
    const int p = static_cast<int>(pad);
    if (!currentState->padHoldsSound(p) || !edited->padHoldsSound(p) || currentState->kit.pad(pad).layers().empty() ||
        edited->kit.pad(pad).layers().empty())
      continue;
    const auto& next = firstLayerEdit(*edited, pad);
    const auto& applied = firstLayerEdit(*currentState, pad);
    // A pad with an earlier request is sent again even if its values now equal the applied ones.
    // Dragging from 0 to 300 cents and back to 0 would otherwise leave it at 300.
    if (next.pitchCents != applied.pitchCents || next.timePermille != applied.timePermille ||
        livePitchTimeRequested[pad])
      setLivePadStart(pad, next.pitchCents, next.timePermille);
  }
}

void Session::endLiveEdit() {
  if (!liveElasticPad)
    return;
  auto lock = lockEngineState();
  const auto pad = static_cast<std::size_t>(*liveElasticPad);
  // Tells a drag that is being committed from one that was dropped: a commit has a staged edit for
  // this pad and a non-blocking preparation in flight.
  if (preparing.inFlight() && preparing.nonBlocking() && stagedSampleEdits[pad]) {
    // The commit of this edit is on its way: keep its pitch and time.
    for (std::size_t p = 0; p < static_cast<std::size_t>(padCount); ++p) {
      if (!livePitchTimeRequested[p] || currentState->kit.pad(p).layers().empty())
        continue;
      // Pads without a staged edit go back to the applied values.
      const auto& edit = stagedSampleEdits[p] ? *stagedSampleEdits[p] : firstLayerEdit(*currentState, p);
      setLivePadStart(p, edit.pitchCents, edit.timePermille);
    }
    // The calls above may have queued new jobs, which the commit makes needless. The overrides
    // stay in the engine, so the pads do not fall back to the old pitch in between.
    cancelLiveElasticPreparation();
    return;
  }
  clearLiveElasticStarts();
  liveElasticPad.reset();
}

// Finds the first pad whose prepared values or layers are out of date and queues one job for it.
// installLiveElasticStarts calls this again, which takes it on to the next pad.
void Session::prepareLiveElasticStarts() {
  if (!liveElasticPending || liveElasticRunning || liveElasticState == nullptr)
    return;
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad) {
    const auto& requested = livePitchTimeRequested[pad];
    if (!requested || !livePitchTimeAccepted(*requested))
      continue;
    const auto plan = audio->padLayerStates(pad);
    // The plan is compared too, because the same values have to be primed again when the pad's
    // layers change.
    if (livePitchTimePrepared[pad] == requested && liveElasticPlans[pad] == plan)
      continue;
    // Cleared before the job starts, so a pad counts as prepared just when its result has been
    // installed or its error reported.
    livePitchTimePrepared[pad].reset();
    liveElasticPlans[pad] = {};
    // No layers to prime, so the engine is told to refresh the pad and the search goes on.
    if (plan.count == 0) {
      audio->refreshPadElastic(pad);
      continue;
    }

    liveElasticRunning = true;
    liveElasticCancel = std::make_shared<std::atomic<bool>>(false);
    // The worker gets copies and a weak reference. It reads no session members, and the session
    // may be deleted while it runs.
    juce::WeakReference<Session> self(this);
    const LivePitchTime values = *requested;
    const auto state = liveElasticState;
    const auto generation = liveElasticGeneration;
    const auto outputGeneration = liveElasticOutputGeneration;
    const auto cancel = liveElasticCancel;
    const auto cap = processingThreadCap;
    const auto hook = liveElasticPrimeHook;
    threads.liveElastic().addJob([self, plan, values, state, generation, outputGeneration, cancel, pad, cap, hook] {
      auto result = std::make_shared<LiveElasticResult>();
      result->plan = plan;
      {
        ProcessingThreadCap limit(cap);
        auto start = std::make_unique<engine::LiveElasticStart>();
        start->layerCount = plan.count;
        start->sampleRate = plan.sampleRate;
        start->pitch = values.cents;
        start->speed = values.timePermille;
        try {
          for (std::size_t l = 0; l < plan.count; ++l) {
            if (hook)
              hook();
            // Checked before each layer. Leaving without a callback is fine, because cancelling
            // has already cleared the running flag.
            if (cancel->load())
              return;
            const auto& layer = plan.layers[l];
            start->layers[l] = layer;
            auto playback = std::make_unique<engine::ElasticPlayback>(
                plan.sampleRate, static_cast<domain::StretchEngine>(layer.engineKind));
            // Cents become semitones and permille a factor: 250 gives 2.5 and 1500 gives 1.5.
            playback->start(*layer.audio, static_cast<std::uint64_t>(layer.regionStart), layer.regionLength,
                            layer.reverse, values.cents / 100.0, values.timePermille / 1000.0, 0.0,
                            layer.orlithSource.get());
            if (playback->failed())
              throw std::overflow_error("Orlith output exceeds finite float PCM range.");
            start->engines[l] = std::move(playback);
          }
          result->start = std::move(start);
        } catch (const std::exception& error) {
          result->error = juce::String::fromUTF8(error.what());
        }
      }
      if (cancel->load())
        return;
      juce::MessageManager::callAsync([self, result, values, state, generation, outputGeneration, cancel, pad] {
        if (auto* session = self.get(); session != nullptr && !cancel->load())
          session->installLiveElasticStarts(*result, values, state, generation, outputGeneration, pad);
      });
    });
    return;
  }
}

void Session::installLiveElasticStarts(LiveElasticResult& result, LivePitchTime values, const SharedState& state,
                                       std::uint64_t generation, std::uint64_t outputGeneration, std::size_t pad) {
  auto lock = lockEngineState();
  // The running flag may now stand for a newer job, so a stale result returns before clearing it.
  if (generation != liveElasticGeneration)
    return;
  liveElasticRunning = false;
  if (!liveElasticPending || currentState != state || engineOutputGeneration() != outputGeneration ||
      !hostedRecallCurrent())
    return;
  // The drag may have moved on, or the layers may have changed, while the job ran. Such a result
  // is dropped, and the call at the end primes the pad with the newest values.
  const bool fits = livePitchTimeRequested[pad] == values && result.plan == audio->padLayerStates(pad);
  if (fits && result.error.isNotEmpty()) {
    // Reported once: the same request is not primed again.
    livePitchTimePrepared[pad] = values;
    liveElasticPlans[pad] = result.plan;
    setStatus("Could not prepare live pad start: " + result.error, true);
  } else if (fits && result.start != nullptr) {
    // The output generation was checked above; the engine checks the
    // audition's.
    if (audio->installLiveElasticStarts(pad, std::move(result.start), engineAuditionGeneration())) {
      // Marked after the engine has accepted the start. After a refusal the pad stays unprepared
      // and is taken up again.
      livePitchTimePrepared[pad] = values;
      liveElasticPlans[pad] = result.plan;
    }
  }
  prepareLiveElasticStarts();
}

// Ends the requests once their basis has changed; otherwise it sends them again, which is how an
// override the engine refused gets another try.
void Session::refreshLiveElasticStarts() {
  auto lock = lockEngineState();
  if (!liveElasticPending || liveElasticState == nullptr)
    return;
  const bool stale = currentState != liveElasticState || engineOutputGeneration() != liveElasticOutputGeneration ||
                     engineOutputRate() != liveElasticOutputRate || preparing.generation() != liveElasticRevision;
  if (stale || !hostedRecallCurrent()) {
    clearLiveElasticStarts();
    return;
  }
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad)
    if (const auto& requested = livePitchTimeRequested[pad])
      audio->setPadElasticOverride(pad, requested->cents, requested->timePermille);
  prepareLiveElasticStarts();
}

// The flag stops a worker that is still running, and the new generation turns away a callback that
// is already queued. The requests themselves are kept.
void Session::cancelLiveElasticPreparation() {
  liveElasticPending = false;
  if (liveElasticCancel != nullptr)
    liveElasticCancel->store(true);
  ++liveElasticGeneration;
  liveElasticRunning = false;
}

void Session::clearLiveElasticStarts() {
  auto lock = lockEngineState();
  cancelLiveElasticPreparation();
  // Must come before the reset, which empties the list of requests that says which pads were
  // changed.
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad)
    if (livePitchTimeRequested[pad]) {
      audio->refreshPadLayers(pad);
      audio->refreshPadElastic(pad);
    }
  resetLiveElasticState();
}

void Session::resetLiveElasticState() {
  cancelLiveElasticPreparation();
  // Refreshes the pads while their requests are still known; the fills below forget them.
  for (std::size_t pad = 0; pad < static_cast<std::size_t>(padCount); ++pad)
    if (livePitchTimeRequested[pad])
      audio->refreshPadElastic(pad);
  livePitchTimeRequested.fill(std::nullopt);
  livePitchTimePrepared.fill(std::nullopt);
  liveElasticPlans.fill({});
  liveElasticCancel.reset();
  liveElasticState.reset();
}

} // namespace sorvane::prototype::workspace
