#pragma once

#include "analysis/BackgroundJobs.h"
#include "analysis/CueSelection.h"
#include "analysis/frontends/MusicAnalyzer.h"
#include "analysis/frontends/TransientChopAnalyzer.h"
#include "app/ui/CommandButton.h"
#include "app/ui/ErrorPopup.h"
#include "app/ui/PadKeyBindings.h"
#include "app/ui/PaintObservedLabel.h"
#include "app/ui/ParameterLabel.h"
#include "app/ui/ParameterSlider.h"
#include "app/ui/ProcessingLight.h"
#include "app/ui/ProcessingState.h"
#include "app/ui/SampleLoadingIndicator.h"
#include "app/ui/SampleParameterControl.h"
#include "app/ui/SampleParameterField.h"
#include "app/ui/TempoControl.h"
#include "app/ui/TransportButton.h"
#include "app/ui/WaveformViewButton.h"
#include "controller/BoundaryControl.h"
#include "decoding/LoadedSample.h"
#include "decoding/images/WaveformRasterCache.h"
#include "engine/PadEvents.h"
#include "engine/SamplerAudio.h"
#include "engine/StreamingPreview.h"
#include "engine/orlith/SourceAnalysis.h"
#include "kit/PadAddress.h"
#include "kit/SampleEditSettings.h"
#include "sampler/DetectedCueList.h"
#include "sampler/SamplerCue.h"
#include "sampler/view/CuePad.h"
#include "sampler/view/DetectionBankButton.h"
#include "sampler/view/StemQualityBadge.h"
#include "sampler/view/StemTile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// The sampler page: one long source recording, its waveform and transport,
// the cue grid, and the controls and panels for cue detection, tempo and
// key, stems, pitch and time. It owns no kit state: every change leaves
// through one of its callbacks, and the workspace calls its entry points
// with sources, results and progress. Stale calls (an old loading token, a
// stream of another rate) are dropped, never applied. Message thread only.
//
// The member functions live in these files, as the header groups them:
// SamplerView.cpp (structure), SamplerViewSource.cpp (the source and its
// loading), SamplerViewLayout.cpp, SamplerViewHeartbeat.cpp (timer,
// visibility, keys), SamplerViewProcessing.cpp (processing display and
// alerts), SamplerViewTransport.cpp, SamplerViewWaveform.cpp (painting and
// pointer input), SamplerViewControls.cpp (control state),
// SamplerViewPitch.cpp, SamplerViewCuePads.cpp, SamplerViewCues.cpp,
// SamplerViewMidiCapture.cpp, SamplerViewDetection.cpp,
// SamplerViewMusic.cpp and SamplerViewStems.cpp. Functions whose body is
// empty here are filled in their own file.
class SamplerView : public juce::Component, public juce::Timer, public ui::PadKeyBindingsListener {
public:
  using Cue = SamplerCue;
  using TempoOptions = SamplerTempoOptions;
  using Peak = StreamingPreview::Peak;

  static constexpr int padCount = DetectedCueList::padCount;
  static constexpr int bankCount = static_cast<int>(domain::PadAddress::bankCount);
  static constexpr int slots = static_cast<int>(domain::PadAddress::slotsPerBank);
  static constexpr std::size_t maximumLoadingPeaks = 16384;
  static constexpr std::size_t maximumOverviewBuckets = 16384;
  static constexpr int timerHz = 30;
  static constexpr const char* preparationFailedText = "This sample could not be prepared for playback.";
  static constexpr const char* alertTitle = "Sampler needs your attention";
  static constexpr const char* stemPlaybackFailedText =
      "Could not play the selected stems. The source and cue pads are unchanged. Try the selection again.";
  static constexpr const char* captureHintText = "Play & Assign, then hit an empty pad to capture a cue. Enable "
                                                 "Overwrite pads to replace existing cues.";
  static constexpr const char* outputUnavailableText =
      "Audio output is unavailable. Check the audio device, then try playback again.";
  static constexpr const char* orlithUnpreparedText = "Orlith is not prepared. Choose Signalsmith to play immediately.";

  // A trigger of the engine: its sequence number, when there is one.
  struct TriggerTag {
    std::uint64_t sequence = 0;
    bool valid = false;
  };

  // Which output a start is for: unset means the engine's current one.
  struct OutputTarget {
    std::uint64_t identity = 0;
    bool set = false;
  };

  // A source file still loading.
  struct LoadingSession {
    std::uint64_t token = 0;
    juce::String name;
    std::shared_ptr<StreamingPreview> preview;
    std::vector<Peak> peaks;
    std::uint64_t decodedFrames = 0;
    std::uint64_t expectedFrames = 0;
    std::uint64_t resumeFrame = 0;
    std::uint64_t outputGeneration = 0;
    TriggerTag playRequest;
  };

  // Where the loading preview was, at the preview's rate.
  struct PlayPosition {
    std::uint64_t frame = 0;
    int sampleRate = 0;
    bool valid = false;
  };

  struct OverviewPeak {
    double min = 0.0;
    double max = 0.0;
  };

  // ---- Structure (SamplerView.cpp) ----
  SamplerView(SamplerAudio& engine, BackgroundJobs& jobs);
  ~SamplerView() override;
  SamplerView(const SamplerView&) = delete;
  SamplerView& operator=(const SamplerView&) = delete;

  // The callbacks, all empty until the workspace fills them.
  std::function<juce::Component*()> findOpenDialog;
  std::function<void(domain::SourceMusicAnnotations)> saveMusicAnnotations;
  std::function<void(double bpm, bool followHost)> changeKitTempo;
  std::function<void()> tempoOptionsClosed;
  std::function<void(int preset)> chooseStemPreset;
  std::function<void()> chooseSourceFile;
  std::function<void(juce::Component* anchor)> showCurrentSamplesMenu;
  std::function<void(juce::Component* anchor)> showRecentSamplesMenu;
  std::function<void(std::bitset<padCount>)> selectPads;
  std::function<void(int pad, juce::Component* cuePad)> showPadMenu;
  std::function<void(int pad)> cuePadFocused;
  std::function<void(int pad)> flashPad;
  std::function<bool(int pad)> openPadAsSource;
  std::function<void(int pad)> clearPad;
  std::function<void(int pad, bool extend)> selectPad;
  std::function<void()> leaveSelectionMode;
  std::function<bool(int pad)> startPadDrag;
  std::function<void(juce::Point<int>, bool copy)> padDragMoved;
  std::function<void(int pad, bool copy)> dropPadTransfer;
  std::function<bool()> stopKitAudition;
  std::function<bool(int pad, bool fromKey)> pressPad;
  std::function<void(int slot)> releasePad;
  std::function<void(bool open)> setDetectionWindowOpen;
  std::function<void(const LoadedSample&, const std::vector<Cue>&)> assignCues;
  std::function<void(const LoadedSample&, const std::vector<Cue>&)> previewCueEdit;
  std::function<void()> cuesChanged;
  std::function<void(TempoOptions)> applyTempoOptions;
  std::function<void(TempoOptions)> storeTempoOptions;
  std::function<void(int cents)> applyPitchShift;
  std::function<void(domain::StretchEngine)> changeStretchEngine;
  std::function<void(std::uint64_t start, std::uint64_t end)> trimSource;
  std::function<void()> processSource;
  std::function<void()> cancelPendingProcessing;
  std::function<void()> separateStems;
  std::function<void()> cancelProcessing;
  std::function<void()> retryOperation;
  std::function<void()> discardFailedMix;
  std::function<void(int selection)> selectStemSource;
  std::function<void(int mask)> mixStems;

  // Calls a callback when it is set; a missing one is skipped, and where a
  // result is expected it counts as false or null.
  template <typename F, typename... Args> static auto fire(const F& callback, Args&&... args) {
    using Result = decltype(callback(std::forward<Args>(args)...));
    if constexpr (std::is_void_v<Result>) {
      if (callback)
        callback(std::forward<Args>(args)...);
    } else {
      return callback ? callback(std::forward<Args>(args)...) : Result{};
    }
  }

  // ---- Source lifecycle (SamplerViewSource.cpp) ----
  void beginSourceReplacement(std::uint64_t token, const juce::String& name);
  void setLoadingPeaks(std::uint64_t token, std::vector<Peak> peaks, std::uint64_t decodedFrames,
                       std::uint64_t expectedFrames);
  void setLoadingPlayback(std::uint64_t token, std::shared_ptr<StreamingPreview> preview);
  void finishLoadingSession(std::uint64_t token, bool success);
  void setSource(LoadedSample loaded, std::shared_ptr<const engine::DecodedAudio> playback, bool keepAnnotations,
                 std::shared_ptr<const orlith::PreparedSource> prepared, const juce::String& message);
  void clearSource();
  bool installRefreshedPlayback(std::shared_ptr<const engine::DecodedAudio> playback,
                                std::shared_ptr<StreamingPreview> prepared,
                                std::shared_ptr<const orlith::PreparedSource> orlith, const juce::String& message);
  void setOutputSuspended(bool on);
  void setSourceBusy(bool busy, bool blocking);
  bool isPlayableAtOutputRate() const;
  std::uint64_t sourceFrameCount() const;
  // The whole-source overview: at most 16,384 buckets, on multiples of 256
  // frames for long sources so that the boundaries stay stable.
  static std::vector<std::uint64_t> overviewBoundaries(std::uint64_t frames);
  void rebuildOverviewPeaks();

  // ---- Layout (SamplerViewLayout.cpp) ----
  void resized() override;
  bool isNarrowLayout() const { return narrowLayout; }

  // ---- Heartbeat, visibility and keys (SamplerViewHeartbeat.cpp) ----
  void timerCallback() override;
  // Hidden by its page, the view ticks only while work it looks after is
  // under way: a load, a cue detection, a tempo or key analysis.
  void setPageShown(bool shown);
  void visibilityChanged() override;
  bool keyPressed(const juce::KeyPress& key) override;
  void padKeyBindingsChanged() override;
  void attachProcessingLight(std::shared_ptr<ui::ProcessingState> state);
  void setFileDragHighlight(bool on);
  void setCurrentSamplesAvailable(bool available);
  // Engine events the workspace's heartbeat forwards: a pad triggered by
  // `owner`, and the end of a triggered audition.
  bool auditionTriggeredPads(PadSet pads, TriggerOwner owner);
  void endTriggeredAudition();
  // The view's bit of the shared activity word, from its own state.
  void updateProcessingActivity();
  void recomputeArmedPads();
  // The heartbeat reads time through this, so that tests can step it.
  std::function<double()> clock;
  double now() const;
  // A held key as typed and, for a letter, in the other case.
  std::function<bool(int keyCode)> keyIsDown;
  bool isKeyDown(int keyCode) const;

  // ---- Processing display, progress and alerts (SamplerViewProcessing.cpp) ----
  void showStatus(const juce::String& text, bool alert);
  void setOperationProgress(bool running, const juce::String& text, bool rendered, double progress);
  void setPreparedPlayback(std::shared_ptr<StreamingPreview> stream);
  void clearPreparedPlayback();
  void beginProcessingPreview();
  void endProcessingPreview();
  void showProcessingPeaks(std::vector<Peak> peaks);

  // ---- Transport and source playback (SamplerViewTransport.cpp) ----
  void initialiseTransportControls();
  void togglePlayAndAssign();
  void overwritePadsToggled();
  void stopPressed();
  void startPlayAndAssign(OutputTarget target);
  bool startSourceRange(std::uint64_t start, std::uint64_t end, OutputTarget target);
  void seekSource(std::uint64_t frame);
  std::uint64_t readPlayheadFrame() const;
  void stopSourcePlayback();
  void startLoadingPreview(OutputTarget target);
  void stopLoadingAudition(bool resetPosition);
  void resetPlayingCue();
  bool isLoadingPlaybackAuditioning() const;
  bool loadingPreviewPlayable() const;
  void followPlayhead();
  // The kit pad voice of the source the stopped playhead follows: its pad,
  // stamp, progress and whether it still sounds.
  struct SourceVoice {
    int pad = -1;
    std::uint64_t stamp = 0;
    double progress = 0.0;
    bool active = false;
  };
  std::optional<SourceVoice> findSourceVoice() const;
  // The heartbeat's playback duty: follows what plays and notices its end.
  void followPlayback();
  void updatePlayButton();
  std::uint64_t sourceToPlaybackFrame(std::uint64_t frame) const;
  std::uint64_t playbackToSourceFrame(std::uint64_t frame) const;
  void applyRangeToSelectedPad();
  void requestTrimToRange();

  // ---- Waveform painting and pointer input (SamplerViewWaveform.cpp, SamplerViewPointer.cpp) ----
  void paint(juce::Graphics& g) override;
  void mouseMove(const juce::MouseEvent& e) override;
  void mouseEnter(const juce::MouseEvent& e) override;
  void mouseExit(const juce::MouseEvent& e) override;
  void mouseDown(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;
  void mouseDoubleClick(const juce::MouseEvent& e) override;
  void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
  float frameToX(std::uint64_t frame) const;
  // The flag of a visible cue's marker (or of the temporary start cue),
  // painted and hit where laid out; no two flags overlap. A flag without
  // room above the time labels is not shown; its line still is.
  struct CueFlag {
    int pad = -1;
    bool temporary = false;
    juce::Rectangle<float> box;
    bool shown = false;
  };
  std::vector<CueFlag> cueFlags() const;
  static std::optional<juce::Rectangle<float>> cueFlagBox(const std::vector<CueFlag>& flags, int pad, bool temporary);
  // Where the applied stems show at the top right; empty when they do not.
  juce::Rectangle<float> stemBadgeArea() const;
  // None for an empty area or range; at most `viewEnd` - 1.
  std::optional<std::uint64_t> xToFrame(float x) const;
  void rebuildVisiblePeaks();
  void setViewRange(std::uint64_t start, std::uint64_t end, bool fromFollow);
  // Zooms around the selected cue's start, the playhead or the middle.
  void zoomBy(double factor);
  void endMarkerDrag();
  std::pair<std::uint64_t, std::uint64_t> cueSpan() const;
  // The actions of the view buttons and "Zoom fit"; each is a manual change.
  void initialiseViewButtons();
  // The part of the waveform that the playhead at `frame` covers; empty
  // where no playhead is drawn.
  juce::Rectangle<int> playheadRegion(std::uint64_t frame) const;

  // Where the empty drop zone draws its pieces inside the panel `area`.
  struct DropZoneLayout {
    bool oneLine = false;
    bool bars = false;
    bool subtitle = false;
    float scale = 1.0f;
    juce::Rectangle<float> tile, title, subtitleRow;
  };
  static DropZoneLayout dropZoneLayout(juce::Rectangle<int> area, float pulse);

  // ---- Control state (SamplerViewControls.cpp, SamplerViewPadLabels.cpp) ----
  void updateControls();
  // The conditions that every control's state follows from.
  struct ControlConditions {
    bool hasSource = false;
    bool loading = false;
    bool busy = false;
    bool canEdit = false;
    bool playbackReady = false;
    bool canPlay = false;
    bool playing = false;
    bool loadingPlayable = false;
    bool detectionReady = false;
  };
  ControlConditions controlConditions() const;
  // A range selection that keeps every cue start and is not the whole source.
  bool canTrimToSelection() const;
  void updateCaptureHighlights();
  // The sections of `updateControls`.
  void updateDetectionControls(const ControlConditions& conditions);
  void updateTempoPitchAndStemControls(const ControlConditions& conditions);
  void updatePadLabels(const ControlConditions& conditions);

  // ---- Pitch and time (SamplerViewPitch.cpp) ----
  static constexpr const char* centsEntryText = "Enter fine pitch between -99 and +99 cents.";
  static constexpr const char* semitoneEntryText = "Enter pitch between -24 and +24 semitones.";
  static constexpr const char* pitchFailedText = "Could not apply pitch. The previous pitch is still playing.";
  static constexpr const char* stretchFailedText =
      "Could not apply time stretch. The previous timing is still playing.";
  static constexpr const char* engineFailedText =
      "The selected pitch and time engine could not start. The previous engine is still playing.";
  static constexpr int maximumPitchCents = 2499;
  void initialisePitchControls();
  void initialiseTimeControls();
  // Ends the pitch and stretch gestures in flight, putting their sound back.
  void endPendingTimeAndPitchEdits();
  bool applyPitch(int cents, bool stopOnFailure);
  bool applyTimeStretch(TempoOptions options, bool stopOnFailure);
  bool setStretchEngine(domain::StretchEngine engine, bool force = false);
  bool setPreparedOrlithSource(const std::shared_ptr<const engine::DecodedAudio>& playback,
                               std::shared_ptr<const orlith::PreparedSource> prepared, const juce::String& message);
  void showStretchRatio() { syncStretchKnob(); }
  bool applyPlaybackTransform(int cents, double ratio);
  void requestLivePitch();
  void refreshPitchFields();
  bool parsePitchField(bool cents, double& value);
  void commitPitchField(bool cents);
  void beginPitchGesture(bool fromCentsKnob);
  void pitchKnobChanged();
  void endPitchGesture(ui::SampleParameterControl& knob);
  void abortPitchGesture();
  int knobPitch() const;
  void setKnobsToPitch(int cents);
  void applyStretchKnob();
  void syncStretchKnob();
  void abortStretchGesture();
  void showStretchEngineMenu();
  // The result of the engine menu: item 1 Orlith, 2 Signalsmith.
  void stretchEngineChosen(int result, std::uint64_t generation);

  // ---- Cue pads (SamplerViewCuePads.cpp) ----
  void initialiseCuePads();
  void showBankOfPad(int pad);
  void showDestinationBank(int bank);
  // "All" (0), "Unassigned" (1) and "None" (2) of the destination bank.
  void chooseDestinations(int which);
  void setLoadedPads(std::bitset<padCount> loaded);
  void setPadSummary(int pad, std::uint16_t appearance, const juce::String& name, bool preparing);
  void setPadLit(int pad, bool lit);
  void setPadSelectionMode(bool on, std::bitset<padCount> selection);
  void highlightCuePad(int pad);
  int findCuePadAt(juce::Point<int> point) const;
  juce::Rectangle<int> getCuePadBounds(int pad) const;
  bool isCuePadPressed() const;
  void paintSelectAcrossPads(int slot, juce::Point<float> position, bool destinationRow);
  void dropPadAt(juce::Point<float> position, bool copy);
  // Owner {interface, 17} is the Alt press of a destination pad.
  bool auditionDestinationPadCue(int pad, TriggerOwner owner = {TriggerOwner::gui, 1});
  // The grid's display state from the view's, for the 16 visible pads.
  void syncCuePadStates();

  // ---- Cue capture and assignment (SamplerViewCues.cpp) ----
  void setCues(std::vector<Cue> list);
  void capturePadCue(int pad, bool fromKey);
  bool assignCue(int pad, std::uint64_t start, int pitch, std::uint64_t end, bool duringPlayback,
                 std::optional<domain::StretchEngine> engine);
  bool canAssignPad(int pad) const;
  void commitCues();
  void sortCues();
  Cue* findCue(int pad);
  const Cue* findCue(int pad) const;
  std::uint64_t effectiveCueEnd(const Cue& cue) const;
  void selectCuePad(int pad);
  // Releases the cue audition a cue pad (slot) or a key started; -1: any.
  void stopPadAudition(int slot, bool fromKey = false);
  void stopCueAudition();
  void dropTemporaryStartCue();
  void applyDetectedCues();
  // A source is open and no loading, busy source, long operation or
  // processing preview holds its cues; and a marker of theirs is dragged or
  // pressed and not yet let go.
  bool cuesEditable() const;
  bool cueMarkerHeld() const;
  bool nudgeSelectedCueBoundary(bool start, double amount, bool fast, bool commit);
  std::optional<ControllerBoundaryTarget> selectedCueBoundary(bool start);
  juce::String formatSourceSeconds(std::uint64_t frame) const;
  // Plays a cue's range on the engine's cue channel for a held pad.
  void auditionHeldCue(int pad, bool fromKey);

  // ---- MIDI cue capture (SamplerViewMidiCapture.cpp) ----
  static constexpr int midiDrainLimit = 256;
  static constexpr const char* mappedPadsOccupiedText =
      "Mapped pads are occupied. Choose unassigned pads or use Auto-detect cues to replace them.";
  void refreshMidiCapture();
  void drainMidiCaptures();
  void switchOffMidiCapture();
  bool jumpToCue(int pad);
  void auditionCue(int pad, bool fromKey, bool latch, TriggerOwner owner = {});

  // ---- Cue detection (SamplerViewDetection.cpp) ----
  // The window's content and the window (DetectionPanel.h, DetectionWindow.h).
  class DetectionPanel;
  class DetectionWindow;
  // Option changes wait this long for the next one before a detection starts.
  static constexpr double cueDetectionDebounceMs = 350.0;
  static constexpr const char* detectionFailedPrefix = "Could not detect cues: ";
  void initialiseDetectionControls();
  void showDetectionOptions();
  void closeDetectionWindow(bool discard);
  void requestCueDetection(bool fresh);
  void setCueDetectionOptions(const engine::CueSelectionOptions& options);
  void setCueDetectionRange(std::optional<std::pair<std::uint64_t, std::uint64_t>> range);
  void stopCueDetection(bool keepCues);
  void startCueDetection();
  void applyCueDetectionResult(const TransientChopAnalyzer::Result& outcome);
  void updateDetectionOptionLabels();
  // The sliders' and toggles' one callback.
  void detectionOptionsChanged();
  // "Reset Cues": the edits go; the shown cues stay until a new result.
  void resetCueEdits();
  // The heartbeat's detection duties.
  void tickCueDetection();
  bool cueSourceUsable() const;
  bool detectionWindowForemost() const;
  DetectionPanel* detectionPanelView() const;
  // The exact min and max of source frames [start, end), whole overview
  // buckets from the overview.
  std::pair<double, double> sourcePeakRange(std::uint64_t start, std::uint64_t end) const;
  void syncDetectionBankButtons();
  // New destinations without valid results want a detection that keeps
  // the shown cues.
  void requestDetectionForDestinations();
  void stopDetectedCueAudition();

  // ---- Detected cues (SamplerViewDetectedCues.cpp) ----
  // What started a detected cue's audition: kind 0 the play button, Space
  // or a double-click (token 0); 1 MIDI; 2 another held trigger (tokens 1
  // to 16 the pad keys, 17 a destination pad's Alt press, 18 an Alt-click
  // in the panel).
  struct CueAuditionTrigger {
    std::uint8_t kind = 0;
    std::uint32_t token = 0;
  };
  void resetCueDetection();
  void assignDetectedCues();
  void selectDetectedCue(std::size_t index, bool reveal);
  void selectAdjacentDetectedCue(int delta);
  void excludeSelectedCue();
  void moveSelectedCueStart(std::uint64_t frame);
  std::uint64_t cueAssignmentEnd(std::size_t index) const;
  bool auditionDetectedCue(std::size_t index, CueAuditionTrigger trigger);
  void toggleSelectedCueAudition();
  std::pair<std::uint64_t, std::uint64_t> cueDetectionRange() const;
  // Detected cues may be edited and played: valid results, nothing running.
  bool detectedCuesEditable() const;
  void revealDetectionFrame(std::uint64_t frame);
  // A finished selection made for `cueDetectionRange`: refused whole when it
  // fails a check, else it becomes the detection list with the edits kept.
  bool takeOverCueSelection(const engine::CueSelection& selection);
  static constexpr const char* invalidDetectionText = "Detected cues were invalid. Existing cues kept.";
  // Pad keys while the detection window is open (SamplerViewDetectionPadKeys.cpp).
  bool handleDetectionPadKey(const juce::KeyPress& key);
  bool releaseDetectionPadKeys();
  void resetDetectionState();
  void initialiseDetectionDestinations();

  void initialiseMusicControls();
  // ---- Target tempo, following and Apply tempo (SamplerViewTargetTempo.cpp) ----
  static constexpr const char* waitingForHostTempoText = "Waiting for DAW tempo.";
  // A followed change is applied once the tempo settled this long, or this
  // long after the burst began at the latest.
  static constexpr double tempoSettleMs = 400.0;
  static constexpr double tempoBurstMs = 1500.0;
  void initialiseTargetTempoControls();
  void setTempoOptions(const TempoOptions& options, bool sourceKnown);
  void syncTempoControls(TempoOptions options, bool sourceKnown);
  void setHostTempoSync(bool on);
  void setHostTempo(double kitTempo, double sharedTempo, bool follow, SamplerAudio::ExternalTempo effective);
  void applyTempo(bool closeWindow, bool useAppliedSource);
  void applyTempoClicked();
  void followHostClicked();
  void noteFollowedTempoChange();
  // The heartbeat's tempo duty: the kit tempo until the workspace sends one,
  // and the debounced apply of a followed change.
  void tickTempo();
  // Commits a BPM still being typed in both tempo controls; false when the
  // view went away meanwhile.
  bool commitTypedTempos();
  // ---- Tempo and key (SamplerViewMusic.cpp, SamplerViewTempoPanel.cpp) ----
  class TempoPanel;
  class TempoWindow;
  static constexpr const char* tempoUnavailablePrefix = "Tempo detection unavailable: ";
  static constexpr const char* keyUnavailablePrefix = "Key detection unavailable: ";
  // The key box's items: 1 Unknown, 2..13 the major keys from C, 14..25
  // the minor keys.
  static int keyItemOf(const domain::SourceMusicAnnotations& annotations);
  static domain::SourceMusicAnnotations withKeyItem(domain::SourceMusicAnnotations annotations, int item);
  // Opens the "Tempo & key" window; false while the source is busy.
  bool showTempoOptions();
  void closeTempoWindow();
  // Takes over a newly installed source: a different one resets both
  // detections and shows its label; the same source (audio, ID and
  // identity) keeps what runs and shows only a changed label.
  void resetMusicAnalysis(const LoadedSample& sample);
  // The source went away: both detections end and the panel starts over.
  void clearMusicAnalysis();
  void restoreMusicAnnotations(const domain::SourceMusicAnnotations& annotations);
  void updateMusicControls(bool editable);
  void pollMusicResults();
  // Cancels both tempo and key requests, recording why.
  void cancelMusicRequests(const char* reason);
  void detectTempoClicked();
  void detectKeyClicked();
  void applyTempoResult(const MusicAnalyzer::Result<engine::TempoDetection>& result);
  void applyKeyResult(const MusicAnalyzer::Result<engine::KeyDetection>& result);
  // The base of halve and double: the shown BPM, else the suggestion.
  std::optional<double> scaleBase() const;
  void scaleSourceBpm(double factor);
  void sourceTempoInteractionStarted();
  void sourceTempoEdited();
  void keyEdited();
  void confirmBpmClicked();
  void unknownTempoClicked();
  void confirmKeyClicked();
  void commitMusicAnnotations(const domain::SourceMusicAnnotations& annotations);
  void showMusicAnnotations(bool tempo, bool key);
  void setTempoStatus(const juce::String& text);
  void setKeyStatus(const juce::String& text);

  // ---- Music detection readiness records (SamplerViewMusicDiagnostics.cpp) ----
  // Slot 0 tempo, 1 key.
  struct MusicDiagnostic {
    std::uint64_t requestId = 0;
    juce::var record;
  };
  static const char* jobStatusName(int state);
  void beginMusicDiagnostic(int slot);
  void noteMusicDiagnostic(int slot, const char* milestone);
  void observeMusicDiagnosticPaint(int slot);
  void retireMusicDiagnostic(int slot, const char* reason);
  void retireMusicDiagnostics(const char* reason);
  // The slot's job in the analyser, for the records.
  const BackgroundJobs::Job& musicJob(int slot) const;
  bool musicSlotPending(int slot) const;

  // ---- Stems (SamplerViewStems.cpp, SamplerViewStemPanel.cpp) ----
  class StemPanel;
  class StemWindow;
  void showStemOptions();
  void initialiseStemControls();
  // The tiles and badges copy their records of the control state.
  void syncStemControls();
  void setStemPreset(int preset, bool available);
  // Selections outside 0..4 and masks outside 0..15 are ignored.
  void soloStem(int selection);
  void setStemMask(int mask);
  void stemSelectionApplied();
  void setOperationFailure(const juce::String& text);
  // Tile 0 is the original, 1 to 4 toggle a stem in or out of the mix.
  void stemTileClicked(int tile);
  // Quality 0 Normal, 1 High.
  void stemQualityClicked(int preset);
  void applyStemSelection();
  void resetStemMixClicked();
  // Retry, Apply mix or Render stems, as the state decides.
  void renderStemsClicked();
  // The view's own Cancel while an operation runs.
  void processingCancelClicked();
  static constexpr int qualityRadioGroup = 6417;
  bool stemFailureShown() const { return operationText.isNotEmpty(); }
  void closeStemWindow(bool discard);

  // ---- State (read by the workspace's wiring and by tests) ----

  // 2-3
  ui::ErrorPopup errorPopup;
  SamplerAudio& audio;

  // 4: the source.
  std::optional<LoadedSample> source;
  std::uint64_t sourceGeneration = 0;
  std::shared_ptr<const engine::DecodedAudio> sourcePlayback;
  std::shared_ptr<const orlith::PreparedSource> orlithSource;
  juce::String orlithMessage;
  std::shared_ptr<StreamingPreview> preparedPlayback;
  std::optional<LoadingSession> loadingSession;
  std::function<void()> loadingPlayObserver;
  std::shared_ptr<StreamingPreview> loadingPlayback;
  bool loadingHandoverPending = false;
  TriggerTag loadingPlayRequest;
  PlayPosition loadingPlayPosition;
  std::vector<Peak> processingPeaks;
  bool processingPreview = false;
  bool outputSuspended = false;

  // 5: cues and pads.
  std::vector<Cue> cues;
  std::array<bool, padCount> padLoaded{}, padDestination{}, padLit{}, padPreparing{};
  std::bitset<padCount> padSelection;
  std::array<std::uint16_t, padCount> padAppearance{};
  std::array<juce::String, padCount> padNames;

  // 6: cue grid and cue edits.
  int visibleBankOffset = 0;
  int selectedPad = -1;
  int markerDragPad = -1;
  int playingCuePad = -1;
  int auditionedPad = -1;
  bool auditionedFromKey = false;
  bool kitAuditionActive = false;
  int destinationBankOffset = 0;
  std::uint64_t playheadFrame = 0;
  std::uint64_t viewStart = 0, viewEnd = 0;
  bool followPaused = false;
  // Slot of the cue pad held from the computer keyboard (-1: none).
  int heldKeySlot = -1;

  // 7: flags and texts.
  bool overwriteArmed = false;
  bool sourcePlaying = false;
  bool sourceBusy = false;
  bool sourceBlocking = false;
  bool cueDetectionRunning = false;
  bool freshDetectionWaiting = false;
  bool captureArmed = false;
  bool currentSamplesAvailable = false;
  bool operationRunning = false;
  bool stemsRendered = false;
  bool tempoApplyPending = false;
  juce::String operationText;
  int stemPreset = 0;
  // Nothing rendered yet: any preset is available and the selection current.
  bool stemPresetAvailable = true, stemSelectionCurrent = true, fileDragHighlight = false;
  std::array<int, 16> heldDetectionKeys{};
  std::vector<int> ignoredKeys;
  // What started the detected-cue audition: 0 none, 1 a MIDI trigger, 2 a
  // held trigger (its token in the slot), 3 the play button.
  int detectionAuditionKind = 0;
  int detectionAuditionSlot = 0;
  // Triggered pads forwarded by the workspace since construction.
  std::uint64_t triggeredNotifications = 0;

  // 8
  bool dropZoneHover = false;
  float dropZonePulse = 0.0f;
  int appliedStemSolo = 0, appliedStemMask = stem_selection::allStems;
  int editedStemSolo = 0, editedStemMask = stem_selection::allStems;
  double operationProgress = -1.0;
  int pitchCents = 0;
  domain::StretchEngine stretchEngine = domain::StretchEngine::Orlith;
  double sourceBpm = 120.0, targetBpm = 120.0;
  bool sourceBpmKnown = false;
  bool followHostTempo = false;
  TempoOptions appliedTempoOptions, playbackTempoOptions;
  double playbackTimeRatio = 1.0;
  bool hostTempoArrived = false;
  bool appliedSourceBpmKnown = false;
  bool hosted = false;
  bool kitTempoReceived = false;
  bool pageHidden = false;
  void tick();
  void keepTimer();
  double ownTargetBpm = 120.0;
  SamplerAudio::ExternalTempo effectiveTempo;
  double tempoChangeFirstMs = 0.0, tempoChangeLastMs = 0.0;
  std::uint64_t captureSession = 0;
  std::uint64_t playbackGeneration = 0;

  // 9: the analyzers: cue detection, and tempo and key.
  BackgroundJobs& analysisJobs;
  TransientChopAnalyzer cueAnalyzer;
  MusicAnalyzer musicAnalyzer;

  // 10
  std::optional<LoadedSample> annotatedSource;
  std::optional<double> tempoSuggestion;
  juce::String tempoStatusText, keyStatusText;
  std::array<MusicDiagnostic, 2> musicDiagnostics;

  // 11: peaks.
  ColumnPeaks visiblePeaks;
  std::vector<OverviewPeak> overviewPeaks;
  std::vector<std::uint64_t> overviewBounds;

  // 12
  WaveformRasterCache waveformCache, detectionWaveformCache;
  juce::Rectangle<int> waveformArea, bankSelectorArea, pitchDisplayArea;

  // 13: child controls.
  ui::PaintObservedLabel sourceLabel;
  juce::Label statusLabel;
  juce::Label detectionCaption;
  juce::Label sourceTempoCaption{{}, "Source BPM"}, targetTempoCaption{{}, "Target BPM"};
  juce::Label processingStatusLabel;
  juce::Label semitoneUnitLabel{{}, "Semitones"};
  ui::ParameterLabel pitchCaption, stretchCaption;
  juce::Label keyCaption{{}, "Key (optional)"}, tempoPanelIntroduction;
  ui::PaintObservedLabel tempoStatusLabel, keyStatusLabel;
  juce::ComboBox keyChoice;
  juce::TextButton detectTempoButton{"Detect tempo"}, confirmBpmButton{"Confirm BPM"}, unknownTempoButton{"Unknown"},
      halveTempoButton{juce::CharPointer_UTF8("\xc3\xb7"
                                              "2")},
      doubleTempoButton{juce::CharPointer_UTF8("\xc3\x97"
                                               "2")};
  juce::TextButton detectKeyButton{"Detect key"}, confirmKeyButton{"Confirm key"};
  ui::TempoControl sourceTempoControl, targetTempoControl;
  ui::SampleParameterControl semitoneControl, finePitchControl;
  ui::SampleParameterField semitoneField, finePitchField;
  ui::ParameterSlider stretchControl;
  juce::ToggleButton followHostToggle{"Follow DAW tempo"};
  juce::TextButton applyTempoButton{"Apply tempo"}, closeTempoButton{"Close"};
  juce::TextButton operationCancelButton{"Cancel"};
  ui::SamplerActionButton stemsActionButton{"Separate stems"}, tempoActionButton{"BPM / Key"};
  juce::TextButton renderStemsButton{"Render stems"}, stemCancelButton{"Cancel"}, resetMixButton{"Reset mix"};
  std::array<sampler_view_controls::StemTile, 5> stemTiles;
  sampler_view_controls::StemQualityBadge normalQualityBadge{sampler_view_controls::StemQualityBadge::normal},
      highQualityBadge{sampler_view_controls::StemQualityBadge::high};
  juce::Label qualityLabel{"Stem quality", "Quality"};
  juce::ProgressBar stemProgress{operationProgress};
  ui::SamplerActionButton loadActionButton{"Load sample"};
  juce::TextButton currentSamplesButton{"Current"}, recentSamplesButton{"Recent"};
  sampler_view_controls::TransportButton playButton, stopButton;
  juce::ToggleButton overwriteToggle{"Overwrite pads"};
  ui::SamplerActionButton detectActionButton{"Auto-detect cues"};
  juce::TextButton destinationAllButton{"All"}, destinationUnassignedButton{"Unassigned"},
      destinationNoneButton{"None"};
  // The detection bank buttons come with the detection panel.
  sampler_view_controls::TransportButton playCueButton, previousCueButton, nextCueButton;
  juce::TextButton excludeCueButton{"Exclude Cue"}, resetCuesButton{"Reset Cues"};
  juce::Label sensitivityLabel, gapLabel;
  juce::Slider sensitivitySlider, gapSlider;
  juce::ToggleButton attackStartToggle{"Attack start"}, adaptiveToggle{"Adaptive"};
  std::array<ui::WaveformViewButton, 4> detectionViewButtons;
  juce::Label selectedCueCaption;
  juce::TextButton clearSelectionButton{"Clear selection"};

  // 14-15
  std::shared_ptr<ui::ProcessingState> processingState;
  ui::ProcessingLight detectionProcessingLight, stemProcessingLight;
  ui::SampleLoadingIndicator loadingIndicator;
  juce::TextButton assignCuesButton{"Assign cues"}, detectionCancelButton{"Cancel"};
  juce::TextButton toPadButton{"To Pad 1"}, trimButton{"Trim"}, zoomFitButton{"Zoom fit"};
  std::array<ui::WaveformViewButton, 5> viewButtons;

  // 16: the cue grid and its rectangles, and the detection window's
  // destination row.
  std::array<juce::Rectangle<int>, domain::PadAddress::slotsPerBank> cuePadBounds;
  std::array<sampler_view_controls::CuePad, domain::PadAddress::slotsPerBank> cuePads, detectionCuePads;

  // 17: the panels shown in dialog windows, and the window showing each.
  std::unique_ptr<juce::Component> detectionPanel;
  juce::Component::SafePointer<juce::DialogWindow> detectionWindow;
  std::unique_ptr<StemPanel> stemPanel;
  juce::Component::SafePointer<juce::DialogWindow> stemWindow;
  std::unique_ptr<TempoPanel> tempoPanel;
  juce::Component::SafePointer<juce::DialogWindow> tempoWindow;

  // 18: playing and capturing.
  struct PitchGesture {
    bool active = false, changed = false, synced = false, cancelled = false;
    double semitones = 0.0, cents = 0.0;
    int pitch = 0;
  } pitchGesture;
  struct StretchGesture {
    bool active = false, changed = false, cancelled = false;
    TempoOptions shown, applied, playback;
    double ratio = 1.0;
  } stretchGesture;
  std::optional<Cue> temporaryStartCue;
  // The waveform's range selection; its gestures come with the waveform.
  struct RangeSelection {
    std::uint64_t start = 0, end = 0;
    bool valid = false;
  } rangeSelection;
  struct PaintGesture {
    bool active = false, pressToggled = false, value = false;
    std::uint16_t visited = 0;
    float lastX = 0.0f, lastY = 0.0f;
  } paintGesture;
  // The kit audition a hit started, by the engine's audition identity.
  std::uint64_t kitAuditionIdentity = 0;
  bool kitAuditionValid = false;
  std::uint64_t padVoiceBaseline = 0;
  // The generation the engine menu opened with, to drop a stale result.
  std::uint64_t engineMenuGeneration = 0;
  // Set while MIDI captures are taken: their own message replaces the one
  // of each assignment, which is then not made.
  bool assignQuietly = false;
  // Counts the messages shown, so that a drain can tell whether its own
  // message still stands.
  std::uint64_t statusCount = 0;

  // ---- State of the waveform's pointer input ----
  struct PanDrag {
    std::uint64_t startFrame = 0, length = 0;
    float startX = 0.0f;
    int pixelWidth = 1;
    bool active = false, moved = false;
  };
  std::uint64_t seekAnchorFrame = 0;
  bool seekDragging = false;
  // The marker drag's pad is `markerDragPad`; whether its end moves.
  bool draggingCueEnd = false;
  std::uint64_t markerDragOrigin = 0;
  float markerDragStartX = 0.0f, markerGrabOffset = 0.0f;
  std::uint64_t snapFrame = 0;
  bool snapActive = false;
  PanDrag panDrag;
  int contextMarkerPad = -1;

  // ---- State of the detection window that the control state reads ----
  using Detection = DetectedCueList::Detection;
  using CueEdit = DetectedCueList::CueEdit;
  std::vector<Detection> detections, detectedCues;
  std::vector<int> assignedPads;
  std::vector<std::uint64_t> assignedStarts;
  std::map<std::uint64_t, CueEdit> cueEdits;
  std::optional<std::uint64_t> selectedCueId, auditionedCueId;
  bool cueAuditionActive = false;
  CueAuditionTrigger cueAuditionTrigger;
  // Rises with every edit of the detected cues.
  std::uint64_t detectionGeneration = 0;
  bool detectedCuesValid = false, cueDetectionRequested = false, cueDetectionLimited = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> chosenCueRange;
  // The detection panel's visible range.
  std::uint64_t detectionViewStart = 0, detectionViewEnd = 0;
  ColumnPeaks detectionColumnPeaks;
  // The detection's options outlive the window and the source.
  engine::CueSelectionOptions cueDetectionOptions;
  double cueDetectionRequestTime = 0.0;
  bool cueDetectionRerun = false, detectionWindowOpen = false;
  juce::Rectangle<int> detectionPlayheadShown;
  std::array<sampler_view_controls::DetectionBankButton, domain::PadAddress::bankCount> detectionBankButtons;
  // The tempo an external clock imposes (0: none).
  double externalTempoInEffect = 0.0;

  // ---- What the control state decides for controls whose widgets come
  // with their own panels; each widget copies its record ----
  struct ControlState {
    juce::String text, title, tooltip, description;
    bool enabled = false, toggled = false, visible = true;
  };
  struct PadDisplay : ControlState {
    int padIndex = 0;
    bool hasCue = false, loaded = false, captureReady = false, overwriteCandidate = false, selected = false,
         armed = false, lit = false, inSelection = false, preparing = false, temporaryStart = false;
    std::uint16_t appearance = 0;
    juce::String statusText, nameText;
    float opacity = 1.0f;
  };
  std::array<PadDisplay, domain::PadAddress::slotsPerBank> cuePadDisplay, destinationPadDisplay;
  std::array<ControlState, domain::PadAddress::bankCount> destinationBankStates;
  // Original, vocals, drums, bass, other; then Normal and High.
  std::array<ControlState, 5> stemTileStates;
  std::array<ControlState, 2> qualityBadgeStates;
  juce::Label destinationSummaryLabel;

private:
  // clearSource, keeping the music state for setSource to settle.
  void clearSourceState(bool keepMusic);
  void addViewChildren();
  void buildPanels();
  bool blockedByModal() const;
  bool narrowLayout = false;
};

} // namespace sorvane::prototype
