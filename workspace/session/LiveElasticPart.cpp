/*
 * Lets pads play with a new pitch and time while an edit is still being made. setPadStart records
 * a request and sends it to the engine; prepare then primes the stretched starts for one pad at a
 * time on a background thread. install takes each result on the message thread and calls prepare
 * again for the next pad. Requests belong to one kit state and output, and refresh drops them when
 * either changes. The cancel flag stops a running job, and the generation number keeps its late
 * result out.
 */
#include "workspace/session/LiveElasticPart.h"

#include "workspace/session/ProcessingThreadCap.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

// Both ends are included: 2499 cents passes and 2500 does not. Time is in thousandths, so 1000 is
// the original length.
bool LiveElasticPart::accepted(PitchTime values) {
  // The engine refuses anything else; such a request is kept but never
  // primed, so a drag past the range neither churns jobs nor reports.
  return values.cents >= -2499 && values.cents <= 2499 && values.timePermille >= 67 && values.timePermille <= 15000;
}

// A request that cannot apply now is ignored without a report: no such pad, no sound or layer on
// it, or an output that is not ready or not the one the kit was prepared for.
void LiveElasticPart::setPadStart(std::size_t pad, int cents, int timePermille) {
  auto lock = shared.lockEngineState();
  const auto& current = shared.state();
  if (!session.hosting().recallCurrent() || pad >= padCount || !shared.engineOutputReady() ||
      shared.engineOutputRate() != shared.preparations().preparedRate() || current == nullptr ||
      !current->samples[pad].has_value() || current->kit.pad(pad).layers().empty())
    return;
  // clear also empties `state`, so the block below binds the request to the new kit and output.
  if (state != nullptr && (current != state || shared.engineOutputGeneration() != outputGeneration))
    clear();
  if (state == nullptr) {
    state = current;
    outputGeneration = shared.engineOutputGeneration();
    outputRate = shared.preparations().preparedRate();
    revision = shared.preparations().generation();
  }
  // After cancelPreparation the requests may outlive their revision, so a new one takes the
  // current generation. While requests are pending it is left alone, which lets refresh notice a
  // change.
  if (!pending)
    revision = shared.preparations().generation();
  pending = true;

  const PitchTime values{cents, static_cast<std::uint16_t>(timePermille)};
  requested[pad] = values;
  // A refusal keeps the request; the heartbeat sends it again.
  if (shared.engine().setPadElasticOverride(pad, values.cents, values.timePermille))
    prepare();
}

namespace {

// The pad must have a layer; callers check that first.
const domain::SampleEditSettings& firstLayerEdit(const workspace_state::State& state, std::size_t pad) {
  return state.kit.pad(pad).layers().front().edit();
}

} // namespace

// Compares the kit as the edit would make it with the current one, pad by pad, since the edit may
// reach more than the pad being edited.
void LiveElasticPart::previewEdit(const domain::SampleEditSettings& edit) {
  auto lock = shared.lockEngineState();
  if (editPad && *editPad != shared.currentPad())
    clear();
  editPad = shared.currentPad();
  SharedState edited;
  try {
    edited = session.sampleEdits().stateWith(edit);
  } catch (const std::exception&) {
    return; // the Edit view shows why the edit is invalid
  }
  const auto& current = *shared.state();
  for (std::size_t pad = 0; pad < padCount; ++pad) {
    const int p = static_cast<int>(pad);
    if (!current.padHoldsSound(p) || !edited->padHoldsSound(p) || current.kit.pad(pad).layers().empty() ||
        edited->kit.pad(pad).layers().empty())
      continue;
    const auto& next = firstLayerEdit(*edited, pad);
    const auto& applied = firstLayerEdit(current, pad);
    // A pad with a request is sent even when it matches the applied values. Dragged from 0 to 300
    // cents and back to 0, it would otherwise keep playing at 300.
    if (next.pitchCents != applied.pitchCents || next.timePermille != applied.timePermille || requested[pad])
      setPadStart(pad, next.pitchCents, next.timePermille);
  }
}

// Either drops the requests or, when a commit of this edit is being prepared, keeps the overrides
// until the new kit arrives.
void LiveElasticPart::endEdit() {
  if (!editPad)
    return;
  auto lock = shared.lockEngineState();
  const auto pad = static_cast<std::size_t>(*editPad);
  const auto& edits = session.sampleEdits();
  if (shared.preparations().inFlight() && shared.preparations().nonBlocking() && edits.staged(static_cast<int>(pad))) {
    // The commit of this edit is on its way: keep its pitch and time.
    for (std::size_t p = 0; p < padCount; ++p) {
      if (!requested[p] || shared.state()->kit.pad(p).layers().empty())
        continue;
      const auto& staged = edits.staged(static_cast<int>(p));
      const auto& edit = staged ? *staged : firstLayerEdit(*shared.state(), p);
      setPadStart(p, edit.pitchCents, edit.timePermille);
    }
    // Stops the priming that setPadStart may have begun, but leaves the requests and their state
    // in place for carryOver.
    cancelPreparation();
    return;
  }
  clear();
  editPad.reset();
}

// Starts at most one job and returns; `running` blocks another until install or cancelPreparation
// clears it.
void LiveElasticPart::prepare() {
  if (!pending || running || state == nullptr)
    return;
  auto& audio = shared.engine();
  for (std::size_t pad = 0; pad < padCount; ++pad) {
    const auto& wanted = requested[pad];
    if (!wanted || !accepted(*wanted))
      continue;
    const auto plan = audio.padLayerStates(pad);
    // A pad is done only for these values and this set of layers. If its layers change, it is
    // primed again with the same values.
    if (prepared[pad] == wanted && plans[pad] == plan)
      continue;
    prepared[pad].reset();
    plans[pad] = {};
    // With no layers to prime, the engine is refreshed and the search goes on to the next pad.
    if (plan.count == 0) {
      audio.refreshPadElastic(pad);
      continue;
    }

    running = true;
    // Each job has its own flag. A cancelled job may still be running when the next one starts,
    // and must go on seeing its flag set.
    cancel = std::make_shared<std::atomic<bool>>(false);
    juce::WeakReference<Session> self(&session);
    const PitchTime values = *wanted;
    // Holding the state keeps it alive until install has compared it with the current one.
    const auto kit = state;
    const auto jobGeneration = generation;
    const auto jobOutput = outputGeneration;
    const auto jobCancel = cancel;
    const auto cap = session.preparedAudio().processingThreadCap();
    const auto hook = primeHook;
    threads.liveElastic().addJob([self, plan, values, kit, jobGeneration, jobOutput, jobCancel, pad, cap, hook] {
      auto result = std::make_shared<Result>();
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
            if (jobCancel->load())
              return;
            const auto& layer = plan.layers[l];
            start->layers[l] = layer;
            auto playback = std::make_unique<engine::ElasticPlayback>(
                plan.sampleRate, static_cast<domain::StretchEngine>(layer.engineKind));
            // Converts cents to semitones and thousandths to a factor: 250 becomes 2.5 and 1500
            // becomes 1.5.
            playback->start(*layer.audio, static_cast<std::uint64_t>(layer.regionStart), layer.regionLength,
                            layer.reverse, values.cents / 100.0, values.timePermille / 1000.0, 0.0,
                            layer.orlithSource.get());
            if (playback->failed())
              throw std::overflow_error("Orlith output exceeds finite float PCM range.");
            start->engines[l] = std::move(playback);
          }
          // Handed over only when all layers have started, so a result with an error has no start.
          result->start = std::move(start);
        } catch (const std::exception& error) {
          result->error = juce::String::fromUTF8(error.what());
        }
      }
      if (jobCancel->load())
        return;
      juce::MessageManager::callAsync([self, result, values, kit, jobGeneration, jobOutput, jobCancel, pad] {
        if (auto* owner = self.get(); owner != nullptr && !jobCancel->load())
          owner->liveElastic().install(*result, values, kit, jobGeneration, jobOutput, pad);
      });
    });
    return;
  }
}

// Runs on the message thread and installs the result only if the request and the pad's layers are
// still those it was made for.
void LiveElasticPart::install(Result& result, PitchTime values, const SharedState& kit, std::uint64_t jobGeneration,
                              std::uint64_t jobOutput, std::size_t pad) {
  auto lock = shared.lockEngineState();
  // Must come before `running` is cleared, because that flag may already belong to a newer job.
  if (jobGeneration != generation)
    return;
  running = false;
  if (!pending || shared.state() != kit || shared.engineOutputGeneration() != jobOutput ||
      !session.hosting().recallCurrent())
    return;
  auto& audio = shared.engine();
  // If the drag moved from 200 to 300 cents meanwhile, the result for 200 is dropped and the
  // prepare at the end primes 300.
  const bool fits = requested[pad] == values && result.plan == audio.padLayerStates(pad);
  if (fits && result.error.isNotEmpty()) {
    // Reported once: the same request is not primed again.
    prepared[pad] = values;
    plans[pad] = result.plan;
    shared.setStatus("Could not prepare live pad start: " + result.error, true);
  } else if (fits && result.start != nullptr) {
    // The output generation was checked above; the engine checks the
    // audition's.
    if (audio.installLiveElasticStarts(pad, std::move(result.start), shared.engineAuditionGeneration())) {
      // Recorded only when the engine accepts the start; otherwise the pad still counts as
      // unprimed.
      prepared[pad] = values;
      plans[pad] = result.plan;
    }
  }
  prepare();
}

// Sends the pending requests again, which also repeats those the engine refused earlier. Once the
// kit, output or revision has changed, all of them are dropped instead.
void LiveElasticPart::refresh() {
  auto lock = shared.lockEngineState();
  if (!pending || state == nullptr)
    return;
  const bool stale = shared.state() != state || shared.engineOutputGeneration() != outputGeneration ||
                     shared.engineOutputRate() != outputRate || shared.preparations().generation() != revision;
  if (stale || !session.hosting().recallCurrent()) {
    clear();
    return;
  }
  for (std::size_t pad = 0; pad < padCount; ++pad)
    if (const auto& wanted = requested[pad])
      shared.engine().setPadElasticOverride(pad, wanted->cents, wanted->timePermille);
  prepare();
}

// Stops the work but keeps the requests. The flag ends a running job at its next check, and the
// new generation makes install ignore a result already on its way.
void LiveElasticPart::cancelPreparation() {
  pending = false;
  if (cancel != nullptr)
    cancel->store(true);
  ++generation;
  running = false;
}

// Returns the requested pads to the kit's own layers. The engine is refreshed before reset, which
// empties the list of pads to visit.
void LiveElasticPart::clear() {
  auto lock = shared.lockEngineState();
  cancelPreparation();
  for (std::size_t pad = 0; pad < padCount; ++pad)
    if (requested[pad]) {
      shared.engine().refreshPadLayers(pad);
      shared.engine().refreshPadElastic(pad);
    }
  reset();
}

void LiveElasticPart::end() {
  clear();
  editPad.reset();
}

// Unlike clear, it does not refresh the pads' layers, so carryOver can set the requests again
// without returning to the applied values in between.
void LiveElasticPart::reset() {
  cancelPreparation();
  for (std::size_t pad = 0; pad < padCount; ++pad)
    if (requested[pad])
      shared.engine().refreshPadElastic(pad);
  requested.fill(std::nullopt);
  prepared.fill(std::nullopt);
  plans.fill({});
  cancel.reset();
  state.reset();
}

// Moves the requests to the current kit. They are copied first because reset empties them, and
// setPadStart then binds them to the new state.
void LiveElasticPart::carryOver() {
  auto lock = shared.lockEngineState();
  const bool wasPending = pending;
  const auto carried = requested;
  reset();
  for (std::size_t pad = 0; pad < padCount; ++pad)
    if (const auto& values = carried[pad]) {
      setPadStart(pad, values->cents, values->timePermille);
      // A pad the new kit cannot play it on returns to what it applies.
      if (!requested[pad])
        shared.engine().refreshPadLayers(pad);
    }
  // setPadStart turns pending on, so requests that were only being held are put back to that
  // condition.
  if (!wasPending)
    cancelPreparation();
}

// Accepts a generation change that leaves the requests valid, so that refresh does not take them
// for stale.
void LiveElasticPart::followRevision(std::uint64_t next) {
  if (state != nullptr)
    revision = next;
}

} // namespace sorvane::prototype::workspace
