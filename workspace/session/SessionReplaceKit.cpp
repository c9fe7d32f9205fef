/*
 * Swaps the whole session over to another kit, either with playback that is already prepared or
 * with preparation left for later. The steps that throw by design come before currentState is
 * replaced, so after such a failure the session still holds its old kit. Once playback is settled,
 * older preparations are dropped, the session fields are replaced, and listeners and the project
 * document are told.
 */
#include "workspace/session/Session.h"

#include "decoding/PortablePcm.h"
#include "workspace/session/ProjectDocument.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

void Session::replaceKit(KitReplacement replacement) {
  const auto lock = lockEngineState();
  // Hosted, the host's engine plays the new kit before the workspace adopts
  // it; a refusal throws with both as they were.
  if (hosted)
    installHostedProjectAudio(*replacement.state);
  browser.stop(false);
  livePreview.discard();
  liveStates.release();
  audio->stopPreview();
  std::array<std::optional<engine::PreparedSample>, padCount> nextPrepared;
  if (auto* prepared = replacement.prepared.get()) {
    // The samples were prepared for one output rate and cannot be used after the rate has changed.
    if (engineOutputRate() != prepared->outputRate)
      throw std::runtime_error("The audio output changed while opening. Please try again.");
    // Samples are matched to pads by source id, so pads that share a source get the same sample. A
    // pad without a match stays empty.
    for (int p = 0; p < padCount; ++p)
      if (const auto& slot = replacement.state->samples[static_cast<std::size_t>(p)])
        for (const auto& sample : prepared->preparedSamples)
          if (sample.id() == slot->source.id())
            nextPrepared[static_cast<std::size_t>(p)] = sample;
    // Rebuilt from what the prepared playback uses. Null entries are skipped, and a sample whose
    // prepared audio is its source is added once.
    replacement.liveAudio.clear();
    const auto keep = [&replacement](const std::shared_ptr<const engine::DecodedAudio>& sound) {
      if (sound != nullptr)
        replacement.liveAudio.push_back(sound);
    };
    for (const auto& sample : prepared->preparedSamples) {
      keep(sample.source());
      if (sample.prepared() != sample.source())
        keep(sample.prepared());
    }
    for (const auto& retained : prepared->retainedAudio)
      keep(retained);
    for (const auto& retained : prepared->pitchContext.retainedAudio())
      keep(retained);
    // Banks hold 16 pads: selected pad 20, if in range, gives 20 / 16 = bank 1. Clamping first
    // keeps a negative pad from wrapping in the unsigned cast.
    const auto bank = static_cast<std::uint64_t>(juce::jlimit(0, padCount - 1, replacement.selectedPad) / 16);
    if (replacement.profile == nullptr || !audio->replacePlayback(prepared->snapshot, *replacement.profile, bank))
      throw std::runtime_error("Could not activate the project. Please try again.");
  } else if (!hosted) {
    audio->clearPlayback();
  }
  audio->resetPadActivity();
  lastTriggerCountSeen = audio->lastTriggeredPad().count;
  // Moves the generation on, which abandonPreparationInFlight relies on to have the old job's late
  // result dropped.
  preparing.supersede();
  abandonPreparationInFlight();
  // replacement.state is empty from here on, so the sample matching above has to come first.
  currentState = std::move(replacement.state);
  const auto& tempo = currentState->kit.playbackTempo();
  audio->setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
  refreshTempoDisplays();
  preparedPads = std::move(nextPrepared);
  retainedWorkspaceAudio = std::move(replacement.liveAudio);
  history.clear();
  currentPad = juce::jlimit(0, padCount - 1, replacement.selectedPad);
  selectionPart.clear();
  // Listeners already see the new state, pad and empty history, but the waveforms, prepared rate
  // and project document are updated only after this call.
  listeners.call([](Listener& l) { l.kitReplaced(); });
  // An opened project's cue source comes back once the output is ready.
  sourceLoad.reset();
  sources.setRestorePending(replacement.file != juce::File());
  preparing.setFailedRate(0);
  if (auto* prepared = replacement.prepared.get()) {
    // Moved out only now, because the retained audio was read from pitchContext above.
    orlithPreparationCache = std::move(prepared->pitchContext);
    padWaveforms = std::move(prepared->waveforms);
    preparing.setPreparedRate(prepared->outputRate);
    activatedPlaybackTempo = prepared->effectTempo.value_or(tempo.targetBpm);
    openedProjectStatus.clear();
    // Leases are committed only once the playback has been accepted; a throw above leaves them
    // uncommitted.
    for (const auto& slot : currentState->samples)
      if (slot && slot->pcmLease != nullptr)
        slot->pcmLease->commit();
  } else {
    // The heartbeat prepares the new kit for the running output.
    preparing.setPreparedRate(0);
    openedProjectStatus = replacement.status;
  }
  projectDocument->kitReplaced(replacement.file, replacement.saved);
  if (replacement.refresh)
    refreshPadButtons(false);
}

} // namespace sorvane::prototype::workspace
