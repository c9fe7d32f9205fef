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
// nothing; the window listens to it and shows what it reports.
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

  // What the window shows of the session; every call has an empty default,
  // so a listener takes only what it shows. Message thread.
  class Listener {
  public:
    virtual ~Listener() = default;
    // A state was installed, or the pads' loading or focus changed; the
    // editor of the selected pad stays open when `keepEditor` is set.
    virtual void stateInstalled(bool keepEditor) { juce::ignoreUnused(keepEditor); }
    // The session's flags changed what may be done now.
    virtual void controlsChanged(bool keepEditor) { juce::ignoreUnused(keepEditor); }
    virtual void statusChanged(const juce::String& text, bool error) { juce::ignoreUnused(text, error); }
    // A kit preparation started or ended.
    virtual void busyChanged(bool busy) { juce::ignoreUnused(busy); }
    // The kit's playback tempo or the effect tempo changed.
    virtual void tempoChanged() {}
    // The audio output's readout may have changed.
    virtual void audioStatusChanged() {}
    // A new project replaced the kit: nothing held may keep sounding.
    virtual void kitReplaced() {}
    // A preparation has been activated (or failed to be); the last failure
    // text is preparations().notice().
    virtual void preparationActivated(const workspace_state::PreparedState& prepared) { juce::ignoreUnused(prepared); }
  };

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

  void addListener(Listener* listener) { listeners.add(listener); }
  void removeListener(Listener* listener) { listeners.remove(listener); }

  // ---- Construction and shutdown (Session.cpp) ----
  SamplerAudio& engineAudio() const { return *audio; }
  bool isHosted() const { return hosted; }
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
  std::unique_lock<std::recursive_mutex> lockEngineState() const;
  // The analysis pool the views' front-ends submit to.
  BackgroundJobs& analysisJobs() { return threads.analysis(); }
  // The engine values every request checks.
  int engineOutputRate() const;
  bool engineOutputReady() const;
  std::uint64_t engineAuditionGeneration() const;
  std::uint64_t engineOutputGeneration() const;
  // The engine's audition generation still stands for `guard`: equal, or
  // advanced since only by Stop all, which ends sounds but changes nothing
  // that a load or a change in flight was prepared for.
  bool auditionGenerationHolds(std::uint64_t guard) const;
  // Stops the preview and every sound, and remembers the audition
  // generations that this alone went through.
  // The window passes what it stops of its own (held pads, the cue audition), so that
  // every generation step of one Stop all is counted as Stop all's.
  void stopAllSounds(const std::function<void()>& alsoStop = {});

  // ---- Preparation requests and activation (PreparationFlowPart) ----
  // Message thread. A preparation's request and its result's activation.
  PreparationFlowPart& preparationFlow() { return preparationFlowPart; }
  // Where the preparations stand, with their test hooks.
  PreparationPart& preparations() { return preparing; }
  const PreparationPart& preparations() const { return preparing; }
  // Where loaded sounds go and whether their edits are asked about.
  SoundLoadPart& soundLoads() { return soundLoading; }
  const SoundLoadPart& soundLoads() const { return soundLoading; }

  // ---- Cue assignment (SamplerCueAssignmentPart) ----
  // Message thread. The sampler's cues waiting to become pads, and the
  // Sampler page's pad sync.
  SamplerCueAssignmentPart& cueAssignment() { return cueAssigning; }
  const SamplerCueAssignmentPart& cueAssignment() const { return cueAssigning; }
  // The sampler view's status line, which every sampler part shows on.
  SamplerStatusPart& samplerStatus() { return samplerStatusLine; }
  const SamplerStatusPart& samplerStatus() const { return samplerStatusLine; }

  // ---- Sampler sources (SamplerSourcePart, SamplerSourceLoadPart) ----
  // Message thread. The sampler's source, its tempo and its load's state,
  // with the Sampler page's hooks of a load; and the load that brings the
  // next source, empties the sampler side or reopens a remembered source.
  using SamplerSourceInstall = SamplerSourcePart::Install;
  using SamplerSourceHooks = SamplerSourcePart::Hooks;
  SamplerSourcePart& samplerSources() { return sources; }
  const SamplerSourcePart& samplerSources() const { return sources; }
  SamplerSourceLoadPart& samplerLoad() { return sourceLoad; }

  // ---- Sampler preview memory (SamplerPreviewMemoryPart) ----
  // Message thread. The sampler's share of the live audio budget.
  SamplerPreviewMemoryPart& samplerPreviewMemory() { return previewMemory; }
  const SamplerPreviewMemoryPart& samplerPreviewMemory() const { return previewMemory; }

  // ---- Sampler operations (SamplerOperationPart) ----
  // Message thread. The running stem job, source processing or trim, the
  // renders' sources, the render waiting to be published, the processing
  // request waiting for the pads, and the Sampler page's hooks of them.
  SamplerOperationPart& samplerOperations() { return operations; }
  const SamplerOperationPart& samplerOperations() const { return operations; }
  // The source's stems, their presets, the applied mix and the generation
  // of stem jobs.
  SamplerStemPart& samplerStems() { return sourceStems; }
  const SamplerStemPart& samplerStems() const { return sourceStems; }

  // ---- Sampler parameter changes (SamplerParameterPart) ----
  // Message thread. The pitch/time changes' baseline, the change in flight,
  // the waiting ones and the Sampler page's hooks of them.
  SamplerParameterPart& samplerParameters() { return parameters; }
  const SamplerParameterPart& samplerParameters() const { return parameters; }

  // ---- The kit as activated ----
  const SharedState& state() const { return currentState; }
  int selectedPad() const { return currentPad; }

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
  void forgetTriggersSoFar() { lastTriggerCountSeen = audio->lastTriggeredPad().count; }
  // Standalone: a new effective tempo re-prepares a kit whose effects follow
  // it; otherwise activation's tempo takes it.
  void followPlaybackTempo();
  // The output's rate changed, or it is not ready: the kit is prepared again
  // unless that rate failed last.
  void followOutputRate();

  // ---- The browser's audition (BrowserAuditionPart) and stores ----
  // Message thread. The browser's audition, previews and prefetches, and
  // its requests to load files onto pads; the heartbeat passes it the
  // window's Browse conditions.
  BrowserAuditionPart& browsing() { return browser; }
  const BrowserAuditionPart& browsing() const { return browser; }

  // ---- Recent menus (RecentMenusPart) ----
  // Message thread. The recent projects beside the browser's library file
  // and the lane that checks the files a recent menu lists.
  RecentMenusPart& recentMenus() { return recents; }
  const RecentMenusPart& recentMenus() const { return recents; }

  // ---- Loading auditions (LoadingAuditionPart) ----
  // Message thread. The loading pads' and the sampler's loading source's
  // streams, with the Sampler page's hooks of them.
  LoadingAuditionPart& loadingAuditions() { return auditioning; }
  const LoadingAuditionPart& loadingAuditions() const { return auditioning; }

  // ---- Sample edits and tempo (SampleEditPart) ----
  // Message thread. The queued and staged sample edits, the normalize
  // requests and the kit's playback tempo.
  SampleEditPart& sampleEdits() { return sampleEditing; }
  const SampleEditPart& sampleEdits() const { return sampleEditing; }
  // The audio output runs at the rate the kit was prepared for.
  bool outputCurrent() const;
  // Ends the live sample-state preview and the live elastic starts.
  void finishLiveEditPreview();

  // ---- Live elastic starts (LiveElasticPart) ----
  // The pitch and time pads are dragged to, played at once, with their
  // elastic starts primed in the background.
  LiveElasticPart& liveElastic() { return liveStarts; }
  const LiveElasticPart& liveElastic() const { return liveStarts; }

  // ---- Live sample states (LiveSampleStatesPart) ----
  // An unapplied edit that differs only in its equalizer, played on the
  // target pads through the engine's live equalizer.
  LiveSampleStatesPart& liveSampleStates() { return liveStates; }
  const LiveSampleStatesPart& liveSampleStates() const { return liveStates; }

  // ---- Rendered preview of an unapplied edit (LiveSamplePreviewPart) ----
  // Any other unapplied change, prepared in the background and swapped into
  // the engine until the applied playback is put back.
  LiveSamplePreviewPart& liveSamplePreview() { return livePreview; }
  const LiveSamplePreviewPart& liveSamplePreview() const { return livePreview; }

  // ---- Equalizer listen (EqualizerListenPart.cpp) ----
  // The Edit page's equalizer listen; its reports go through editPreviews().
  EqualizerListenPart& equalizerListen() { return equalizerListenPart; }
  const EqualizerListenPart& equalizerListen() const { return equalizerListenPart; }

  // ---- Edit waveform preview (WaveformPreviewPart.cpp) ----
  // The Edit view's drawing of the current pad; it reaches the view through
  // editPreviews().
  WaveformPreviewPart& waveformPreview() { return waveformPreviewPart; }
  // The Edit view's bindings, flags and the waveform preview's quiet spell
  // (tests shorten or lengthen it).
  EditPreviewsPart& editPreviews() { return editView; }
  const EditPreviewsPart& editPreviews() const { return editView; }

  // ---- The Mixer's captures and commits (MixerPart) ----
  // Message thread. Whether the Mixer may open, its captures of the pads
  // and its gain changes.
  MixerPart& mixer() { return mixerPart; }
  const MixerPart& mixer() const { return mixerPart; }

  // ---- Undo history (UndoHistoryPart) ----
  // Message thread. Undo, redo, the load undo may cancel and the history's
  // entries.
  UndoHistoryPart& undoHistory() { return undoing; }
  const UndoHistoryPart& undoHistory() const { return undoing; }

  // ---- Sound replacement and bounce (SoundReplacementPart) ----
  // Message thread. A loaded pad's sound replaced or bounced.
  SoundReplacementPart& soundReplacement() { return replacementPart; }

  // ---- WAV export (WavExportFlow) ----
  // The export from the request to its outcome; the window answers its
  // questions.
  WavExportFlow& wavExport() { return *exportFlow; }
  const WavExportFlow& wavExport() const { return *exportFlow; }

  // ---- Pad operations (PadOperationPart) ----
  // Message thread. Copy, swap, clear, look, rename, bounce and the pad drag.
  PadOperationPart& padOperations() { return padOps; }
  const PadOperationPart& padOperations() const { return padOps; }

  // ---- Selected-pad edits and pad playback (SelectedPadEditPart) ----
  // Message thread. The batch edits of the selected pads and the pad
  // playback editor's view and commits.
  SelectedPadEditPart& selectedPadEdits() { return selectedEdits; }
  const SelectedPadEditPart& selectedPadEdits() const { return selectedEdits; }

  // ---- Controller profile and MIDI (ControllerProfilePart) ----
  // The project's controller mapping, its recall by the controller page,
  // and the MIDI stop.
  ControllerProfilePart& controller() { return controllerPart; }
  const ControllerProfilePart& controller() const { return controllerPart; }

  // ---- Project document (ProjectDocument) and kit replacement (KitReplacementPart) ----
  // Open, save, collect, relink and new, with their busy state, the
  // project's file and its unsaved state.
  ProjectDocument& document() { return *projectDocument; }
  const ProjectDocument& document() const { return *projectDocument; }
  // A new, opened or factory kit in place of the old one.
  KitReplacementPart& kitReplacement() { return kitReplacing; }
  const KitReplacementPart& kitReplacement() const { return kitReplacing; }

  // Raised when the session shuts down; long project work stops on it.
  const CancelFlag& shutdownFlag() const { return workspaceCancelFlag; }

  // ---- The pad focus: the current pad and the selection ----
  void setCurrentPad(int pad) { currentPad = juce::jlimit(0, padCount - 1, pad); }
  // The pads' clicks and drags change the selection through its rules; the
  // session reads it for the targets of an edit.
  PadSelectionPart& padSelection() { return selectionPart; }
  const PadSelectionPart& padSelection() const { return selectionPart; }

  // ---- Sampler menus (SamplerMenuPart) ----
  // Message thread. What the sampler's menus offer and whether their answers
  // still apply.
  const SamplerMenuPart& samplerMenus() const { return menus; }

  // ---- Sampler snapshots on undo and redo (SamplerSnapshotPart) ----
  // Message thread. The sampler page an undo or redo brings back.
  SamplerSnapshotPart& samplerSnapshots() { return snapshots; }

  // ---- Source tempo and key labels (SourceLabelsPart) ----
  // Message thread. The sampler source's confirmed labels in the kit.
  SourceLabelsPart& sourceLabels() { return labelling; }
  const SourceLabelsPart& sourceLabels() const { return labelling; }

  // ---- Cue pad live preview (SamplerCuePreviewPart) ----
  SamplerCuePreviewPart& cuePreview() { return cuePreviewing; }

  // ---- Sampler output refresh (SamplerOutputRefreshPart) ----
  // Message thread. The sampler view's playback kept fit for the output.
  SamplerOutputRefreshPart& samplerOutput() { return outputRefresh; }
  const SamplerOutputRefreshPart& samplerOutput() const { return outputRefresh; }

private:
  // A part of the session: it reports through the session's status and pad
  // refresh.
  friend class ProjectDocument;
  friend class KitReplacementPart;
  friend class SamplerOutputRefreshPart;
  friend class EqualizerListenPart;
  friend class LoadingAuditionPart;
  friend class WaveformPreviewPart;
  friend class LiveElasticPart;
  friend class LiveSamplePreviewPart;
  friend class LiveSampleStatesPart;
  friend class PadOperationPart;
  friend class SamplerCueAssignmentPart;
  friend class SamplerCuePreviewPart;
  friend class SamplerOperationPart;
  friend class SamplerParameterPart;
  friend class SampleEditPart;
  friend class SourceLabelsPart;
  friend class SelectedPadEditPart;
  friend class MixerPart;
  friend class ControllerProfilePart;
  friend class SoundReplacementPart;
  friend class SamplerSourceLoadPart;
  friend class SamplerPreviewMemoryPart;
  friend class PreparationFlowPart;
  friend class UndoHistoryPart;
  friend class HostedPart;
  friend class PreparedAudioPart;

  // The engine's trigger count the heartbeat last followed.
  std::uint64_t lastTriggerCountSeen = 0;
  // What the pages bound: the sampler view's status line and audio.
  SamplerStatusPart samplerStatusLine;
  SamplerPreviewMemoryPart previewMemory{*this};
  // The Sampler page's sources.
  SamplerSourcePart sources;
  SamplerSourceLoadPart sourceLoad{*this};
  SamplerStemPart sourceStems;
  SamplerCueAssignmentPart cueAssigning{*this};
  // The running sampler operation and what it leaves behind.
  SamplerOperationPart operations{*this};
  // The parameters' baseline, the change in flight and the waiting ones.
  SamplerParameterPart parameters{*this};

  // The listeners' calls.
  void setStatus(const juce::String& text, bool showError);
  void refreshPadButtons(bool keepEditor);
  void refreshControls(bool keepEditor);
  void refreshTempoDisplays();
  void refreshAudioStatus();
  void setBusy(bool busy);

  juce::ListenerList<Listener> listeners;

  // 7-12: the engine and every background thread of the session, which the
  // destructor drains before the members the jobs use go.
  std::unique_ptr<SamplerAudio> ownedAudio;
  SamplerAudio* audio = nullptr;
  bool hosted = false;
  // The host's bindings, what was last published to it and the hosted
  // project audio.
  HostedPart host{*this};
  SessionThreads threads;

  // 16-30: the state and its history.
  SharedState currentState;
  PreparedAudioPart preparedAudioPart{*this};
  // The Edit view's side of the previews; its waiting waveform request ends
  // with the session instead of outliving it.
  EditPreviewsPart editView;
  UndoHistoryPart undoing{*this};
  LoadingAuditionPart auditioning{*this};
  // The browser's audition, previews and prefetches; shut down before the
  // lanes drain.
  BrowserAuditionPart browser{
      *audio, [this] { return !preparing.inFlight() && !preparing.auditionGuarded() && outputCurrent(); }};
  RecentMenusPart recents{threads.recentMenus()};
  std::unique_ptr<ProjectDocument> projectDocument;
  std::unique_ptr<WavExportFlow> exportFlow;
  CancelFlag workspaceCancelFlag = std::make_shared<std::atomic<bool>>(false);

  // 31-54, 85-99: the preparations, and the sample edits.
  PreparationPart preparing;
  PreparationFlowPart preparationFlowPart{*this};
  int currentPad = 0;
  PadSelectionPart selectionPart;
  PadOperationPart padOps{*this};
  SelectedPadEditPart selectedEdits{*this};
  SoundLoadPart soundLoading{*this};
  // The audition generations that Stop all alone moved through, first to last.
  std::uint64_t stopAllGenerationFrom = 0, stopAllGenerationTo = 0;
  SampleEditPart sampleEditing{*this};

  // The project's controller mapping.
  ControllerProfilePart controllerPart{*this};

  // The equalizer listen.
  EqualizerListenPart equalizerListenPart{*this};

  // The Edit view's drawing.
  WaveformPreviewPart waveformPreviewPart{*this};

  // The live elastic starts; they read the kit, the engine and the lanes.
  LiveElasticPart liveStarts{*this};
  // The live sample states and the rendered preview of an unapplied edit.
  LiveSampleStatesPart liveStates{*this};
  LiveSamplePreviewPart livePreview{*this};
  // The Mixer's captures and commits.
  MixerPart mixerPart{*this};
  // A pad's sound replaced or bounced.
  SoundReplacementPart replacementPart{*this};

  // The kit that replaces the project, and its status shown once prepared.
  KitReplacementPart kitReplacing{*this};

  // The sampler's snapshots, labels, cue preview, output refresh and menus.
  SamplerSnapshotPart snapshots{*this};
  SourceLabelsPart labelling{*this};
  SamplerCuePreviewPart cuePreviewing{*this};
  SamplerOutputRefreshPart outputRefresh{*this};
  SamplerMenuPart menus{*this};

  JUCE_DECLARE_WEAK_REFERENCEABLE(Session)
};

} // namespace sorvane::prototype::workspace
