/*
 * Turns a requested kit change into a background job and brings its result back to the message
 * thread. beginPreparation checks the request, takes a new generation number, updates the busy
 * display and copies the job's inputs into a PreparationWork. runPreparationJob then runs that
 * work on the preparation threads and posts the result to activatePreparationLater. The generation
 * ties together the pending load, pad labels, auditioning and result of one request.
 */
#include "workspace/session/Session.h"

#include "kit/PadColours.h"
#include "workspace/AutomaticPadIcons.h"
#include "workspace/PreparationTargets.h"

namespace sorvane::prototype::workspace {
namespace {

// Covers the changes that put files on pads. A bounce also passes a path but is not a load, so it
// gets no pad labels and no cancel flag of its own.
bool isLoad(workspace_state::Change change) {
  return change == workspace_state::Change::loadSounds || change == workspace_state::Change::replaceKeepEdits ||
         change == workspace_state::Change::replaceResetEdits;
}

} // namespace

// Returns false when the request is refused, before any running preview is stopped or a new
// generation is taken. True only means that the job is queued; its result arrives later on the
// message thread. A null state means that the current state is to be prepared.
bool Session::beginPreparation(juce::StringArray files, int pad, SharedState state, Change change, juce::String label,
                               std::optional<domain::SampleEditSettings> editSettings, std::optional<int> option,
                               std::optional<std::uint64_t> expectedAuditionGeneration, std::bitset<padCount> pads,
                               std::optional<workspace_state::PadTransferOperation> transfer,
                               std::optional<domain::SampleReplacementEditPolicy> replacementPolicy,
                               std::optional<double> tempo) {
  // Held for the whole request, so the engine's counters, rate and live
  // audio are read consistently with each other.
  const auto lock = lockEngineState();
  if (!hostedRecallCurrent())
    return false;
  if (preparing.inFlight() || engineOutputRate() == 0)
    return false;
  // Refuses a request based on an output generation that no longer holds.
  if (expectedAuditionGeneration && !auditionGenerationHolds(*expectedAuditionGeneration))
    return false;

  auto targets = workspace_state::preparationTargets(files.size(), pad, pads, change, label);
  if (!targets)
    return false;
  // The targets may come with a different change and label from those passed in, so everything
  // below must use these.
  change = targets->change;
  label = targets->label;
  waveformPreviewPart.cancel();
  // Only a commit of the edit being heard keeps its live equalizers.
  if (change != Change::sampleEdit) {
    equalizerListenPart.stop();
    liveStates.revalidate();
    liveStates.release();
  }

  if (change == Change::reprepare)
    refreshAudioStatus();

  const std::optional<std::uint64_t> auditionGuard = expectedAuditionGeneration;
  std::optional<std::uint64_t> outputGuard;
  if (change == Change::samplerSource)
    outputGuard = engineOutputGeneration();
  // Kept only for guarded requests: it records the state that the request started from. Otherwise
  // it stays null.
  const SharedState guardBase = auditionGuard || outputGuard ? currentState : SharedState{};

  const int padAtRequest = currentPad;
  // Must come before the steps below, which are all tagged with this number.
  const std::uint64_t generation = preparing.supersede();
  // A reference to one of two shared pointers, not a copy; the job gets its own owner when
  // work.state is assigned.
  const SharedState& newState = state != nullptr ? state : currentState;
  livePreview.invalidate(generation, newState, change);

  preparing.dropLoad();
  // Loads and pad copies or moves get a cancel flag of their own. It is shared with the job
  // through work.operationCancel, and abandonPreparationInFlight sets it. The state and pad from
  // before the load are held with it.
  if (isLoad(change) || (transfer && (change == Change::copyPad || change == Change::movePad)))
    preparing.holdLoad({generation, label, std::make_shared<std::atomic<bool>>(false), currentState, currentPad});

  preparing.labelPadsFor(generation);
  if (isLoad(change)) {
    for (std::size_t i = 0; i < targets->pads.size(); ++i) {
      const int target = targets->pads[i];
      // A single file goes to each target; otherwise file i goes to target i, so several files
      // need at least as many entries as there are targets. With three files, the third target
      // takes files[2].
      const juce::File file(files.size() == 1 ? files[0] : files[static_cast<int>(i)]);
      const auto& padName = currentState->kit.pad(static_cast<std::size_t>(target)).name();
      // The name and look the pad will have once loaded.
      const bool keepsName =
          change != Change::loadSounds || (replacementPolicy.has_value() && currentState->padLoaded(target));
      const juce::String name =
          keepsName && !padName.empty() ? juce::String::fromUTF8(padName.c_str()) : file.getFileNameWithoutExtension();
      const auto look =
          workspace_state::assignAutomaticPadIcons(*currentState, target, file.getFullPathName().toStdString());
      preparing.setPadLabel(target, std::make_pair(name, domain::packPadAppearance(look.colour, look.icon)));
    }
  }

  preparing.start(change == Change::sampleEdit, auditionGuard.has_value());
  setBusy(true);

  if (!preparing.nonBlocking()) {
    // Compares the selected pad in both states: when the change leaves it alike, the refresh need
    // not take focus away.
    const bool samePad = state != nullptr && (change == Change::selectedPadPlayback || change == Change::mixerGains) &&
                         state->kit.pad(static_cast<std::size_t>(currentPad)) ==
                             currentState->kit.pad(static_cast<std::size_t>(currentPad));
    const bool keepFocus = change == Change::reprepare || samePad || (transfer && transfer->resumeEditing != 0) ||
                           replacementPolicy.has_value();
    refreshPadButtons(keepFocus);
  }

  const int outputRate = engineOutputRate();

  // An existing notice is not replaced by a progress text unless the request brings files.
  if (change != Change::sampleEdit && (!files.isEmpty() || preparing.notice().isEmpty())) {
    if (change == Change::reprepare)
      setStatus("Preparing sounds for the audio output...", false);
    else if (change == Change::loadSounds)
      setStatus("Loading your sounds...", false);
    else
      setStatus("Applying " + label + "...", false);
  }

  // Filled in on the calling thread while the engine lock is held, so the job does not have to
  // read these values from a session that is still changing.
  PreparationWork work;
  work.liveAudioBudget = liveAudioBudget;
  work.processingThreadCap = processingThreadCap;
  work.state = newState;
  work.preparedPads = preparedPads;
  work.liveAudio = retainedWorkspaceAudio;
  // Hosted, the engine can hold audio of its own, which is added to the audio the workspace
  // retains.
  if (hosted) {
    std::vector<std::shared_ptr<const engine::DecodedAudio>> engineAudio;
    audio->collectLiveAudio(engineAudio);
    for (const auto& held : engineAudio)
      work.liveAudio.push_back(held);
  }
  work.files = files;
  work.pad = pad;
  work.outputRate = outputRate;
  work.workspaceCancel = workspaceCancelFlag;
  // Without a pending load there is no separate flag, so the workspace flag serves for both.
  work.operationCancel = preparing.pendingLoad() ? preparing.pendingLoad()->cancel : workspaceCancelFlag;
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
  // Mixer gains use the tempo captured with their context, even if it is empty. An unchanged kit
  // tempo uses the one in effect now. If the kit tempo changes, a positive host tempo wins, else
  // the new target: going from 120 to 90 without a host gives 90.
  if (change == Change::mixerGains)
    work.effectTempo = tempo;
  else if (newState->kit.playbackTempo() == currentState->kit.playbackTempo())
    work.effectTempo = sampleEditing.effectTempo();
  else if (hosted && audio->effectiveTempoValue() > 0.0)
    work.effectTempo = audio->effectiveTempoValue();
  else
    work.effectTempo = newState->kit.playbackTempo().targetBpm;
  work.label = label;
  work.outputGenerationGuard = outputGuard;
  work.pitchCache = orlithPreparationCache;
  work.currentWaveforms = padWaveforms;
  work.startHook = preparing.startHook();

  // Uses the same generation that abandonPreparationInFlight passes to endPads to end it.
  if (isLoad(change) && !targets->pads.empty())
    auditioning.beginPads(files, targets->pads, generation);
  if ((transfer && transfer->resumeEditing != 0) || replacementPolicy)
    preparing.resumeEditingAfter(generation);

  // The job can outlive the session, so it holds a weak reference instead of this.
  juce::WeakReference<Session> self(this);
  threads.preparation().addJob([self, work = std::move(work)]() mutable { runPreparationJob(self, std::move(work)); });
  return true;
}

// Runs on a preparation thread and must not touch the session there; it only passes the weak
// reference on.
void Session::runPreparationJob(juce::WeakReference<Session> session, PreparationWork work) {
  auto prepared = work.run();
  if (prepared == nullptr)
    return; // cancelled: nothing to activate
  // The session is looked up on the message thread, when the call is delivered. If it has been
  // deleted by then, the result is dropped.
  juce::MessageManager::callAsync([session, prepared = std::move(prepared)]() mutable {
    if (auto* self = session.get())
      self->activatePreparationLater(std::move(prepared));
  });
}

void Session::activatePreparationLater(std::shared_ptr<workspace_state::PreparedState> prepared) {
  activatePreparation(std::move(prepared));
}

} // namespace sorvane::prototype::workspace
