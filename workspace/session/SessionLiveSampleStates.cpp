/*
 * Plays equalizer changes of a sample edit at once by setting them in the engine, pad by pad, and
 * leaves other changes to requestLiveSampleState. For a pad the engine accepted, a record keeps
 * the sound, the rest of the edit, the equalizer and the output generation. previewLiveSampleEdit
 * writes these records, revalidateLiveSampleStates sets them in the engine again, and
 * applyLiveSampleStates drops those the applied state has caught up with.
 */
#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

// The pad needs at least one layer, and the reference lasts no longer than the state.
const domain::SampleEditSettings& firstLayerEdit(const workspace_state::State& state, int pad) {
  return state.kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
}

// Two edits compared through this are equal when they differ in the equalizer alone.
domain::SampleEditSettings withoutEqualizer(domain::SampleEditSettings edit) {
  edit.equalizer = {};
  return edit;
}

} // namespace

void Session::previewLiveSampleEdit(const domain::SampleEditSettings& edit) {
  auto lock = lockEngineState();
  if (!hostedRecallCurrent() || !outputCurrent() || (preparing.inFlight() && !preparing.nonBlocking()))
    return;
  SharedState edited;
  try {
    edited = stateWithSampleEdit(edit);
  } catch (const std::exception&) {
    // An invalid edit shows nothing here; the Edit view reports it.
  }
  if (edited == nullptr || edited == currentState) {
    audio->hasLiveSampleStates(); // prepares the live equalizer storage
    return;
  }

  // A pad whose edit differs in more than its equalizer, or whose
  // equalizer the engine refuses, is rendered instead.
  bool needsRender = false;
  const auto targets = targetPads();
  for (int p = 0; p < padCount; ++p) {
    const auto pad = static_cast<std::size_t>(p);
    if (!targets.test(pad) || !currentState->padHoldsSound(p) || edited->kit.pad(pad).layers().empty())
      continue;
    try {
      // The edited state holds validated settings for every target.
      const auto& settings = firstLayerEdit(*edited, p);
      const auto& applied = firstLayerEdit(*currentState, p);
      const auto rest = withoutEqualizer(settings);
      if (!(rest == withoutEqualizer(applied))) {
        // The loop goes on so that other target pads still get their live equalizer.
        needsRender = true;
        continue;
      }
      auto& record = liveSampleStates[pad];
      const auto& sound = currentState->samples[pad]->audio;
      // With a valid record the engine may still hold an earlier equalizer, so going back to the
      // applied one must be sent to it.
      if (!record.valid && settings.equalizer == applied.equalizer) {
        audio->hasLiveSampleStates();
        continue;
      }
      if (record.valid && record.sound.lock() == sound && record.settings == rest &&
          record.equalizer == settings.equalizer && record.outputGeneration == engineOutputGeneration())
        continue;
      if (!audio->setLiveSampleState(pad, settings.equalizer)) {
        needsRender = true;
        continue;
      }
      // Written after the engine accepted the equalizer, so a refusal leaves the old record.
      record = {sound, rest, settings.equalizer, engineOutputGeneration(), true};
    } catch (const std::exception&) {
      needsRender = true; // an edit the engine cannot play live is rendered
    }
  }
  // During a non-blocking preparation even a pure equalizer edit is requested, so that
  // requestLiveSampleState can hold it.
  if (needsRender || (preparing.inFlight() && preparing.nonBlocking()))
    requestLiveSampleState(edited);
  else
    settleLiveSampleState();
}

// An expired sound locks to null and so no longer matches loaded audio. Settings are not compared
// here; applyLiveSampleStates does that.
bool Session::liveSampleStateFits(const LiveSampleState& record, int pad) const {
  if (!hostedRecallCurrent() || !engineOutputReady() || record.outputGeneration != engineOutputGeneration() ||
      !currentState->padHoldsSound(pad) || currentState->kit.pad(static_cast<std::size_t>(pad)).layers().empty())
    return false;
  return record.sound.lock() == currentState->samples[static_cast<std::size_t>(pad)]->audio;
}

void Session::dropLiveSampleState(std::size_t pad) {
  audio->clearLiveSampleState(pad);
  liveSampleStates[pad] = {};
}

void Session::revalidateLiveSampleStates() {
  auto lock = lockEngineState();
  for (int p = 0; p < padCount; ++p) {
    const auto pad = static_cast<std::size_t>(p);
    auto& record = liveSampleStates[pad];
    if (!record.valid)
      continue;
    if (!liveSampleStateFits(record, p)) {
      dropLiveSampleState(pad);
      continue;
    }
    const auto& staged = stagedSampleEdits[pad];
    // Without a staged edit the record takes the applied equalizer, so the applyLiveSampleStates
    // call below finds the two equal and drops it.
    const auto& equalizer = staged ? staged->equalizer : firstLayerEdit(*currentState, p).equalizer;
    try {
      if (audio->setLiveSampleState(pad, equalizer))
        record.equalizer = equalizer;
    } catch (const std::exception&) {
      // The record stays as it was.
    }
  }
  applyLiveSampleStates();
}

void Session::releaseLiveSampleStates() {
  auto lock = lockEngineState();
  for (std::size_t pad = 0; pad < liveSampleStates.size(); ++pad)
    if (liveSampleStates[pad].valid)
      dropLiveSampleState(pad);
}

void Session::applyLiveSampleStates() {
  auto lock = lockEngineState();
  for (int p = 0; p < padCount; ++p) {
    const auto pad = static_cast<std::size_t>(p);
    const auto& record = liveSampleStates[pad];
    if (!record.valid)
      continue;
    bool keep = liveSampleStateFits(record, p);
    if (keep) {
      const auto& applied = firstLayerEdit(*currentState, p);
      // A record is worth keeping while the equalizer is its sole difference from the applied
      // edit; once they are equal, or anything else differs, it is dropped.
      keep = record.settings == withoutEqualizer(applied) && !(record.equalizer == applied.equalizer);
    }
    if (!keep)
      dropLiveSampleState(pad);
  }
}

} // namespace sorvane::prototype::workspace
