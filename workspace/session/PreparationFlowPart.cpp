#include "workspace/session/PreparationFlowPart.h"

#include "workspace/session/Session.h"

#include "kit/PadColours.h"
#include "workspace/AutomaticPadIcons.h"
#include "workspace/PreparationTargets.h"

namespace sorvane::prototype::workspace {
namespace {

using workspace_state::Change;
using workspace_state::SharedState;

bool isLoad(workspace_state::Change change) {
  return change == workspace_state::Change::loadSounds || change == workspace_state::Change::replaceKeepEdits ||
         change == workspace_state::Change::replaceResetEdits;
}

} // namespace

bool PreparationFlowPart::request(juce::StringArray files, int pad, SharedState state, Change change,
                                  juce::String label, std::optional<domain::SampleEditSettings> editSettings,
                                  std::optional<int> option, std::optional<std::uint64_t> expectedAuditionGeneration,
                                  std::bitset<padCount> pads,
                                  std::optional<workspace_state::PadTransferOperation> transfer,
                                  std::optional<domain::SampleReplacementEditPolicy> replacementPolicy,
                                  std::optional<double> tempo) {
  // Held for the whole request, so the engine's counters, rate and live
  // audio are read consistently with each other.
  const auto lock = session.lockEngineState();
  if (!session.hosting().recallCurrent())
    return false;
  if (session.preparing.inFlight() || session.engineOutputRate() == 0)
    return false;
  if (expectedAuditionGeneration && !session.auditionGenerationHolds(*expectedAuditionGeneration))
    return false;

  auto targets = workspace_state::preparationTargets(files.size(), pad, pads, change, label);
  if (!targets)
    return false;
  change = targets->change;
  label = targets->label;
  session.waveformPreviewPart.cancel();
  // Only a commit of the edit being heard keeps its live equalizers.
  if (change != Change::sampleEdit) {
    session.equalizerListenPart.stop();
    session.liveStates.revalidate();
    session.liveStates.release();
  }

  if (change == Change::reprepare)
    session.refreshAudioStatus();

  const std::optional<std::uint64_t> auditionGuard = expectedAuditionGeneration;
  std::optional<std::uint64_t> outputGuard;
  if (change == Change::samplerSource)
    outputGuard = session.engineOutputGeneration();
  const SharedState guardBase = auditionGuard || outputGuard ? session.currentState : SharedState{};

  const int padAtRequest = session.currentPad;
  const std::uint64_t generation = session.preparing.supersede();
  const SharedState& newState = state != nullptr ? state : session.currentState;
  session.livePreview.invalidate(generation, newState, change);

  session.preparing.dropLoad();
  if (isLoad(change) || (transfer && (change == Change::copyPad || change == Change::movePad)))
    session.preparing.holdLoad(
        {generation, label, std::make_shared<std::atomic<bool>>(false), session.currentState, session.currentPad});

  session.preparing.labelPadsFor(generation);
  if (isLoad(change)) {
    for (std::size_t i = 0; i < targets->pads.size(); ++i) {
      const int target = targets->pads[i];
      const juce::File file(files.size() == 1 ? files[0] : files[static_cast<int>(i)]);
      const auto& padName = session.currentState->kit.pad(static_cast<std::size_t>(target)).name();
      // The name and look the pad will have once loaded.
      const bool keepsName =
          change != Change::loadSounds || (replacementPolicy.has_value() && session.currentState->padLoaded(target));
      const juce::String name =
          keepsName && !padName.empty() ? juce::String::fromUTF8(padName.c_str()) : file.getFileNameWithoutExtension();
      const auto look =
          workspace_state::assignAutomaticPadIcons(*session.currentState, target, file.getFullPathName().toStdString());
      session.preparing.setPadLabel(target, std::make_pair(name, domain::packPadAppearance(look.colour, look.icon)));
    }
  }

  session.preparing.start(change == Change::sampleEdit, auditionGuard.has_value());
  session.setBusy(true);

  if (!session.preparing.nonBlocking()) {
    const bool samePad = state != nullptr && (change == Change::selectedPadPlayback || change == Change::mixerGains) &&
                         state->kit.pad(static_cast<std::size_t>(session.currentPad)) ==
                             session.currentState->kit.pad(static_cast<std::size_t>(session.currentPad));
    const bool keepFocus = change == Change::reprepare || samePad || (transfer && transfer->resumeEditing != 0) ||
                           replacementPolicy.has_value();
    session.refreshPadButtons(keepFocus);
  }

  const int outputRate = session.engineOutputRate();

  if (change != Change::sampleEdit && (!files.isEmpty() || session.preparing.notice().isEmpty())) {
    if (change == Change::reprepare)
      session.setStatus("Preparing sounds for the audio output...", false);
    else if (change == Change::loadSounds)
      session.setStatus("Loading your sounds...", false);
    else
      session.setStatus("Applying " + label + "...", false);
  }

  PreparationWork work;
  work.liveAudioBudget = session.preparedAudio().budget();
  work.processingThreadCap = session.preparedAudio().processingThreadCap();
  work.state = newState;
  work.preparedPads = session.preparedAudio().pads();
  work.liveAudio = session.preparedAudio().retained();
  if (session.hosted) {
    std::vector<std::shared_ptr<const engine::DecodedAudio>> engineAudio;
    session.audio->collectLiveAudio(engineAudio);
    for (const auto& held : engineAudio)
      work.liveAudio.push_back(held);
  }
  work.files = files;
  work.pad = pad;
  work.outputRate = outputRate;
  work.workspaceCancel = session.workspaceCancelFlag;
  work.operationCancel =
      session.preparing.pendingLoad() ? session.preparing.pendingLoad()->cancel : session.workspaceCancelFlag;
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
  if (change == Change::mixerGains)
    work.effectTempo = tempo;
  else if (newState->kit.playbackTempo() == session.currentState->kit.playbackTempo())
    work.effectTempo = session.sampleEditing.effectTempo();
  else if (session.hosted && session.audio->effectiveTempoValue() > 0.0)
    work.effectTempo = session.audio->effectiveTempoValue();
  else
    work.effectTempo = newState->kit.playbackTempo().targetBpm;
  work.label = label;
  work.outputGenerationGuard = outputGuard;
  work.pitchCache = session.preparedAudio().pitchCache();
  work.currentWaveforms = session.preparedAudio().waveforms();
  work.startHook = session.preparing.startHook();

  if (isLoad(change) && !targets->pads.empty())
    session.auditioning.beginPads(files, targets->pads, generation);
  if ((transfer && transfer->resumeEditing != 0) || replacementPolicy)
    session.preparing.resumeEditingAfter(generation);

  juce::WeakReference<Session> self(&session);
  session.threads.preparation().addJob([self, work = std::move(work)]() mutable { runJob(self, std::move(work)); });
  return true;
}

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
  if (!session.preparing.inFlight())
    return;
  if (const auto& load = session.preparing.pendingLoad()) {
    session.auditioning.endPads(load->generation, false);
    load->cancel->exchange(true);
  }
  session.preparing.abandon();
  session.setBusy(false);
}

} // namespace sorvane::prototype::workspace
