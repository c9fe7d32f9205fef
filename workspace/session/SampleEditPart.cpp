/*
 * Takes sample edits from the request to the kit: apply() builds a trial state through
 * stateWith(), stages the resulting settings per pad and queues them, and commit() turns one queue
 * entry at a time into a preparation. Staged settings stay until commit() finds nothing more to
 * start, so an edit made during a commit builds on values the kit does not hold yet. Each change
 * copies the current state and alters the copy. A tempo change installs its copy directly, without
 * a preparation, but waits in pendingTempo while a non-blocking one runs.
 */
#include "workspace/session/SampleEditPart.h"

#include "workspace/session/Session.h"

#include "workspace/SampleEditMerge.h"

#include <cmath>

namespace sorvane::prototype::workspace {
namespace {

// The pad must have at least one layer, since front() on an empty list is undefined; callers check
// padHoldsSound() or take pads from targetPads() first.
const domain::SampleEditSettings& firstLayerEdit(const workspace_state::State& state, int pad) {
  return state.kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
}

void setFirstLayerEdit(workspace_state::State& state, int pad, const domain::SampleEditSettings& edit) {
  const auto layerId = state.kit.pad(static_cast<std::size_t>(pad)).layers().front().id();
  state.kit.setLayerEdit(layerId, edit);
}

// The validating construction, then the check against the pad's source.
domain::SampleEditSettings validated(const domain::SampleEditSettings& edit, std::uint64_t sourceFrames) {
  domain::SampleEditSettings checked(edit.trimStart, edit.trimEnd, edit.fadeIn, edit.fadeOut, edit.gain, edit.reverse,
                                     edit.pitchCents, edit.normalized, edit.effects, edit.timePermille, edit.equalizer,
                                     static_cast<std::uint8_t>(edit.engine));
  checked.validateForSource(sourceFrames);
  return checked;
}

} // namespace

// Starts from the active selection, else from the current pad alone, then clears the pads without
// a sound. The result can be empty, and with a selection it need not contain the current pad.
SampleEditPart::Pads SampleEditPart::targetPads() const {
  const auto& state = *shared.state();
  Pads pads;
  if (session.padSelection().active())
    pads = session.padSelection().pads();
  else
    pads.set(static_cast<std::size_t>(shared.currentPad()));
  for (int p = 0; p < padCount; ++p)
    if (pads.test(static_cast<std::size_t>(p)) && !state.padHoldsSound(p))
      pads.reset(static_cast<std::size_t>(p));
  return pads;
}

// An index out of range is clamped to the nearest pad, so -1 reads pad 0.
const std::optional<domain::SampleEditSettings>& SampleEditPart::staged(int pad) const {
  return stagedEdits[static_cast<std::size_t>(juce::jlimit(0, padCount - 1, pad))];
}

domain::SampleEditSettings SampleEditPart::latest(int pad) const {
  if (const auto& edit = staged(pad))
    return *edit;
  const auto& layers = shared.state()->kit.pad(static_cast<std::size_t>(juce::jlimit(0, padCount - 1, pad))).layers();
  return layers.empty() ? domain::SampleEditSettings{} : layers.front().edit();
}

// Works on a copy in two passes: first the staged edits of all loaded pads, then the new edit on
// the targets. Without a sound on the current pad it returns the current state itself, unchanged.
workspace_state::SharedState SampleEditPart::stateWith(const domain::SampleEditSettings& edit) const {
  const auto& currentState = shared.state();
  const int currentPad = shared.currentPad();
  if (!currentState->padHoldsSound(currentPad))
    return currentState;
  // Called only for its exception: the current pad later receives the edit as it was passed in.
  validated(edit, currentState->padFrames(currentPad));

  auto copy = std::make_shared<workspace_state::State>(*currentState);
  for (int p = 0; p < padCount; ++p) {
    const auto& staged = stagedEdits[static_cast<std::size_t>(p)];
    if (staged && copy->padHoldsSound(p))
      setFirstLayerEdit(*copy, p, validated(*staged, copy->padFrames(p)));
  }
  // A copy by value, taken after the staged edits and before the new one. With current pad 3 and
  // targets 1, 3 and 5, pad 3 is overwritten before pad 5 is merged, yet both merges still compare
  // the edit with the old settings of pad 3.
  const auto base = firstLayerEdit(*copy, currentPad);
  const auto targets = targetPads();
  for (int p = 0; p < padCount; ++p) {
    if (!targets.test(static_cast<std::size_t>(p)))
      continue;
    if (p == currentPad) {
      setFirstLayerEdit(*copy, p, edit);
      continue;
    }
    // The two pads' sample rates go to the merge only when positions are not in frames; otherwise
    // it gets no rates.
    std::optional<workspace_state::EditRatePair> rates;
    if (!session.editPreviews().positionsInFrames())
      rates = workspace_state::EditRatePair{copy->padSampleRate(currentPad), copy->padSampleRate(p)};
    const auto merged = workspace_state::mergeSampleEdit(base, edit, firstLayerEdit(*copy, p), copy->padFrames(p),
                                                         session.editPreviews().lastChangedEditControl(), rates);
    setFirstLayerEdit(*copy, p, validated(merged, copy->padFrames(p)));
  }
  return copy;
}

// A blocking preparation refuses the edit outright, while a non-blocking one lets it be staged and
// queued. Nothing is staged before stateWith() has accepted the settings and the output is
// current, so a refused edit leaves the queue and the staged values as they were.
void SampleEditPart::apply(const domain::SampleEditSettings& edit, bool standalone) {
  const auto& preparing = shared.preparations();
  if (preparing.inFlight() && !preparing.nonBlocking()) {
    session.finishLiveEditPreview();
    return;
  }
  const auto targets = targetPads();
  if (targets.none()) {
    session.finishLiveEditPreview();
    return;
  }
  workspace_state::SharedState next;
  try {
    next = stateWith(edit);
  } catch (const std::exception& error) {
    session.finishLiveEditPreview();
    shared.setStatus("Could not edit sound: " + juce::String::fromUTF8(error.what()), true);
    shared.refreshControls(false);
    return;
  }
  if (!shared.outputCurrent()) {
    session.finishLiveEditPreview();
    shared.setStatus("Wait for the audio output before editing.", true);
    shared.refreshControls(false);
    return;
  }

  // The trial state only supplies the settings; the entry stores them whole, along with a weak
  // reference to each pad's sound, by which commit() notices that the sound was replaced
  // meanwhile.
  const auto& currentState = shared.state();
  PendingEdit entry{shared.currentPad(), standalone, {}};
  bool changed = false;
  for (int p = 0; p < padCount; ++p) {
    if (!targets.test(static_cast<std::size_t>(p)))
      continue;
    const auto& settings = firstLayerEdit(*next, p);
    const auto& staged = stagedEdits[static_cast<std::size_t>(p)];
    // Compared with the staged value first, so returning to the kit's old setting while another
    // edit commits still counts as a change.
    const auto& before = staged ? *staged : firstLayerEdit(*currentState, p);
    if (!(settings == before))
      changed = true;
    entry.targets.push_back(
        {static_cast<std::uint64_t>(p), currentState->samples[static_cast<std::size_t>(p)]->audio, settings});
  }
  // Nothing is queued for an edit without effect, and the live preview is left alone while a
  // commit is running.
  if (!changed) {
    if (!preparing.inFlight())
      session.finishLiveEditPreview();
    return;
  }
  for (const auto& target : entry.targets)
    stagedEdits[target.pad] = target.settings;

  // A controller gesture collapses into its last value while the targets
  // stay the same pads with the same sounds.
  const auto sameTargets = [&entry](const PendingEdit& other) {
    if (other.targets.size() != entry.targets.size())
      return false;
    for (std::size_t i = 0; i < other.targets.size(); ++i) {
      const auto& a = other.targets[i];
      const auto& b = entry.targets[i];
      // Compares ownership without locking, so two references to the same sound still match after
      // it has been freed.
      if (a.pad != b.pad || a.sound.owner_before(b.sound) || b.sound.owner_before(a.sound))
        return false;
    }
    return true;
  };
  // Gesture values 10, 20 and 30 for the same pads, sent while a commit runs, leave one entry with
  // 30. The entry being committed has already left the queue and is not merged with.
  if (!standalone && !queue.empty() && !queue.back().standalone && sameTargets(queue.back()))
    queue.back() = std::move(entry);
  else
    queue.push_back(std::move(entry));

  if (!preparing.inFlight() && !commit())
    session.finishLiveEditPreview();
}

// Tries entries from the front until one starts a preparation, skipping those that are stale or
// change nothing. On true the staged edits are kept, because later edits build on them.
bool SampleEditPart::commit() {
  if (pendingTempo) {
    const auto tempo = *pendingTempo;
    // Cleared before the call, which may store the tempo again if a non-blocking preparation is in
    // flight.
    pendingTempo.reset();
    changePlaybackTempo(tempo.targetBpm, tempo.followExternalTempo);
  }
  const auto& currentState = shared.state();
  while (!queue.empty()) {
    auto entry = std::move(queue.front());
    queue.pop_front();

    // One pad that was emptied or given another sound drops the whole entry, including its
    // unchanged pads.
    const bool valid = std::all_of(entry.targets.begin(), entry.targets.end(), [&currentState](const Target& t) {
      const int p = static_cast<int>(t.pad);
      if (!currentState->padHoldsSound(p))
        return false;
      const auto sound = t.sound.lock();
      return sound != nullptr && sound == currentState->samples[t.pad]->audio;
    });
    if (!valid)
      continue;

    // The entry holds complete settings rather than differences, so writing them onto the newest
    // state keeps everything else that changed there since it was queued.
    auto copy = std::make_shared<workspace_state::State>(*currentState);
    bool differs = false;
    for (const auto& target : entry.targets) {
      const int p = static_cast<int>(target.pad);
      if (!(firstLayerEdit(*copy, p) == target.settings))
        differs = true;
      setFirstLayerEdit(*copy, p, target.settings);
    }
    if (!differs)
      continue;

    shared.preparations().clearNotice();
    const juce::String label =
        entry.targets.size() <= 1 ? "edit pad " + juce::String(entry.pad + 1) : juce::String("edit selected pads");
    if (session.preparationFlow().request({}, entry.pad, std::move(copy), Session::Change::sampleEdit, label))
      return true;
    // The remaining entries were built on the settings of the one just refused, so they go with
    // it.
    queue.clear();
    break;
  }
  for (auto& staged : stagedEdits)
    staged.reset();
  return false;
}

// A waiting tempo change survives this; forget() drops it as well.
void SampleEditPart::dropQueued() {
  for (auto& staged : stagedEdits)
    staged.reset();
  queue.clear();
}

void SampleEditPart::forget() {
  dropQueued();
  pendingTempo.reset();
}

// Unlike apply(), this does not queue: any preparation in flight makes it return without a
// message. An active selection hands over the merged state and its target pads, a single pad only
// the edit and no state.
void SampleEditPart::normalize(domain::SampleEditSettings edit) {
  const int currentPad = shared.currentPad();
  if (shared.preparations().inFlight() || !shared.state()->padHoldsSound(currentPad))
    return;
  if (!shared.outputCurrent()) {
    shared.setStatus("Wait for the audio output before editing.", true);
    shared.refreshControls(false);
    return;
  }
  try {
    const auto targets = targetPads();
    if (targets.none())
      return;
    shared.preparations().clearNotice();
    if (session.padSelection().active()) {
      auto next = stateWith(edit);
      session.preparationFlow().request({}, currentPad, std::move(next), Session::Change::normalizeSelectedPads,
                                        "normalize selected pads", edit, std::nullopt,
                                        shared.engineAuditionGeneration(), targets);
    } else {
      session.preparationFlow().request({}, currentPad, nullptr, Session::Change::normalizePad,
                                        "normalize pad " + juce::String(currentPad + 1), edit);
    }
  } catch (const std::exception& error) {
    shared.setStatus("Could not normalize sounds: " + juce::String::fromUTF8(error.what()), true);
    shared.refreshControls(false);
  }
}

void SampleEditPart::changePlaybackTempo(double bpm, bool followExternalTempo) {
  const auto lock = shared.lockEngineState();
  // Both limits are allowed: 20 and 300 pass, 19.9 and NaN are ignored.
  if (!std::isfinite(bpm) || bpm < 20.0 || bpm > 300.0 || !session.hosting().recallCurrent())
    return;
  const domain::KitPlaybackTempo tempo{bpm, followExternalTempo};
  // During a blocking preparation the new tempo is dropped, not kept for later.
  if (shared.preparations().inFlight()) {
    // Waits for the edit commit in flight; the newest value wins.
    if (shared.preparations().nonBlocking())
      pendingTempo = tempo;
    return;
  }
  const auto& currentState = shared.state();
  if (currentState->kit.playbackTempo() == tempo)
    return;
  auto copy = std::make_shared<workspace_state::State>(*currentState);
  copy->kit.setPlaybackTempo(tempo);
  // Recorded before install(), while the current state is still the one with the old tempo, which
  // is what undo has to bring back.
  session.undoHistory().record(
      {currentState, shared.currentPad(), "change playback tempo", std::nullopt, std::nullopt, 0});
  shared.install(std::move(copy));
  session.document().noteChange();
  shared.engine().setKitTempo({bpm, followExternalTempo});
  shared.refreshTempoDisplays();
  shared.refreshControls(true);
  // The kit changed without a preparation: the host must store it too.
  session.hosting().publishStateReporting();
}

// The fallback is the tempo the engine holds, so a change still waiting in pendingTempo does not
// show here.
std::optional<double> SampleEditPart::effectTempo() const {
  if (session.hosting().hasTempo())
    return session.hosting().tempo();
  return shared.engine().kitTempo().tempo;
}

} // namespace sorvane::prototype::workspace
