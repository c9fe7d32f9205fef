/*
 * Plays equalizer-only edits through the engine's live equalizer and sends other edits to the
 * rendered preview. previewEdit() decides pad by pad and writes a record of what the engine
 * accepted; revalidate() and apply() later test these records against the applied state and drop
 * the ones that no longer fit. A record and the engine's live state for its pad are set and
 * cleared together, which lets release() undo everything from the records alone.
 */
#include "workspace/session/LiveSampleStatesPart.h"

#include "workspace/session/Session.h"

namespace sorvane::prototype::workspace {
namespace {

// The pad needs at least one layer, since front() on an empty list is undefined. The reference
// points into the state and lasts no longer than it.
const domain::SampleEditSettings& firstLayerEdit(const workspace_state::State& state, int pad) {
  return state.kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
}

domain::SampleEditSettings withoutEqualizer(domain::SampleEditSettings edit) {
  edit.equalizer = {};
  return edit;
}

} // namespace

void LiveSampleStatesPart::previewEdit(const domain::SampleEditSettings& edit) {
  auto lock = shared.lockEngineState();
  const auto& preparing = shared.preparations();
  if (!hosting.recallCurrent() || !shared.outputCurrent() || (preparing.inFlight() && !preparing.nonBlocking()))
    return;
  auto& audio = shared.engine();
  const auto& current = shared.state();
  workspace_state::SharedState edited;
  try {
    edited = sampleEdits.stateWith(edit);
  } catch (const std::exception&) {
    // An invalid edit shows nothing here; the Edit view reports it.
  }
  if (edited == nullptr || edited == current) {
    audio.hasLiveSampleStates(); // prepares the live equalizer storage
    return;
  }

  // A pad whose edit differs in more than its equalizer, or whose
  // equalizer the engine refuses, is rendered instead.
  bool needsRender = false;
  const auto targets = sampleEdits.targetPads();
  for (int p = 0; p < static_cast<int>(padCount); ++p) {
    const auto pad = static_cast<std::size_t>(p);
    if (!targets.test(pad) || !current->padHoldsSound(p) || edited->kit.pad(pad).layers().empty())
      continue;
    try {
      // The edited state holds validated settings for every target.
      const auto& settings = firstLayerEdit(*edited, p);
      const auto& applied = firstLayerEdit(*current, p);
      const auto rest = withoutEqualizer(settings);
      // With the equalizers blanked on both sides, any remaining difference is one the live
      // equalizer cannot play.
      if (!(rest == withoutEqualizer(applied))) {
        needsRender = true;
        continue;
      }
      auto& record = records[pad];
      const auto& sound = current->samples[pad]->audio;
      // With no record and an unchanged equalizer there is nothing to install. With a record the
      // call below must still run, so that moving the equalizer back to the applied value reaches
      // the engine.
      if (!record.valid && settings.equalizer == applied.equalizer) {
        audio.hasLiveSampleStates();
        continue;
      }
      if (record.valid && record.sound.lock() == sound && record.settings == rest &&
          record.equalizer == settings.equalizer && record.outputGeneration == shared.engineOutputGeneration())
        continue;
      if (!audio.setLiveSampleState(pad, settings.equalizer)) {
        needsRender = true;
        continue;
      }
      record = {sound, rest, settings.equalizer, shared.engineOutputGeneration(), true};
    } catch (const std::exception&) {
      needsRender = true; // an edit the engine cannot play live is rendered
    }
  }
  // One pad that needs rendering sends the whole edited state, with all targets in it. During a
  // non-blocking preparation even an equalizer-only edit is requested, so that it is held until
  // the preparation ends.
  if (needsRender || (preparing.inFlight() && preparing.nonBlocking()))
    liveSamplePreview.request(edited);
  else
    liveSamplePreview.settle();
}

bool LiveSampleStatesPart::fits(const Record& record, int pad) const {
  const auto& current = shared.state();
  if (!hosting.recallCurrent() || !shared.engineOutputReady() ||
      record.outputGeneration != shared.engineOutputGeneration() || !current->padHoldsSound(pad) ||
      current->kit.pad(static_cast<std::size_t>(pad)).layers().empty())
    return false;
  return record.sound.lock() == current->samples[static_cast<std::size_t>(pad)]->audio;
}

void LiveSampleStatesPart::drop(std::size_t pad) {
  shared.engine().clearLiveSampleState(pad);
  records[pad] = {};
}

void LiveSampleStatesPart::revalidate() {
  auto lock = shared.lockEngineState();
  for (int p = 0; p < static_cast<int>(padCount); ++p) {
    const auto pad = static_cast<std::size_t>(p);
    auto& record = records[pad];
    if (!record.valid)
      continue;
    if (!fits(record, p)) {
      drop(pad);
      continue;
    }
    // A staged edit takes precedence. Without one the applied equalizer is sent, and apply() below
    // then drops the record as equal.
    const auto& staged = sampleEdits.staged(p);
    const auto& equalizer = staged ? staged->equalizer : firstLayerEdit(*shared.state(), p).equalizer;
    try {
      if (shared.engine().setLiveSampleState(pad, equalizer))
        record.equalizer = equalizer;
    } catch (const std::exception&) {
      // The record stays as it was.
    }
  }
  apply();
}

void LiveSampleStatesPart::release() {
  auto lock = shared.lockEngineState();
  for (std::size_t pad = 0; pad < records.size(); ++pad)
    if (records[pad].valid)
      drop(pad);
}

void LiveSampleStatesPart::apply() {
  auto lock = shared.lockEngineState();
  for (int p = 0; p < static_cast<int>(padCount); ++p) {
    const auto pad = static_cast<std::size_t>(p);
    const auto& record = records[pad];
    if (!record.valid)
      continue;
    bool keep = fits(record, p);
    if (keep) {
      const auto& applied = firstLayerEdit(*shared.state(), p);
      // A record with equalizer E2 stays while the applied one is E1. Once E2 is applied the two
      // are equal, the kit plays it by itself, and the live state goes.
      keep = record.settings == withoutEqualizer(applied) && !(record.equalizer == applied.equalizer);
    }
    if (!keep)
      drop(pad);
  }
}

} // namespace sorvane::prototype::workspace
