/*
 * Turns a requested change into one background preparation and brings its result back to the
 * message thread. `request` checks that it may start, takes a new generation, marks the session
 * busy and packs the job's inputs into a PreparationWork. runJob then runs that work and posts the
 * result to `activate`. The generation ties the held load, pad labels, editing hold and job to the
 * same request, and abandonInFlight undoes the waiting state when the result is no longer wanted.
 */
#include "workspace/session/PreparationFlowPart.h"

#include "workspace/session/Session.h"

#include "kit/PadColours.h"
#include "workspace/AutomaticPadIcons.h"
#include "workspace/PreparationTargets.h"

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::Change;
using workspace_state::SharedState;

// The changes that bring sound files into pads. `request` gives these a held load, provisional pad
// labels and loading auditions.
bool isLoad(workspace_state::Change change) {
  return change == workspace_state::Change::loadSounds || change == workspace_state::Change::replaceKeepEdits ||
         change == workspace_state::Change::replaceResetEdits;
}

} // namespace

// A null `state` prepares the current one again. The refusals all come before a new generation is
// taken, so a false return leaves no job queued and the busy state as it was.
bool PreparationFlowPart::request(juce::StringArray files, int pad, SharedState state, Change change,
                                  juce::String label, std::optional<domain::SampleEditSettings> editSettings,
                                  std::optional<int> option, std::optional<std::uint64_t> expectedAuditionGeneration,
                                  std::bitset<padCount> pads,
                                  std::optional<workspace_state::PadTransferOperation> transfer,
                                  std::optional<domain::SampleReplacementEditPolicy> replacementPolicy,
                                  std::optional<double> tempo) {
  // Held for the whole request, so the engine's counters, rate and live
  // audio are read consistently with each other.
  const auto lock = shared.lockEngineState();
  if (!session.hosting().recallCurrent())
    return false;
  // One preparation runs at a time, and an output rate of 0 gives the job no rate to prepare for.
  if (shared.preparations().inFlight() || shared.engineOutputRate() == 0)
    return false;
  if (expectedAuditionGeneration && !shared.auditionGenerationHolds(*expectedAuditionGeneration))
    return false;

  auto targets = workspace_state::preparationTargets(files.size(), pad, pads, change, label);
  if (!targets)
    return false;
  // The targets may carry a different change and label than the caller asked for, so everything
  // below must test these and not the requested ones.
  change = targets->change;
  label = targets->label;
  session.waveformPreview().cancel();
  // Only a commit of the edit being heard keeps its live equalizers.
  if (change != Change::sampleEdit) {
    session.equalizerListen().stop();
    session.liveSampleStates().revalidate();
    session.liveSampleStates().release();
  }

  if (change == Change::reprepare)
    shared.refreshAudioStatus();

  const std::optional<std::uint64_t> auditionGuard = expectedAuditionGeneration;
  // Only a sampler source change is tied to the output generation. The base state below is kept
  // when either guard is set and stays null otherwise.
  std::optional<std::uint64_t> outputGuard;
  if (change == Change::samplerSource)
    outputGuard = shared.engineOutputGeneration();
  const SharedState guardBase = auditionGuard || outputGuard ? shared.state() : SharedState{};

  const int padAtRequest = shared.currentPad();
  // Taken only once nothing can refuse any more; whatever is recorded below for this request
  // carries this number.
  const std::uint64_t generation = shared.preparations().supersede();
  const SharedState& newState = state != nullptr ? state : shared.state();
  session.liveSamplePreview().invalidate(generation, newState, change);

  shared.preparations().dropLoad();
  // A pad copy or move that comes as a transfer is held like a load, which gives it a cancel flag
  // of its own that abandonInFlight can raise.
  if (isLoad(change) || (transfer && (change == Change::copyPad || change == Change::movePad)))
    shared.preparations().holdLoad(
        {generation, label, std::make_shared<std::atomic<bool>>(false), shared.state(), shared.currentPad()});

  shared.preparations().labelPadsFor(generation);
  if (isLoad(change)) {
    for (std::size_t i = 0; i < targets->pads.size(); ++i) {
      const int target = targets->pads[i];
      // A single file goes to every target; otherwise files and targets pair up by index, so the
      // second file goes to the second pad.
      const juce::File file(files.size() == 1 ? files[0] : files[static_cast<int>(i)]);
      const auto& padName = shared.state()->kit.pad(static_cast<std::size_t>(target)).name();
      // The name and look the pad will have once loaded.
      const bool keepsName =
          change != Change::loadSounds || (replacementPolicy.has_value() && shared.state()->padLoaded(target));
      // Replacing the sound of a pad named "Kick" with snare.wav still shows "Kick"; a pad without
      // a name shows "snare".
      const juce::String name =
          keepsName && !padName.empty() ? juce::String::fromUTF8(padName.c_str()) : file.getFileNameWithoutExtension();
      const auto look =
          workspace_state::assignAutomaticPadIcons(*shared.state(), target, file.getFullPathName().toStdString());
      shared.preparations().setPadLabel(target,
                                        std::make_pair(name, domain::packPadAppearance(look.colour, look.icon)));
    }
  }

  // A pad click waits for this edit to become current, so the pads wait too.
  const auto& clicked = shared.preparations().deferredPadTrigger();
  // The click must carry the generation just taken; one stored for another generation does not
  // hold the pads back.
  const bool clickWaits = change == Change::sampleEdit && clicked && clicked->generation == generation;
  shared.preparations().start(change == Change::sampleEdit && !clickWaits, auditionGuard.has_value());
  // A load with an edit policy comes from a sound choice, which left the
  // Edit view suspended for it.
  if (clickWaits || suspendsEditing(transfer) || replacementPolicy.has_value())
    shared.preparations().holdEditing(generation);
  shared.setBusy(true);

  if (!shared.preparations().nonBlocking()) {
    // True when a playback or mixer change leaves the current pad equal in both states, for
    // example because it touched only other pads; the refresh can then keep the focus.
    const bool samePad = state != nullptr && (change == Change::selectedPadPlayback || change == Change::mixerGains) &&
                         state->kit.pad(static_cast<std::size_t>(shared.currentPad())) ==
                             shared.state()->kit.pad(static_cast<std::size_t>(shared.currentPad()));
    const bool keepFocus = change == Change::reprepare || samePad || clickWaits || suspendsEditing(transfer) ||
                           replacementPolicy.has_value();
    shared.refreshPadButtons(keepFocus);
  }

  const int outputRate = shared.engineOutputRate();

  // A notice already showing is not overwritten, unless files are being loaded.
  if (change != Change::sampleEdit && (!files.isEmpty() || shared.preparations().notice().isEmpty())) {
    if (change == Change::reprepare)
      shared.setStatus("Preparing sounds for the audio output...", false);
    else if (change == Change::loadSounds)
      shared.setStatus("Loading your sounds...", false);
    else
      shared.setStatus("Applying " + label + "...", false);
  }

  // Filled here under the engine lock, because the job receives only this and a weak reference to
  // the session.
  PreparationWork work;
  work.liveAudioBudget = session.preparedAudio().budget();
  work.processingThreadCap = session.preparedAudio().processingThreadCap();
  work.state = newState;
  work.preparedPads = session.preparedAudio().pads();
  work.liveAudio = session.preparedAudio().retained();
  // In a host the audio the engine still holds joins the retained audio, so the job's list of live
  // audio covers both.
  if (shared.isHosted()) {
    std::vector<std::shared_ptr<const engine::DecodedAudio>> engineAudio;
    shared.engine().collectLiveAudio(engineAudio);
    for (const auto& held : engineAudio)
      work.liveAudio.push_back(held);
  }
  work.files = files;
  work.pad = pad;
  work.outputRate = outputRate;
  work.workspaceCancel = shared.shutdownFlag();
  // Without a held load this is the shutdown flag again, so such a job can be cancelled only by
  // shutdown.
  work.operationCancel =
      shared.preparations().pendingLoad() ? shared.preparations().pendingLoad()->cancel : shared.shutdownFlag();
  work.generation = generation;
  work.change = change;
  work.editSettings = std::move(editSettings);
  work.option = option;
  work.auditionGenerationGuard = auditionGuard;
  work.tempo = tempo;
  work.guardBase = guardBase;
  work.currentPad = padAtRequest;
  work.targets = targets->pads;
  for (int target : targets->pads)
    work.targetSet.set(static_cast<std::size_t>(target));
  work.pads = pads;
  work.transfer = transfer;
  work.replacementPolicy = replacementPolicy;
  // The order decides: mixer gains use the tempo passed in, and an unchanged kit tempo keeps the
  // effect tempo in use. A changed one takes the engine's effective tempo when hosted, but if that
  // is 0 and the kit's target is 120, the result is 120.
  if (change == Change::mixerGains)
    work.effectTempo = tempo;
  else if (newState->kit.playbackTempo() == shared.state()->kit.playbackTempo())
    work.effectTempo = session.sampleEdits().effectTempo();
  else if (shared.isHosted() && shared.engine().effectiveTempoValue() > 0.0)
    work.effectTempo = shared.engine().effectiveTempoValue();
  else
    work.effectTempo = newState->kit.playbackTempo().targetBpm;
  work.label = label;
  work.outputGenerationGuard = outputGuard;
  work.pitchCache = session.preparedAudio().pitchCache();
  work.currentWaveforms = session.preparedAudio().waveforms();
  work.startHook = shared.preparations().startHook();

  // Marked with the generation so that abandonInFlight can end the same auditions through the held
  // load.
  if (isLoad(change) && !targets->pads.empty())
    session.loadingAuditions().beginPads(files, targets->pads, generation);
  if (suspendsEditing(transfer) || replacementPolicy)
    shared.preparations().resumeEditingAfter(generation);

  // The job can outlive the session, so it must not hold a plain pointer or reference to it.
  juce::WeakReference<Session> self(&session);
  threads.preparation().addJob([self, work = std::move(work)]() mutable { runJob(self, std::move(work)); });
  return true;
}

// The editing hold, the kept focus and the later resume in `request` all use this test, so they
// agree about a transfer.
bool PreparationFlowPart::suspendsEditing(const std::optional<workspace_state::PadTransferOperation>& transfer) {
  // Through value_or: an unset transfer's payload is never written, and the
  // optimised test of the flag and the field reads that byte first.
  return transfer.value_or(workspace_state::PadTransferOperation{}).resumeEditing != 0;
}

// Runs on a preparation thread and only passes the weak reference along. It is resolved inside the
// posted call, on the message thread, where a null result means the session is gone and the
// prepared work is dropped.
void PreparationFlowPart::runJob(juce::WeakReference<Session> session, PreparationWork work) {
  auto prepared = work.run();
  if (prepared == nullptr)
    return; // cancelled: nothing to activate
  juce::MessageManager::callAsync([session, prepared = std::move(prepared)]() mutable {
    if (auto* self = session.get())
      self->preparationFlow().activate(std::move(prepared));
  });
}

void PreparationFlowPart::abandonInFlight() {
  // The caller moves the preparation generation on, so the job's late result
  // is dropped as superseded; without this the workspace would wait for it
  // for good.
  if (!shared.preparations().inFlight())
    return;
  // The job holds this same flag as its operation cancel, so raising it here reaches work that is
  // already running.
  if (const auto& load = shared.preparations().pendingLoad()) {
    session.loadingAuditions().endPads(load->generation, false);
    load->cancel->exchange(true);
  }
  // The kit the Edit view was held for is gone: it resumes without focus.
  releaseEditing(false);
  shared.preparations().abandon();
  shared.setBusy(false);
}

// Does nothing when no hold is set, so callers need not check first. The hold is dropped before
// the session is told, so code reacting to the release no longer finds it.
void PreparationFlowPart::releaseEditing(bool focus) {
  if (!shared.preparations().holdsEditing())
    return;
  shared.preparations().releaseEditing();
  shared.editingReleased(focus);
}

} // namespace sorvane::prototype::workspace
