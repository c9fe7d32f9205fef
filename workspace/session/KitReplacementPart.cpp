/*
 * Swaps the session's whole kit in one pass under the engine state lock. Steps that can be refused
 * come first: the hosted engine's installation, the output rate check and the activation of a
 * prepared kit. After them the new state is installed, then the tempo, prepared sounds, selection,
 * preparation rates and document follow it. A kit that arrives prepared is marked ready for its
 * rate, while another is left for a later preparation.
 */
#include "workspace/session/KitReplacementPart.h"

#include "decoding/PortablePcm.h"
#include "workspace/session/Session.h"

#include <stdexcept>

namespace sorvane::prototype::workspace {

// Takes the replacement by value and moves its parts out on the way, so the order of the steps
// matters.
void KitReplacementPart::replace(Replacement replacement) {
  const auto lock = shared.lockEngineState();
  // Hosted, the host's engine plays the new kit before the workspace adopts
  // it; a refusal throws with both as they were.
  if (shared.isHosted())
    session.hosting().installProjectAudio(*replacement.state);
  session.browsing().stop(false);
  session.liveSamplePreview().discard();
  session.liveSampleStates().release();
  shared.engine().stopPreview();
  std::array<std::optional<engine::PreparedSample>, Session::padCount> nextPrepared;
  if (auto* prepared = replacement.prepared.get()) {
    // Prepared sounds fit one output rate: a kit prepared for 44100 is refused when the output now
    // runs at 48000.
    if (shared.engineOutputRate() != prepared->outputRate)
      throw std::runtime_error("The audio output changed while opening. Please try again.");
    // Sounds are matched by source id, so pads sharing a source get the same prepared sound.
    for (int p = 0; p < Session::padCount; ++p)
      if (const auto& slot = replacement.state->samples[static_cast<std::size_t>(p)])
        for (const auto& sample : prepared->preparedSamples)
          if (sample.id() == slot->source.id())
            nextPrepared[static_cast<std::size_t>(p)] = sample;
    // For a prepared kit the caller's list is replaced by the buffers the preparation holds:
    // originals, converted copies where they differ, and those kept for playback and pitch.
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
    // The pad is clamped before the division. With 16 pads to a bank, for instance, pad 35 gives
    // bank 2, and a negative pad counts as pad 0 in bank 0.
    const auto bank = static_cast<std::uint64_t>(juce::jlimit(0, Session::padCount - 1, replacement.selectedPad) /
                                                 Session::padsPerBank);
    if (replacement.profile == nullptr ||
        !shared.engine().replacePlayback(prepared->snapshot, *replacement.profile, bank))
      throw std::runtime_error("Could not activate the project. Please try again.");
  } else if (!shared.isHosted()) {
    shared.engine().clearPlayback();
  }
  shared.engine().resetPadActivity();
  session.forgetTriggersSoFar();
  // Moves the generation on, so that a preparation started for the old kit no longer matches when
  // its result arrives.
  shared.preparations().supersede();
  session.preparationFlow().abandonInFlight();
  // Empties replacement.state. Whatever needs the new kit from here on reads shared.state().
  shared.install(std::move(replacement.state));
  const auto& tempo = shared.state()->kit.playbackTempo();
  shared.engine().setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
  shared.refreshTempoDisplays();
  if (auto* prepared = replacement.prepared.get())
    session.preparedAudio().install(std::move(nextPrepared), std::move(prepared->pitchContext),
                                    std::move(prepared->waveforms));
  else
    session.preparedAudio().installUnprepared(std::move(nextPrepared));
  // Replaces the old kit's retained list instead of adding to it; later budget counts start from
  // these sounds.
  session.preparedAudio().replaceRetained(std::move(replacement.liveAudio));
  session.undoHistory().clear();
  shared.setCurrentPad(juce::jlimit(0, Session::padCount - 1, replacement.selectedPad));
  session.padSelection().clear();
  shared.kitReplaced();
  // An opened project's cue source comes back once the output is ready.
  session.samplerLoad().reset();
  session.samplerSources().setRestorePending(replacement.file != juce::File());
  // A rate that failed for the old kit says nothing about the new one, so it may be tried again.
  shared.preparations().setFailedRate(0);
  if (auto* prepared = replacement.prepared.get()) {
    shared.preparations().setPreparedRate(prepared->outputRate);
    session.preparationFlow().setActivatedTempo(prepared->effectTempo.value_or(tempo.targetBpm));
    openedProjectStatus.clear();
    // Leases are committed only here, after the engine has taken the kit and the state is
    // installed. A throw further up leaves them uncommitted.
    for (const auto& slot : shared.state()->samples)
      if (slot && slot->pcmLease != nullptr)
        slot->pcmLease->commit();
  } else {
    // The heartbeat prepares the new kit for the running output.
    shared.preparations().setPreparedRate(0);
    openedProjectStatus = replacement.status;
  }
  session.document().kitReplaced(replacement.file, replacement.saved);
  if (replacement.refresh)
    shared.refreshPadButtons(false);
}

} // namespace sorvane::prototype::workspace
