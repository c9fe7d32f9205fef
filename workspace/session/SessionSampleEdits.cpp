/*
 * Takes sample edits from the controls to the kit in two stages. applySampleEdit builds a
 * candidate state, stages the resulting settings per pad and queues them; commitSampleEdit then
 * turns queued entries into a preparation, one at a time. The staged settings lie over the current
 * state until the queue has run out, so a later edit builds on values that are still waiting. A
 * tempo change that arrives during a non-blocking preparation is held back and made before the
 * next queued edit. Normalizing skips the queue and starts its own preparation.
 */
#include "workspace/session/Session.h"

#include "workspace/SampleEditMerge.h"

#include <cmath>

namespace sorvane::prototype::workspace {
namespace {

// front() needs at least one layer, so callers check padHoldsSound first or loop over targetPads,
// which has made that check.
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

bool Session::outputCurrent() const {
  return engineOutputReady() && engineOutputRate() == preparing.preparedRate();
}

// An active selection replaces the current pad instead of adding to it, so the current pad is a
// target only if it is selected too. Pads without a sound drop out, which can leave the set empty;
// callers have to handle that.
std::bitset<Session::padCount> Session::targetPads() const {
  std::bitset<padCount> pads;
  if (selectionPart.active())
    pads = selectionPart.pads();
  else
    pads.set(static_cast<std::size_t>(currentPad));
  for (int p = 0; p < padCount; ++p)
    if (pads.test(static_cast<std::size_t>(p)) && !currentState->padHoldsSound(p))
      pads.reset(static_cast<std::size_t>(p));
  return pads;
}

const std::optional<domain::SampleEditSettings>& Session::stagedEdit(int pad) const {
  // An index outside the pads is clamped to the nearest one, so -1 reads pad 0.
  return stagedSampleEdits[static_cast<std::size_t>(juce::jlimit(0, padCount - 1, pad))];
}

Session::SharedState Session::stateWithSampleEdit(const domain::SampleEditSettings& edit) const {
  if (!currentState->padHoldsSound(currentPad))
    return currentState;
  // Only the exception matters here: an edit that does not fit the current pad must fail before a
  // state is copied.
  validated(edit, currentState->padFrames(currentPad));

  auto copy = std::make_shared<workspace_state::State>(*currentState);
  // Edits still waiting go into the copy first. Without this, a second edit would be merged with
  // the old kit values and undo the first.
  for (int p = 0; p < padCount; ++p) {
    const auto& staged = stagedSampleEdits[static_cast<std::size_t>(p)];
    if (staged && copy->padHoldsSound(p))
      setFirstLayerEdit(*copy, p, validated(*staged, copy->padFrames(p)));
  }
  // A copy, not a reference: the loop overwrites the current pad's edit, and the pads after it
  // still need the old value to tell what the edit changed.
  const auto base = firstLayerEdit(*copy, currentPad);
  const auto targets = targetPads();
  for (int p = 0; p < padCount; ++p) {
    if (!targets.test(static_cast<std::size_t>(p)))
      continue;
    if (p == currentPad) {
      setFirstLayerEdit(*copy, p, edit);
      continue;
    }
    // The rates go along only while the view's positions are not in frames: the current pad's rate
    // first, then that of the pad being merged.
    std::optional<workspace_state::EditRatePair> rates;
    if (!editView.positionsInFrames())
      rates = workspace_state::EditRatePair{copy->padSampleRate(currentPad), copy->padSampleRate(p)};
    const auto merged = workspace_state::mergeSampleEdit(base, edit, firstLayerEdit(*copy, p), copy->padFrames(p),
                                                         editView.lastChangedEditControl(), rates);
    setFirstLayerEdit(*copy, p, validated(merged, copy->padFrames(p)));
  }
  return copy;
}

void Session::finishLiveEditPreview() {
  liveStarts.clear();
  livePreview.finish(true);
}

void Session::applySampleEdit(const domain::SampleEditSettings& edit, bool standalone) {
  // A blocking preparation drops the edit, while a non-blocking one lets it be staged and queued
  // behind it.
  if (preparing.inFlight() && !preparing.nonBlocking()) {
    finishLiveEditPreview();
    return;
  }
  const auto targets = targetPads();
  if (targets.none()) {
    finishLiveEditPreview();
    return;
  }
  SharedState next;
  try {
    next = stateWithSampleEdit(edit);
  } catch (const std::exception& error) {
    finishLiveEditPreview();
    setStatus("Could not edit sound: " + juce::String::fromUTF8(error.what()), true);
    refreshControls(false);
    return;
  }
  if (!outputCurrent()) {
    finishLiveEditPreview();
    setStatus("Wait for the audio output before editing.", true);
    refreshControls(false);
    return;
  }

  PendingSampleEdit entry{currentPad, standalone, {}};
  bool changed = false;
  for (int p = 0; p < padCount; ++p) {
    if (!targets.test(static_cast<std::size_t>(p)))
      continue;
    const auto& settings = firstLayerEdit(*next, p);
    const auto& staged = stagedSampleEdits[static_cast<std::size_t>(p)];
    // Compared with the staged value where there is one. With gain 1.0 in the kit and 0.8 staged,
    // going back to 1.0 is a change and has to replace the 0.8.
    const auto& before = staged ? *staged : firstLayerEdit(*currentState, p);
    if (!(settings == before))
      changed = true;
    // Targets are added in rising pad order, which lets sameTargets compare two entries index by
    // index. The sound is locked again at commit time to see whether it is still the pad's.
    entry.targets.push_back(
        {static_cast<std::uint64_t>(p), currentState->samples[static_cast<std::size_t>(p)]->audio, settings});
  }
  if (!changed) {
    // With a preparation in flight the live preview is left running, as earlier edits may still
    // depend on it.
    if (!preparing.inFlight())
      finishLiveEditPreview();
    return;
  }
  for (const auto& target : entry.targets)
    stagedSampleEdits[target.pad] = target.settings;

  // A controller gesture collapses into its last value while the targets
  // stay the same pads with the same sounds.
  const auto sameTargets = [&entry](const PendingSampleEdit& other) {
    if (other.targets.size() != entry.targets.size())
      return false;
    for (std::size_t i = 0; i < other.targets.size(); ++i) {
      const auto& a = other.targets[i];
      const auto& b = entry.targets[i];
      // Neither owner ordering before the other means the same shared sound. This needs no lock
      // and also works once a sound has expired.
      if (a.pad != b.pad || a.sound.owner_before(b.sound) || b.sound.owner_before(a.sound))
        return false;
    }
    return true;
  };
  // Gains of 0.5, 0.6 and 0.7 sent during one preparation leave a single entry with 0.7. Only the
  // newest entry can be replaced, and a standalone edit on either side prevents it.
  if (!standalone && !pendingSampleEdits.empty() && !pendingSampleEdits.back().standalone &&
      sameTargets(pendingSampleEdits.back()))
    pendingSampleEdits.back() = std::move(entry);
  else
    pendingSampleEdits.push_back(std::move(entry));

  if (!preparing.inFlight() && !commitSampleEdit())
    finishLiveEditPreview();
}

// Returns true only when a preparation was started. On false the queue is empty and the staged
// edits are cleared, so the caller can end the live preview.
bool Session::commitSampleEdit() {
  // The tempo goes first so that the state copied for the edit below already contains it. The
  // value is reset before the call because the call may store a pending tempo again.
  if (pendingTempoChange) {
    const auto tempo = *pendingTempoChange;
    pendingTempoChange.reset();
    changePlaybackTempo(tempo.targetBpm, tempo.followExternalTempo);
  }
  while (!pendingSampleEdits.empty()) {
    auto entry = std::move(pendingSampleEdits.front());
    pendingSampleEdits.pop_front();

    // One pad whose sound was replaced or removed while the entry waited discards the entire
    // entry.
    const bool valid = std::all_of(entry.targets.begin(), entry.targets.end(), [this](const SampleEditTarget& t) {
      const int p = static_cast<int>(t.pad);
      if (!currentState->padHoldsSound(p))
        return false;
      const auto sound = t.sound.lock();
      return sound != nullptr && sound == currentState->samples[t.pad]->audio;
    });
    if (!valid)
      continue;

    auto copy = std::make_shared<workspace_state::State>(*currentState);
    bool differs = false;
    for (const auto& target : entry.targets) {
      const int p = static_cast<int>(target.pad);
      if (!(firstLayerEdit(*copy, p) == target.settings))
        differs = true;
      setFirstLayerEdit(*copy, p, target.settings);
    }
    // A gesture that ended where it began leaves nothing to prepare, so the next entry gets its
    // turn.
    if (!differs)
      continue;

    preparing.clearNotice();
    const juce::String label =
        entry.targets.size() <= 1 ? "edit pad " + juce::String(entry.pad + 1) : juce::String("edit selected pads");
    if (beginPreparation({}, entry.pad, std::move(copy), Change::sampleEdit, label))
      return true;
    // After a refused start the remaining entries are dropped too, and the staged values below go
    // with them.
    pendingSampleEdits.clear();
    break;
  }
  for (auto& staged : stagedSampleEdits)
    staged.reset();
  return false;
}

void Session::normalizePads(domain::SampleEditSettings edit) {
  if (preparing.inFlight() || !currentState->padHoldsSound(currentPad))
    return;
  if (!outputCurrent()) {
    setStatus("Wait for the audio output before editing.", true);
    refreshControls(false);
    return;
  }
  try {
    const auto targets = targetPads();
    if (targets.none())
      return;
    preparing.clearNotice();
    // A selection needs a state with the edit already merged into each target. A single pad passes
    // no state, only the edit itself.
    if (selectionPart.active()) {
      auto next = stateWithSampleEdit(edit);
      beginPreparation({}, currentPad, std::move(next), Change::normalizeSelectedPads, "normalize selected pads", edit,
                       std::nullopt, engineAuditionGeneration(), targets);
    } else {
      beginPreparation({}, currentPad, nullptr, Change::normalizePad, "normalize pad " + juce::String(currentPad + 1),
                       edit);
    }
  } catch (const std::exception& error) {
    setStatus("Could not normalize sounds: " + juce::String::fromUTF8(error.what()), true);
    refreshControls(false);
  }
}

void Session::changePlaybackTempo(double bpm, bool followExternalTempo) {
  const auto lock = lockEngineState();
  // The bounds 20 and 300 are themselves accepted. NaN would pass both comparisons, hence the
  // isfinite test.
  if (!std::isfinite(bpm) || bpm < 20.0 || bpm > 300.0 || !hostedRecallCurrent())
    return;
  const domain::KitPlaybackTempo tempo{bpm, followExternalTempo};
  if (preparing.inFlight()) {
    // Waits for the edit commit in flight; the newest value wins.
    if (preparing.nonBlocking())
      pendingTempoChange = tempo;
    return;
  }
  if (currentState->kit.playbackTempo() == tempo)
    return;
  auto copy = std::make_shared<workspace_state::State>(*currentState);
  copy->kit.setPlaybackTempo(tempo);
  // Recorded before currentState is replaced, so the history entry holds the state from before the
  // change.
  history.record({currentState, currentPad, "change playback tempo", std::nullopt, std::nullopt, 0});
  currentState = std::move(copy);
  ++changeCounter;
  audio->setKitTempo({bpm, followExternalTempo});
  refreshTempoDisplays();
  refreshControls(true);
  // The kit changed without a preparation: the host must store it too.
  publishHostStateReporting();
}

std::optional<double> Session::effectTempo() const {
  // The host's tempo wins over the kit's whenever the host supplies one.
  if (host.hasTempo())
    return host.tempo();
  return audio->kitTempo().tempo;
}

} // namespace sorvane::prototype::workspace
