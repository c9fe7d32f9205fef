#pragma once

#include "browser/SamplePreviewLoader.h"
#include "engine/SamplerAudio.h"
#include "kit/ControllerProfile.h"
#include "kit/ProjectState.h"
#include "kit/SampleEditSettings.h"
#include "sampler/HostAudioRegion.h"
#include "sampler/SamplerCue.h"
#include "workspace/ImportReadiness.h"
#include "workspace/PadWaveforms.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceHistory.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/BrowserAuditionPart.h"
#include "workspace/session/BrowserTempoMatches.h"
#include "workspace/session/ControllerProfilePart.h"
#include "workspace/session/EditGesturePart.h"
#include "workspace/session/EditPreviewsPart.h"
#include "workspace/session/EqualizerListenPart.h"
#include "workspace/session/HostedPart.h"
#include "workspace/session/KitReplacementPart.h"
#include "workspace/session/LiveElasticPart.h"
#include "workspace/session/LiveSamplePreviewPart.h"
#include "workspace/session/LiveSampleStatesPart.h"
#include "workspace/session/LoadingAuditionPart.h"
#include "workspace/session/MixerPart.h"
#include "workspace/session/PadOperationPart.h"
#include "workspace/session/PadSelectionPart.h"
#include "workspace/session/PreparationFlowPart.h"
#include "workspace/session/PreparationPart.h"
#include "workspace/session/PreparationWork.h"
#include "workspace/session/PreparedAudioPart.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/session/RecentMenusPart.h"
#include "workspace/session/SampleEditPart.h"
#include "workspace/session/SamplerCueAssignmentPart.h"
#include "workspace/session/SamplerCuePreviewPart.h"
#include "workspace/session/SamplerMenuPart.h"
#include "workspace/session/SamplerOperationPart.h"
#include "workspace/session/SamplerOutputRefreshPart.h"
#include "workspace/session/SamplerParameterPart.h"
#include "workspace/session/SamplerPreviewMemoryPart.h"
#include "workspace/session/SamplerSnapshotPart.h"
#include "workspace/session/SamplerSourceLoadPart.h"
#include "workspace/session/SamplerSourcePart.h"
#include "workspace/session/SamplerStatusPart.h"
#include "workspace/session/SamplerStemPart.h"
#include "workspace/session/SelectedPadEditPart.h"
#include "workspace/session/SessionShared.h"
#include "workspace/session/SessionThreads.h"
#include "workspace/session/SoundLoadPart.h"
#include "workspace/session/SoundReplacementPart.h"
#include "workspace/session/SourceLabelsPart.h"
#include "workspace/session/UndoHistoryPart.h"
#include "workspace/session/WaveformPreviewPart.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::workspace_state {
class SamplerViewRenderDirectory;
}

namespace sorvane::prototype::workspace {

class WavExportFlow;

// The workspace below its window: the kit state with its history, the audio
// engine (or the host's), the preparation requests and their work, their
// activation, the queued sample edits, the loading auditions, the host state
// publication, the project counters and the background pools. It draws
// nothing; the window listens to it and shows what it reports. Its parts
// share SessionShared and reach each other through their public calls.
//
// Threads: every member runs on the message thread, except PreparationWork
// (run on the workspace pool, touching nothing of the session: it works on
// what the request copied) and the loading audition stream jobs (on the
// stream pool, touching only their shared session and request records).
// Both hand their results back to the message thread with callAsync, and a
// result that arrives after the session is gone is dropped. Engine state is
// read and changed under the engine's host lock (lockEngineState), which a
// host's audio thread also takes; the audio thread itself is the engine's.
// Shutdown raises the cancel flags and then waits for every pool's running
// job, without a time-out, before any member a job uses goes away.
class Session {
public:
  using Change = workspace_state::Change;
  using SharedState = workspace_state::SharedState;
  using CancelFlag = workspace_state::CancelFlag;

  static constexpr int padCount = static_cast<int>(workspace_state::State::padCount);
  static constexpr int padsPerBank = static_cast<int>(domain::PadAddress::slotsPerBank);
  static constexpr int bankCount = static_cast<int>(domain::PadAddress::bankCount);
  static constexpr int backgroundDrainTimeoutMs = 5000;

  // What the window shows of the session (SessionShared.h).
  using Listener = SessionShared::Listener;

  // The worker's half of one preparation (PreparationWork.h).
  using PreparationWork = workspace::PreparationWork;

  // ---- The host (HostedPart; empty: standalone behaviour) ----
  // The project's publication to the host, the host's engine playing the
  // kit, the pads' drawings at the host's rate and the host's project
  // adopted. The plug-in editor binds its calls under the names below;
  // the host contract knows them as setPublisher = publishHostProject,
  // setRecallCheck = isHostRevisionCurrent, setTempo = hostEffectTempo,
  // setTempoChanges = hostEffectTempoChanges and setOpenProjectRequest =
  // openHostedProject; through controller(), setProfileHandler =
  // recallControllerProfile;
  // and the window's onHostTick = syncHostProject, hostMasterLevel =
  // hostOutputLevel, hostWarmEnabled = hostWarm, setHostMasterLevel =
  // setHostOutputLevel, hostTextProvider = hostNotice, onPadLoadedChanged =
  // controllerPadActivity.
  HostedPart& hosting() { return host; }
  const HostedPart& hosting() const { return host; }

  // A null host engine makes a standalone session with its own engine.
  explicit Session(SamplerAudio* hostEngine);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void addListener(Listener* listener) { core.addListener(listener); }
  void removeListener(Listener* listener) { core.removeListener(listener); }
  // The state the parts share; tests and the window read it through the
  // calls below.
  SessionShared& shared() { return core; }
  const SessionShared& shared() const { return core; }

  // ---- Construction and shutdown (Session.cpp) ----
  SamplerAudio& engineAudio() const { return core.engine(); }
  bool isHosted() const { return core.isHosted(); }
  // The activated kit's prepared sounds, pitch cache, drawings, retained
  // audio and their budget.
  PreparedAudioPart& preparedAudio() { return preparedAudioPart; }
  const PreparedAudioPart& preparedAudio() const { return preparedAudioPart; }
  // The shutdown's steps, in the order the window's destructor takes them:
  // the analysis pool drains (false when it did not within the time-out),
  // the cancel flags rise, and every pool's running job is waited for.
  bool shutdownBackgroundJobs();
  void raiseCancelFlags();
  void drainPools();
  std::unique_lock<std::recursive_mutex> lockEngineState() const { return core.lockEngineState(); }
  // The analysis pool the views' front-ends submit to.
  BackgroundJobs& analysisJobs() { return threads.analysis(); }
  // The engine values every request checks.
  int engineOutputRate() const { return core.engineOutputRate(); }
  bool engineOutputReady() const { return core.engineOutputReady(); }
  std::uint64_t engineAuditionGeneration() const { return core.engineAuditionGeneration(); }
  std::uint64_t engineOutputGeneration() const { return core.engineOutputGeneration(); }
  std::uint64_t choiceGeneration() const { return core.choiceGeneration(); }
  bool choiceGenerationHolds(std::uint64_t captured) const { return core.choiceGenerationHolds(captured); }
  bool auditionGenerationHolds(std::uint64_t guard) const { return core.auditionGenerationHolds(guard); }
  // The window's own steps of Stop all, each at its place in the order.
  struct StopAllSteps {
    // The live previews have ended: the editor hears whether the pad still
    // sounds, and the button shows the press.
    std::function<void()> livePreviewsEnded;
    // The pages' own playback and the held pads stop before the browser's
    // audition does.
    std::function<void()> beforeBrowserAudition;
    // The browser shows its audition stopped, before the engine stops.
    std::function<void()> browserAuditionStopped;
  };
  // Ends the live previews, stops the browser's audition and every sound,
  // and remembers the audition generations that this alone went through.
  // The window's steps run inside, so that every generation step of one
  // Stop all is counted as Stop all's.
  void stopAllSounds(const StopAllSteps& windowSteps = {});

  // ---- The kit as activated, the current pad, the preparations ----
  const SharedState& state() const { return core.state(); }
  int selectedPad() const { return core.currentPad(); }
  void setCurrentPad(int pad) { core.setCurrentPad(pad); }
  std::uint64_t currentPadChanges() const { return core.currentPadChanges(); }
  PreparationPart& preparations() { return core.preparations(); }
  const PreparationPart& preparations() const { return core.preparations(); }
  // The audio output runs at the rate the kit was prepared for.
  bool outputCurrent() const { return core.outputCurrent(); }
  // Raised when the session shuts down; long project work stops on it.
  const CancelFlag& shutdownFlag() const { return core.shutdownFlag(); }
  // Ends the live sample-state preview and the live elastic starts.
  void finishLiveEditPreview();

  // ---- The heartbeat (SessionHeartbeat.cpp) ----
  // What the window hands one tick.
  struct TickInputs {
    // The plug-in's per-tick host callback, when set.
    const std::function<void()>* hostTick = nullptr;
    // The active page takes browser items and nothing blocks the window.
    bool browseActive = false;
  };
  // What one tick found for the window to show.
  struct TickReport {
    int heartbeatHz = 30;
    // False when a hosted session's recall is stale: nothing else ran.
    bool ran = false;
    // The engine's one-shot MIDI pad select was taken.
    bool midiPadSelect = false;
    bool preparing = false;
    // At most 256 engine notifications; the rest wait for the next tick.
    std::vector<SamplerAudio::MidiNotification> notifications;
    // The last triggered pad, when it was triggered since the last tick.
    std::optional<int> triggeredPad;
    std::bitset<padCount> padsHit;
    std::bitset<padCount> padsSounding;
  };
  static constexpr int notificationsPerTick = 256;
  // One heartbeat: the session's own steps in their order, then what the
  // window shows of the engine. Message thread.
  TickReport tick(const TickInputs& inputs);
  // Hits so far are not followed (a bank change starts afresh).
  void forgetTriggersSoFar() { lastTriggerCountSeen = core.engine().lastTriggeredPad().count; }
  // Standalone: a new effective tempo re-prepares a kit whose effects follow
  // it; otherwise activation's tempo takes it.
  void followPlaybackTempo();
  // The output's rate changed, or it is not ready: the kit is prepared again
  // unless that rate failed last.
  void followOutputRate();

  // ---- The parts, each described in its own header; message thread ----
  PreparationFlowPart& preparationFlow() { return preparationFlowPart; }
  SoundLoadPart& soundLoads() { return soundLoading; }
  const SoundLoadPart& soundLoads() const { return soundLoading; }
  SamplerCueAssignmentPart& cueAssignment() { return cueAssigning; }
  const SamplerCueAssignmentPart& cueAssignment() const { return cueAssigning; }
  SamplerStatusPart& samplerStatus() { return samplerStatusLine; }
  const SamplerStatusPart& samplerStatus() const { return samplerStatusLine; }
  using SamplerSourceInstall = SamplerSourcePart::Install;
  using SamplerSourceHooks = SamplerSourcePart::Hooks;
  SamplerSourcePart& samplerSources() { return sources; }
  const SamplerSourcePart& samplerSources() const { return sources; }
  SamplerSourceLoadPart& samplerLoad() { return sourceLoad; }
  SamplerPreviewMemoryPart& samplerPreviewMemory() { return previewMemory; }
  const SamplerPreviewMemoryPart& samplerPreviewMemory() const { return previewMemory; }
  SamplerOperationPart& samplerOperations() { return operations; }
  const SamplerOperationPart& samplerOperations() const { return operations; }
  SamplerStemPart& samplerStems() { return sourceStems; }
  const SamplerStemPart& samplerStems() const { return sourceStems; }
  SamplerParameterPart& samplerParameters() { return parameters; }
  const SamplerParameterPart& samplerParameters() const { return parameters; }
  BrowserAuditionPart& browsing() { return browser; }
  const BrowserAuditionPart& browsing() const { return browser; }
  RecentMenusPart& recentMenus() { return recents; }
  const RecentMenusPart& recentMenus() const { return recents; }
  LoadingAuditionPart& loadingAuditions() { return auditioning; }
  const LoadingAuditionPart& loadingAuditions() const { return auditioning; }
  SampleEditPart& sampleEdits() { return sampleEditing; }
  const SampleEditPart& sampleEdits() const { return sampleEditing; }
  LiveElasticPart& liveElastic() { return liveStarts; }
  const LiveElasticPart& liveElastic() const { return liveStarts; }
  LiveSampleStatesPart& liveSampleStates() { return liveStates; }
  const LiveSampleStatesPart& liveSampleStates() const { return liveStates; }
  LiveSamplePreviewPart& liveSamplePreview() { return livePreview; }
  const LiveSamplePreviewPart& liveSamplePreview() const { return livePreview; }
  EqualizerListenPart& equalizerListen() { return equalizerListenPart; }
  const EqualizerListenPart& equalizerListen() const { return equalizerListenPart; }
  WaveformPreviewPart& waveformPreview() { return waveformPreviewPart; }
  EditPreviewsPart& editPreviews() { return editView; }
  // What the Edit page reports of the user's moves and commits.
  EditGesturePart& editGestures() { return gestures; }
  const EditPreviewsPart& editPreviews() const { return editView; }
  MixerPart& mixer() { return mixerPart; }
  const MixerPart& mixer() const { return mixerPart; }
  UndoHistoryPart& undoHistory() { return undoing; }
  const UndoHistoryPart& undoHistory() const { return undoing; }
  SoundReplacementPart& soundReplacement() { return replacementPart; }
  WavExportFlow& wavExport() { return *exportFlow; }
  const WavExportFlow& wavExport() const { return *exportFlow; }
  PadOperationPart& padOperations() { return padOps; }
  const PadOperationPart& padOperations() const { return padOps; }
  SelectedPadEditPart& selectedPadEdits() { return selectedEdits; }
  const SelectedPadEditPart& selectedPadEdits() const { return selectedEdits; }
  ControllerProfilePart& controller() { return controllerPart; }
  const ControllerProfilePart& controller() const { return controllerPart; }
  ProjectDocument& document() { return projectDocument; }
  const ProjectDocument& document() const { return projectDocument; }
  KitReplacementPart& kitReplacement() { return kitReplacing; }
  const KitReplacementPart& kitReplacement() const { return kitReplacing; }
  PadSelectionPart& padSelection() { return selectionPart; }
  const PadSelectionPart& padSelection() const { return selectionPart; }
  const SamplerMenuPart& samplerMenus() const { return menus; }
  SamplerSnapshotPart& samplerSnapshots() { return snapshots; }
  SourceLabelsPart& sourceLabels() { return labelling; }
  const SourceLabelsPart& sourceLabels() const { return labelling; }
  SamplerCuePreviewPart& cuePreview() { return cuePreviewing; }
  SamplerOutputRefreshPart& samplerOutput() { return outputRefresh; }
  const SamplerOutputRefreshPart& samplerOutput() const { return outputRefresh; }

private:
  // First in, last out: every part below holds it.
  SessionShared core;
  // The engine's trigger count the heartbeat last followed.
  std::uint64_t lastTriggerCountSeen = 0;
  // Every background thread of the session, which the destructor drains
  // before the members the jobs use go.
  SessionThreads threads;
  ProjectDocument projectDocument{core,         threads,           browser, controllerPart, host,
                                  kitReplacing, preparedAudioPart, recents, undoing};
  // What the pages bound: the sampler view's status line and audio.
  SamplerStatusPart samplerStatusLine;
  SamplerPreviewMemoryPart previewMemory{core, preparedAudioPart, sources, samplerStatusLine};
  // The Sampler page's sources.
  SamplerSourcePart sources;
  SamplerSourceLoadPart sourceLoad{core,          threads,     browser,           cueAssigning, projectDocument,
                                   host,          auditioning, preparedAudioPart, menus,        operations,
                                   outputRefresh, parameters,  previewMemory,     sources,      samplerStatusLine,
                                   sourceStems,   labelling};
  SamplerStemPart sourceStems;
  SamplerCueAssignmentPart cueAssigning{core,       projectDocument, preparationFlowPart,
                                        operations, sources,         samplerStatusLine};
  // The running sampler operation and what it leaves behind.
  SamplerOperationPart operations{core, threads, *this};
  // The parameters' baseline, the change in flight and the waiting ones.
  SamplerParameterPart parameters{
      core,    cueAssigning,      projectDocument, liveStarts, preparationFlowPart, preparedAudioPart, operations,
      sources, samplerStatusLine, sourceStems,     undoing,    waveformPreviewPart};
  // The host's bindings, what was last published to it and the hosted
  // project audio.
  HostedPart host{core, threads, *this};
  PreparedAudioPart preparedAudioPart{core, equalizerListenPart};
  // The Edit view's side of the previews; its waiting waveform request ends
  // with the session instead of outliving it.
  EditPreviewsPart editView;
  UndoHistoryPart undoing{core, *this};
  LoadingAuditionPart auditioning{core, threads, *this};
  // The browser's audition, previews and prefetches; shut down before the
  // lanes drain.
  BrowserAuditionPart browser{core.engine(), [this] {
                                return !core.preparations().inFlight() && !core.preparations().auditionGuarded() &&
                                       core.outputCurrent();
                              }};
  RecentMenusPart recents{threads.recentMenus()};
  std::unique_ptr<WavExportFlow> exportFlow;
  PreparationFlowPart preparationFlowPart{core, threads, *this};
  PadSelectionPart selectionPart;
  PadOperationPart padOps{core, projectDocument, host, preparationFlowPart, selectedEdits, undoing};
  SelectedPadEditPart selectedEdits{core, projectDocument, host, selectionPart, preparationFlowPart, undoing};
  SoundLoadPart soundLoading{core, browser, projectDocument, selectionPart, preparationFlowPart};
  SampleEditPart sampleEditing{core, *this};
  ControllerProfilePart controllerPart{core, projectDocument, host};
  EqualizerListenPart equalizerListenPart{core, threads, editView, host, preparedAudioPart, sampleEditing};
  WaveformPreviewPart waveformPreviewPart{core, threads, editView, host, liveStarts, preparedAudioPart, sampleEditing};
  LiveElasticPart liveStarts{core, threads, *this};
  LiveSampleStatesPart liveStates{core, host, livePreview, sampleEditing};
  LiveSamplePreviewPart livePreview{core, threads, *this};
  MixerPart mixerPart{core, projectDocument, preparationFlowPart, sampleEditing};
  SoundReplacementPart replacementPart{core, projectDocument, preparationFlowPart};
  KitReplacementPart kitReplacing{core, *this};
  SamplerSnapshotPart snapshots{core, sources, operations};
  SourceLabelsPart labelling{core,          cueAssigning, projectDocument,   host,   operations,
                             outputRefresh, sources,      samplerStatusLine, undoing};
  SamplerCuePreviewPart cuePreviewing{core,          cueAssigning, editView,         host, preparedAudioPart,
                                      sampleEditing, sources,      samplerStatusLine};
  SamplerOutputRefreshPart outputRefresh{
      core,          threads, cueAssigning,      host,       preparedAudioPart, operations,
      previewMemory, sources, samplerStatusLine, sourceStems};
  SamplerMenuPart menus{core, cueAssigning, projectDocument, operations, sources};
  EditGesturePart gestures{core, editView, waveformPreviewPart, liveStarts, livePreview, liveStates, sampleEditing};

  JUCE_DECLARE_WEAK_REFERENCEABLE(Session)
};

} // namespace sorvane::prototype::workspace
