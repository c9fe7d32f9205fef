/*
 * Takes a finished preparation on the message thread and either makes it the playing kit or
 * reports why it cannot. A result first passes checks that may drop it silently; then the first
 * matching outcome decides: stale, failed, wrong rate, nothing to change, or apply. Applying
 * gathers everything that may throw, asks the engine to take the snapshot, and only then moves the
 * history, the state and the audio caches together. Each result that gets past the early returns
 * then goes through common end steps, which settle previews, queued edits, a deferred pad click,
 * the busy state and the Edit view. Generation numbers tie each of these leftovers to its own
 * request.
 */
#include "workspace/session/PreparationFlowPart.h"

#include "workspace/session/Session.h"

#include "decoding/PortablePcm.h"
#include "workspace/LiveAudioTally.h"

#include <algorithm>

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::Change;

// The most specific text wins: a load or chop first, then the kind of change, then a transfer,
// then the general text. A change named in the switch therefore keeps its own text even when it
// carries a transfer.
juce::String staleText(const workspace_state::PreparedState& p, bool loading, bool chopping) {
  if (loading)
    return "The kit or audio output changed while loading. Your kit and undo history are unchanged; review the files "
           "again.";
  if (chopping)
    return "The kit or audio output changed while chopping. Your kit and undo history are unchanged; review the "
           "markers again.";
  switch (p.change) {
  case Change::replaceKeepEdits:
  case Change::replaceResetEdits:
    return "The kit or audio output changed while replacing a sound. Your kit and undo history are unchanged; please "
           "choose again.";
  case Change::selectedPadPlayback:
  case Change::selectedSampleEdits:
  case Change::clearSelectedPads:
  case Change::normalizeSelectedPads:
    return "The kit or audio output changed while editing selected pads. Your kit and undo history are unchanged; "
           "please try again.";
  default:
    break;
  }
  if (p.transfer)
    return "The kit or audio output changed while arranging pads. Your kit and undo history are unchanged; please try "
           "again.";
  return "The kit, selected pad, audio output or effect tempo changed while applying the change. Your kit and undo "
         "history are unchanged; review the gains again.";
}

juce::String failurePrefix(Change change) {
  return change == Change::reprepare || change == Change::loadSounds ? "Could not load sounds: "
                                                                     : "Could not apply change: ";
}

// `listening`: the Edit view's listen plays the edit already.
juce::String appliedText(const workspace_state::PreparedState& p, bool dropped, bool listening) {
  const juce::String droppedNote = "Undo keeps the latest 100 changes.";
  switch (p.change) {
  case Change::reprepare:
  case Change::samplerSource:
  case Change::loadSounds:
    // Without targets the text stays "Ready to play."; with a targetCount of 1 it begins "1 sound
    // loaded. ", with 3 "3 sounds loaded. ".
    if (p.targetCount <= 0)
      return "Ready to play.";
    return juce::String(p.targetCount) + (p.targetCount == 1 ? " sound loaded. " : " sounds loaded. ") +
           (dropped ? droppedNote : juce::String("Play a pad or use the keyboard."));
  case Change::replaceKeepEdits:
  case Change::replaceResetEdits:
  case Change::bounce:
  case Change::normalizePad:
  case Change::normalizeSelectedPads:
    return dropped ? p.message + " " + droppedNote : p.message;
  case Change::assignChops:
    return "Chops assigned. Each pad shares the source; edit its trim and fades independently.";
  case Change::padPlayback:
    return "Pad playback settings applied. New hits use the new voice limit and choke group.";
  case Change::selectedPadPlayback:
    return "Selected pad playback settings applied. New hits use the new settings. Undo restores the previous "
           "settings.";
  case Change::selectedSampleEdits:
    return "Selected sounds updated. New hits use the new edits. Undo restores the previous edits.";
  case Change::copyPad:
    return "Pad copied. The sounds share original audio and have independent edits.";
  case Change::movePad:
    return "Pad moved. Undo restores both pads and their settings.";
  case Change::swapPads:
    return "Pad contents swapped. Controller notes stay at their pad positions.";
  case Change::clearPad:
    return "Pad cleared. Undo restores the sound and playback settings. Original files stay in place.";
  case Change::clearSelectedPads:
    return "Selected pads cleared. Undo restores their sounds and playback settings.";
  case Change::sampleEdit:
    // The note about dropped steps takes precedence over the hint to play the pad, whether or not
    // the listen is running.
    return dropped     ? "Edit applied. " + droppedNote
           : listening ? juce::String("Edit applied.")
                       : juce::String("Edit applied. Play the pad to hear it.");
  case Change::mixerGains:
    return "Mixer volumes applied. Undo restores the previous gains and edits.";
  case Change::undo:
    return "Undid " + p.label + ".";
  case Change::redo:
    return "Redid " + p.label + ".";
  default:
    // A change without a case yields an empty status text.
    return {};
  }
}

// An expired entry locks to null, so a null `audio` would match it; callers must pass a real
// pointer.
bool holdsWeak(const std::vector<std::weak_ptr<const engine::DecodedAudio>>& list,
               const std::shared_ptr<const engine::DecodedAudio>& audio) {
  return std::any_of(list.begin(), list.end(), [&](const auto& weak) { return weak.lock() == audio; });
}

} // namespace

// The text begins with a space because it is appended to a failure text, and it can also stand
// alone where that text is empty.
juce::String PreparationFlowPart::bounceLocationText(const workspace_state::PreparedState& prepared) {
  if (prepared.bounceLocation.isEmpty())
    return {};
  // The extension tells one file from a folder of several: "Loop.WAV" gives the singular text, a
  // folder "Loop" the plural.
  const bool file = juce::File(prepared.bounceLocation).getFileExtension().equalsIgnoreCase(".wav");
  return (file ? " The bounced WAV was saved at " : " The bounced WAVs were saved at ") + prepared.bounceLocation +
         "; the pads still use their previous sounds.";
}

void PreparationFlowPart::activate(std::shared_ptr<workspace_state::PreparedState> preparedPointer) {
  if (preparedPointer == nullptr)
    return;
  auto& prepared = *preparedPointer;
  // Held until the function returns, so the checks, the install and the end steps all see one
  // engine state.
  const auto lock = shared.lockEngineState();
  const auto generation = prepared.generation;
  const auto change = prepared.change;

  // A result from before the current recall is not judged at all. Only what waits on this very
  // generation is ended; entries that belong to another request are compared by generation and
  // left in place.
  if (!session.hosting().recallCurrent()) {
    session.loadingAuditions().endPads(generation, false);
    if (shared.preparations().resumesEditingAfter(generation))
      shared.preparations().dropEditingResume();
    if (const auto& deferred = shared.preparations().deferredPadTrigger();
        deferred && deferred->generation == generation)
      shared.preparations().dropDeferredPadTrigger();
    if (shared.preparations().holdsEditingFor(generation))
      releaseEditing(false);
    return;
  }
  // If generation 7 was in flight and supersede() moved the count to 8, the result of 7 ends here.
  // It must not touch the flags, load or labels below, which may belong to 8 by now.
  if (!shared.preparations().isCurrent(generation))
    return; // superseded or cancelled

  // The preparation's own error takes precedence; whether the loading auditions settled is asked
  // only when there is none.
  juce::String error = prepared.error;
  if (error.isEmpty() && !session.loadingAuditions().settled(generation, 0))
    error = "The source changed while loading. Load the files again.";

  // The result has arrived, so there is no load left for undo to cancel and no pad left to show as
  // loading.
  shared.preparations().dropLoad();
  shared.preparations().clearPadLabels();

  // When hosted, audio the engine still holds is added to the retained list first. That way the
  // budget check below counts it, and applyPrepared carries it into the next list.
  if (shared.isHosted()) {
    std::vector<std::shared_ptr<const engine::DecodedAudio>> engineHeld;
    shared.engine().collectLiveAudio(engineHeld);
    for (const auto& held : engineHeld)
      session.preparedAudio().retain(held);
  }

  if (error.isEmpty()) {
    try {
      // Called only for its exception: the returned value is not needed, and a throw becomes an
      // ordinary error handled by the outcomes below.
      remainingLiveAudio(session.preparedAudio().retained(), preparedAudio(prepared), session.preparedAudio().budget());
    } catch (const std::exception& failure) {
      error = juce::String::fromUTF8(failure.what());
    }
  }

  // Clears the in-flight flags before any outcome is handled, so that the end steps can start a
  // following edit and read the busy state correctly.
  shared.preparations().finish();

  const bool loading = change == Change::loadSounds && prepared.outputGeneration.has_value();
  const bool chopping = change == Change::assignChops && prepared.outputGeneration.has_value();
  const auto bounceText = bounceLocationText(prepared);

  // Each condition binds only if the request recorded it: a null base state or a missing
  // generation passes. The base is compared as the same state object, so a kit installed in
  // between makes the result stale. Mixer gains also depend on the selected pad and the effect
  // tempo they were prepared with.
  const bool current =
      (prepared.baseState == nullptr || prepared.baseState == shared.state()) &&
      (!prepared.outputGeneration || shared.auditionGenerationHolds(*prepared.outputGeneration)) &&
      (!prepared.samplerGeneration || *prepared.samplerGeneration == shared.engineOutputGeneration()) &&
      (change != Change::mixerGains || (prepared.selectedPad == shared.currentPad() &&
                                        prepared.requestedEffectTempo == session.sampleEdits().effectTempo()));

  // Stop all alone moved the generation on: the engine installs against the
  // generation as it stands, so that only a real change still refuses it.
  if (current && prepared.outputGeneration)
    prepared.outputGeneration = shared.engineAuditionGeneration();

  // An empty text clears the notice and leaves the status line as it is; the silent outcomes of a
  // reprepare rely on this.
  const auto fail = [this](const juce::String& text) {
    shared.preparations().setNotice(text);
    if (shared.preparations().notice().isNotEmpty())
      shared.setStatus(shared.preparations().notice(), true);
  };

  bool carried = false;
  // The order sets what is reported: a result that is both stale and failed is called stale, and
  // the rate is compared only for one that is current and free of errors.
  if (!current) {
    fail(staleText(prepared, loading, chopping) + bounceText);
  } else if (error.isNotEmpty()) {
    // Outside a host, a failed reprepare still records its tempo, so activatedTempo() answers with
    // the tempo last tried, although no kit was installed.
    if (!shared.isHosted() && change == Change::reprepare && prepared.effectTempo)
      activatedPlaybackTempo = *prepared.effectTempo;
    shared.preparations().setFailedRate(prepared.outputRate);
    fail(failurePrefix(change) + error + bounceText);
  } else if (shared.engineOutputRate() != prepared.outputRate) {
    // A kit prepared at 44100 cannot play once the engine runs at 48000. For a reprepare this
    // passes without a text, unless a bounce has to be located.
    fail((change == Change::reprepare ? juce::String()
          : change == Change::loadSounds
              ? juce::String("The audio output changed while loading. Your kit is unchanged; please load the files "
                             "again.")
              : juce::String("The audio output changed while applying the change. Your kit and undo history are "
                             "unchanged; please try again.")) +
         bounceText);
  } else if (prepared.unchanged) {
    // Nothing is installed and no undo step is taken; only the live preview ends and the earlier
    // failure is forgotten.
    session.finishLiveEditPreview();
    shared.preparations().setFailedRate(0);
    shared.preparations().clearNotice();
    shared.setStatus(prepared.message, false);
  } else {
    carried = applyPrepared(prepared);
  }
  // Live starts survive only when applyPrepared carried them over; every other outcome, failures
  // included, clears them.
  if (!carried)
    session.liveElastic().clear();
  // The flag passed on does not yet prove an install: a rate mismatch or a refused snapshot also
  // arrives here as true, and finishActivation compares the states to tell.
  finishActivation(prepared, current && error.isEmpty());
  if (change == Change::assignChops)
    session.cueAssignment().finished(shared.preparations().notice());
}

} // namespace sorvane::prototype::workspace

namespace sorvane::prototype::workspace {

// Expects a current result without error, at the engine's rate. False means either a failure or
// simply no live starts to carry, so the caller must not read it as failure; the notice and the
// installed state tell those apart.
bool PreparationFlowPart::applyPrepared(workspace_state::PreparedState& prepared) {
  using workspace_state::WorkspaceHistory;
  const auto change = prepared.change;
  const bool loading = change == Change::loadSounds && prepared.outputGeneration.has_value();
  const bool replacingSound =
      (change == Change::replaceKeepEdits || change == Change::replaceResetEdits) && prepared.outputGeneration;
  const bool arranging = suspendsEditing(prepared.transfer);
  const auto& next = prepared.state;

  // Everything that can fail runs before the first change, so that a failure
  // leaves the snapshot, the history and the State as they were.
  std::optional<WorkspaceHistory::Entry> entry;
  std::array<std::optional<engine::PreparedSample>, padCount> nextPrepared;
  std::vector<std::weak_ptr<const engine::DecodedAudio>> nextTails;
  try {
    shared.preparations().runBeforeCommit(prepared);
    if (next == nullptr || prepared.snapshot == nullptr)
      throw std::runtime_error("The preparation produced no kit.");
    // The entry for the opposite direction records the kit and pad as they are now, and takes the
    // sampler snapshots and arrangement over from the step being undone or redone. They are copied
    // here, before takeStep changes the history.
    if (change == Change::undo || change == Change::redo) {
      const auto* taken = session.undoHistory().newestStep(change == Change::undo);
      if (taken == nullptr)
        throw std::runtime_error("The undo history changed meanwhile.");
      entry = WorkspaceHistory::Entry{shared.state(),
                                      shared.currentPad(),
                                      prepared.label,
                                      taken->samplerSnapshotExpected,
                                      taken->samplerSnapshotToRestore,
                                      taken->arrangement};
      // Done inside the try, so that a failure to reserve is still harmless; takeStep runs after
      // the engine has already switched.
      session.undoHistory().reserveStep(change);
    } else if (change != Change::reprepare) {
      // These changes record the pad selected at the request instead of the one they act on. With
      // pad 2 selected and files loaded onto pad 5, the entry keeps 2 while pad 5 becomes current
      // below.
      const int pad = loading || replacingSound || arranging ? prepared.selectedPad : prepared.pad;
      entry =
          WorkspaceHistory::Entry{shared.state(), pad,          prepared.label,
                                  std::nullopt,   std::nullopt, static_cast<std::uint8_t>(prepared.transfer ? 1 : 0)};
      if (change == Change::samplerSource) {
        // Undo brings the page back as it was before the change.
        entry->samplerSnapshotToRestore = session.samplerParameters().pendingChange()
                                              ? session.samplerParameters().pendingChange()
                                              : session.samplerParameters().capturePage();
        if (session.samplerOperations().processedSource())
          entry->samplerSnapshotExpected =
              session.samplerParameters().snapshotOf(*session.samplerOperations().processedSource());
      }
      session.undoHistory().reserveStep(change);
    }
    // Prepared samples are matched to pads by source id, so pads sharing a source get the same
    // one; among several with equal ids the last wins. An empty pad, or one without a match, stays
    // without a prepared sample.
    for (int p = 0; p < padCount; ++p) {
      const auto& slot = next->samples[static_cast<std::size_t>(p)];
      if (!slot)
        continue;
      for (const auto& sample : prepared.preparedSamples)
        if (sample.id() == slot->source.id())
          nextPrepared[static_cast<std::size_t>(p)] = sample;
    }
    // Audio of earlier kits that is still alive stays on the list, because the next budget check
    // must count it. The list holds weak pointers, so it does not itself keep any audio alive.
    for (const auto& weak : session.preparedAudio().retained())
      if (!weak.expired())
        nextTails.push_back(weak);
    // Skips null and audio already listed, so a buffer shared by several samples is entered once.
    const auto addTail = [&nextTails](const std::shared_ptr<const engine::DecodedAudio>& audio) {
      if (audio != nullptr && !holdsWeak(nextTails, audio))
        nextTails.push_back(audio);
    };
    for (const auto& sample : prepared.preparedSamples) {
      addTail(sample.source());
      addTail(sample.prepared());
    }
    for (const auto& retained : prepared.retainedAudio)
      addTail(retained);
    // Read now, because the pitch context is moved out of `prepared` during the commit.
    for (const auto& retained : prepared.pitchContext.retainedAudio())
      addTail(retained);
  } catch (const std::exception& failure) {
    // The engine, state and history are still untouched here; only the notice and the status
    // change.
    shared.preparations().setNotice(failurePrefix(change) + juce::String::fromUTF8(failure.what()) +
                                    bounceLocationText(prepared));
    shared.setStatus(shared.preparations().notice(), true);
    return false;
  }

  // The last step that may refuse. Before it the old kit is fully in place; after it the new
  // snapshot plays and the rest must follow.
  if (!shared.engine().installPlaybackSnapshot(prepared.snapshot, prepared.outputGeneration,
                                               prepared.samplerGeneration)) {
    shared.preparations().setNotice(
        (change == Change::reprepare
             ? juce::String()
             : juce::String(
                   "Could not activate the change. Your kit and undo history are unchanged; please try again.")) +
        bounceLocationText(prepared));
    if (shared.preparations().notice().isNotEmpty())
      shared.setStatus(shared.preparations().notice(), true);
    return false;
  }
  session.cuePreview().playbackReplaced();

  // From here on nothing fails: the snapshot plays, and the State and the
  // history follow it together. A held preview of a further edit is asked
  // for again once this one is in.
  // The pitch and time dragged beyond this edit or sampler change are still
  // to be committed: they keep playing on the applied kit.
  const bool carryStarts =
      (change == Change::sampleEdit || change == Change::samplerSource) &&
      (session.liveElastic().isPending() || !session.sampleEdits().pending().empty() ||
       !session.samplerParameters().queued().empty() || session.samplerOperations().sourceProcessingQueued());
  if (!carryStarts)
    session.liveElastic().clear();
  session.liveSamplePreview().discardForActivation(change);
  bool dropped = false;
  // The entry is moved into the history here; the result says whether an older step was dropped,
  // which the status text mentions. A reprepare has no entry and leaves the history alone.
  if (entry)
    dropped = session.undoHistory().takeStep(change, std::move(*entry));
  if (change == Change::undo || change == Change::redo)
    shared.setCurrentPad(prepared.pad);
  // Read before the install, to tell below whether an undo or redo really led to another state.
  const auto previous = shared.state();
  // Without an effect tempo of its own, the preparation counts as made for the kit's target tempo.
  activatedPlaybackTempo = prepared.effectTempo.value_or(next->kit.playbackTempo().targetBpm);
  shared.install(next);
  // Leases are committed only for a state that is installed; a preparation that failed earlier
  // leaves them uncommitted.
  for (const auto& slot : next->samples)
    if (slot && slot->pcmLease != nullptr)
      slot->pcmLease->commit();
  if (loading || change == Change::mixerGains || arranging)
    shared.setCurrentPad(prepared.pad);
  // A reprepare does not count as a change to the document, nor does an undo or redo that lands on
  // the same state object.
  if (change != Change::reprepare && !((change == Change::undo || change == Change::redo) && next == previous))
    session.document().noteChange();
  // Moves the pitch context and waveforms out of `prepared`, so code running after this must not
  // read them from it.
  session.preparedAudio().install(std::move(nextPrepared), std::move(prepared.pitchContext),
                                  std::move(prepared.waveforms));
  session.preparedAudio().replaceRetained(std::move(nextTails));
  shared.preparations().setPreparedRate(prepared.outputRate);
  shared.preparations().setFailedRate(0);
  // Comes after the new state and prepared audio are in, since the starts continue on that kit.
  if (carryStarts)
    session.liveElastic().carryOver();

  // The kit is already in place, so an exception here only changes the status text and rolls
  // nothing back.
  try {
    const auto& tempo = next->kit.playbackTempo();
    shared.engine().setKitTempo({tempo.targetBpm, tempo.followExternalTempo});
    shared.refreshTempoDisplays();
    if (change == Change::undo || change == Change::redo)
      for (std::size_t p = 0; p < padCount; ++p)
        shared.engine().refreshPadLayers(p);
    // An opened project's own status outlasts the preparation that follows it.
    const bool keepOpened = change == Change::reprepare && session.kitReplacement().openedStatus().isNotEmpty();
    // A notice still standing is shown first, then an opened project's status, and only then the
    // text of the change.
    shared.setStatus(shared.preparations().notice().isNotEmpty() ? shared.preparations().notice()
                     : keepOpened                                ? session.kitReplacement().openedStatus()
                                  : appliedText(prepared, dropped, session.equalizerListen().isListening()),
                     false);
    session.kitReplacement().dropOpenedStatus();
  } catch (const std::exception& failure) {
    shared.setStatus(
        "The change was applied, but the workspace could not show it: " + juce::String::fromUTF8(failure.what()), true);
  }
  return carryStarts;
}

// Runs for applied and rejected results alike. The order matters: queued edits go first because
// they may start a new request, and the Edit view is released only after the pads are refreshed.
void PreparationFlowPart::finishActivation(const workspace_state::PreparedState& prepared, bool succeeded) {
  const auto generation = prepared.generation;
  // The prepared state must be the very object now in the session; this rules out results that
  // passed the checks but were refused at the install.
  const bool installed = succeeded && prepared.state != nullptr && prepared.state == shared.state();
  session.liveSamplePreview().resumeAfterActivation();
  session.loadingAuditions().endPads(generation, installed);

  if (prepared.change == Change::sampleEdit) {
    if (!installed) {
      // Queued edits build on the one that has just failed, so they go with it.
      session.sampleEdits().dropQueued();
    } else {
      // The clicked pad waits on through the queued edits that follow.
      const auto deferred = shared.preparations().deferredPadTrigger();
      const bool waits = deferred && deferred->generation == generation;
      // The next request takes the next generation: after 12 is activated, the click has to wait
      // for 13. It is moved before commit() so that it already matches when that request starts.
      if (waits)
        shared.preparations().deferPadTrigger({shared.preparations().generation() + 1, deferred->pad});
      // True means that another edit is on its way. The remaining end steps are then left to that
      // edit's own activation.
      if (session.sampleEdits().commit())
        return;
      // No edit followed after all: the kit now plays what was dragged.
      if (!session.liveElastic().isPending() && session.samplerParameters().queued().empty() &&
          !session.samplerOperations().sourceProcessingQueued())
        session.liveElastic().clear();
      // No request took the new number, so the click goes back to this generation and is handled
      // just below.
      if (waits)
        shared.preparations().deferPadTrigger(*deferred);
    }
  }
  // The pad clicked while its edit was applied is current once the edit is in.
  bool clicked = false;
  if (const auto& deferred = shared.preparations().deferredPadTrigger();
      deferred && deferred->generation == generation) {
    // Copied before the drop, since `deferred` refers to the stored trigger itself.
    const int pad = deferred->pad;
    shared.preparations().dropDeferredPadTrigger();
    clicked = true;
    // If the edit failed, the click is forgotten and the current pad stays the one with the
    // rejected entry.
    if (installed)
      shared.setCurrentPad(pad);
  }

  // The flight ended earlier in activate, so this reports idle unless a step since then started
  // another request.
  shared.setBusy(shared.preparations().inFlight());

  // Compared after any install, so a newly installed kit makes this false; it holds when the base
  // kit and the selected pad are both still in place.
  const bool selectionUnchanged = prepared.baseState == shared.state() && prepared.selectedPad == shared.currentPad();
  // An edit carries no base kit: the field keeps its focus while the pad it
  // was typed for stays current.
  const bool keepsEditFocus = clicked ? prepared.selectedPad == shared.currentPad() : selectionUnchanged;
  bool reload = prepared.change == Change::reprepare;
  if ((prepared.change == Change::mixerGains || prepared.change == Change::selectedPadPlayback) &&
      prepared.baseState != nullptr) {
    const auto index = static_cast<std::size_t>(shared.currentPad());
    // A change to the mixer or to several pads asks for a reload only if the current pad's own
    // settings equal those in the base kit.
    reload = reload || prepared.baseState->kit.pad(index) == shared.state()->kit.pad(index);
  }
  // The resume is used once: it can add a reload when the selection held, and is dropped either
  // way.
  if (shared.preparations().resumesEditingAfter(generation)) {
    reload = reload || selectionUnchanged;
    shared.preparations().dropEditingResume();
  }
  shared.refreshPadButtons(reload);
  // After the refresh, so that the field it gives the focus back to shows
  // the pad as it now is.
  if (shared.preparations().holdsEditingFor(generation))
    releaseEditing(keepsEditFocus);
  session.hosting().publishStateReporting();
  if (installed)
    session.samplerSnapshots().restoreAfterActivation(prepared);
  // A cue preview of the kit before this one ends, leaving the new kit playing.
  session.cuePreview().followKit();
  // The processed source is published only with its kit installed and no request running.
  // Otherwise the page's pending change is reverted and the operation ends with the notice as its
  // text.
  if (prepared.change == Change::samplerSource && session.samplerOperations().processedSource()) {
    if (installed && !shared.preparations().inFlight()) {
      session.samplerOperations().publishSource();
    } else {
      session.samplerParameters().revertPendingChange();
      session.samplerOperations().end(shared.preparations().notice(), true);
    }
  }
  // Comes last, when the state, pads and Edit view are settled; it is not reached when a queued
  // edit went out above.
  shared.preparationActivated(prepared);
}

} // namespace sorvane::prototype::workspace
