#pragma once

#include "analysis/BackgroundJobs.h"
#include "app/audio/AudioDeviceSettings.h"
#include "app/ui/AboutButton.h"
#include "app/ui/AudioStatusButton.h"
#include "app/ui/BankSelector.h"
#include "app/ui/CommandButton.h"
#include "app/ui/DeviceSettingsWindow.h"
#include "app/ui/ErrorPopup.h"
#include "app/ui/KeyboardHelpWindow.h"
#include "app/ui/OperationReceipt.h"
#include "app/ui/OutputMeterComponent.h"
#include "app/ui/PadButton.h"
#include "app/ui/PadKeyBindings.h"
#include "app/ui/ProcessingLight.h"
#include "app/ui/ProcessingState.h"
#include "engine/OrlithPreparationCache.h"
#include "engine/PreparedSample.h"
#include "engine/SamplerAudio.h"
#include "kit/ControllerProfile.h"
#include "kit/ProjectState.h"
#include "kit/SampleEditSettings.h"
#include "platform/x11/KeypadState.h"
#include "workspace/DawClip.h"
#include "workspace/ImportReadiness.h"
#include "workspace/LoadingAudition.h"
#include "workspace/PreparedState.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceHistory.h"
#include "workspace/WorkspaceState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype {

enum class WorkspaceView : int { Play = 0, Edit = 1, Browse = 2, Sampler = 3, Controller = 4 };

// The central object of the application window: it owns the kit state with
// its history, the audio engine (or borrows the host's), the background
// pools and the pages, and every kit operation is one of its members. The
// members are grouped as they are built; each group's operations live in a
// file of their own (AppWorkspace*.cpp). Message thread only unless noted.
// A native chooser; the caller launches it asynchronously.
std::unique_ptr<juce::FileChooser> makeFileChooser(const juce::String& title, const juce::File& initialFile,
                                                   const juce::String& patterns);

class AppWorkspace : public juce::Component,
                     public juce::DragAndDropContainer,
                     public juce::DragAndDropTarget,
                     public juce::FileDragAndDropTarget,
                     public juce::KeyListener,
                     public juce::Timer,
                     public ui::PadKeyBindingsListener {
public:
  using Change = workspace_state::Change;
  using SharedState = workspace_state::SharedState;
  using CancelFlag = workspace_state::CancelFlag;

  static constexpr int padCount = 128;
  static constexpr int heartbeatHz = 30;
  static constexpr double padFlashMs = 110.0;
  static constexpr double litPadHighlightMs = 40.0;
  static constexpr std::uint64_t liveAudioBudgetBytes = std::uint64_t{8} << 30;
  static constexpr int backgroundDrainTimeoutMs = 5000;

  // The worker's half of one preparation, copied from the workspace when the
  // request is made so that the job never touches the workspace.
  struct PreparationWork {
    std::uint64_t liveAudioBudget = liveAudioBudgetBytes;
    std::int64_t processingThreadCap = -1;
    SharedState state;
    std::array<std::optional<engine::PreparedSample>, padCount> preparedPads;
    std::vector<std::weak_ptr<const engine::DecodedAudio>> liveAudio;
    juce::StringArray files;
    int pad = 0;
    int outputRate = 0;
    CancelFlag workspaceCancel;
    CancelFlag operationCancel;
    std::uint64_t generation = 0;
    Change change = Change::reprepare;
    std::optional<domain::SampleEditSettings> editSettings;
    std::optional<int> option;
    std::optional<std::uint64_t> auditionGenerationGuard;
    std::optional<double> tempo;
    SharedState guardBase;
    int currentPad = 0;
    std::vector<int> targets;
    std::bitset<padCount> targetSet;
    std::bitset<padCount> pads;
    std::optional<workspace_state::PadTransferOperation> transfer;
    std::optional<domain::SampleReplacementEditPolicy> replacementPolicy;
    std::optional<double> effectTempo;
    juce::String label;
    std::optional<std::uint64_t> outputGenerationGuard;
    // A copy of the workspace's cache of pitch/time preparations; the
    // compile extends it and activation takes it back.
    engine::OrlithPreparationCache pitchCache;
    // Called on the worker before anything else, with the run's cancel
    // test; empty in the program (tests hold a preparation with it).
    std::function<void(const std::function<bool()>&)> startHook;

    // Imports, applies the change, compiles; nothing when cancelled.
    // Throws nothing: a failure is the result's error text.
    std::shared_ptr<workspace_state::PreparedState> run();
    // The request's State with the draft edit applied and, for the
    // normalisation kinds, the pads normalised; writes the result text and
    // `unchanged`. Empty when cancelled; throws the failure's text.
    SharedState normalizePeaks(workspace_state::PreparedState& prepared) const;
  };

  // One target of a queued sample edit.
  struct SampleEditTarget {
    std::uint64_t pad = 0;
    std::weak_ptr<const engine::DecodedAudio> sound;
    domain::SampleEditSettings settings;
  };

  // One queued sample edit; `standalone` edits stay their own undo step.
  struct PendingSampleEdit {
    int pad = 0;
    bool standalone = true;
    std::vector<SampleEditTarget> targets;
  };

  // The two pools and two sessions of the loading auditions (route 0 the
  // loading pads, route 1 the sampler's loading source).
  struct LoadingAuditions {
    LoadingAuditions();
    ~LoadingAuditions();
    // Posts a request job on the stream pool.
    void post(std::function<void()> job);

    juce::ThreadPool streamPool;
    juce::ThreadPool waveformPool;
    std::array<std::shared_ptr<workspace_state::LoadingAuditionSession>, 2> sessions;
  };

  // ---- Host interface (empty: standalone behaviour) ----
  std::function<std::uint64_t(const state::ProjectState&, const std::array<std::optional<LoadedSample>, padCount>&)>
      publishToHost;
  std::function<bool(std::uint64_t)> isHostRecallCurrent;
  std::function<void()> onHostTick;
  std::function<float()> hostMasterLevel;
  std::function<bool()> hostWarmEnabled;
  std::function<void(bool)> setHostWarm;
  std::function<std::optional<double>()> hostTempo;
  std::function<std::uint64_t()> hostNumberProvider;
  std::function<juce::String()> hostTextProvider;
  std::function<void(float)> setHostMasterLevel;
  std::function<void(std::uint64_t, bool)> onPadLoadedChanged;
  std::function<void(const domain::ControllerProfile&)> onControllerProfileLoaded;
  std::function<bool()> canReplaceKit;
  std::function<void()> onOpenProjectRequest;

  // A null host engine makes a standalone workspace with its own engine.
  AppWorkspace(bool openAudioOutput, const juce::File& browserLibraryFile, const juce::Image& headerImage,
               SamplerAudio* hostEngine);
  ~AppWorkspace() override;

  // ---- Construction and shutdown (AppWorkspace.cpp) ----
  SamplerAudio& engineAudio() const { return *audio; }
  bool isHosted() const { return hosted; }
  bool hostedRecallCurrent() const;
  // Hosted: hands the host the project state when the kit, the host state
  // counter or the current pad changed since it was last published.
  void publishHostState();

  // ---- Status line and receipt (AppWorkspaceStatus.cpp) ----
  void setStatus(const juce::String& text, bool showError);
  void showStatus(const juce::String& text);
  void showOperationReceipt(const juce::String& message, const juce::String& detail);
  juce::String statusText() const { return statusLabel.getText(); }
  bool statusVisible() const { return statusLabel.isVisible(); }
  // The last text shown with the error flag; the error popup shows it.
  const juce::String& lastErrorText() const { return errorText; }

  // ---- Heartbeat (AppWorkspaceHeartbeat.cpp) ----
  void timerCallback() override;

  // ---- Preparation requests (AppWorkspacePreparation.cpp) ----
  bool beginPreparation(juce::StringArray files, int pad, SharedState state, Change change, juce::String label,
                        std::optional<domain::SampleEditSettings> editSettings = std::nullopt,
                        std::optional<int> option = std::nullopt,
                        std::optional<std::uint64_t> expectedAuditionGeneration = std::nullopt,
                        std::bitset<padCount> pads = {},
                        std::optional<workspace_state::PadTransferOperation> transfer = std::nullopt,
                        std::optional<domain::SampleReplacementEditPolicy> replacementPolicy = std::nullopt,
                        std::optional<double> tempo = std::nullopt);
  // ---- Activation (AppWorkspaceActivation.cpp) ----
  void activatePreparation(std::shared_ptr<workspace_state::PreparedState> prepared);
  // Where a published bounce lies, as the end of a failure text; empty
  // without one.
  static juce::String bounceLocationText(const workspace_state::PreparedState& prepared);
  // Copied into every preparation as its start hook (tests).
  std::function<void(const std::function<bool()>&)> preparationStartHook;
  // Runs after activation checked a result and before it changes anything;
  // an exception fails the activation with nothing changed (tests).
  std::function<void(const workspace_state::PreparedState&)> beforeActivationCommit;
  std::uint64_t kitChangeCount() const { return changeCounter; }
  bool isPreparationInFlight() const { return preparationInFlight; }
  bool isPreparationNonBlocking() const { return preparationNonBlocking; }
  std::uint64_t currentPreparationGeneration() const { return preparationGeneration; }
  const SharedState& state() const { return currentState; }
  int selectedPad() const { return currentPad; }
  const std::optional<std::pair<juce::String, std::uint16_t>>& pendingPadLabel(int pad) const;

  // ---- Loading auditions (AppWorkspaceLoadingAuditions.cpp) ----
  void beginSamplerLoadingAudition(const juce::File& file, std::uint64_t generation, CancelFlag cancel,
                                   std::shared_ptr<workspace_state::ImportReadiness> readiness);
  void endLoadingPadAudition(std::uint64_t generation, bool settle);
  void endLoadingAudition(std::uint64_t generation, bool keep);
  void cancelLoadingAuditions();
  // Heartbeat step that hands prepared streams to the engine; defined with
  // the loading audition publication.
  void publishLoadingAudition();
  bool loadingAuditionSettled(std::uint64_t generation, int route) const;
  const workspace_state::LoadingAuditionSession* loadingSession(int route) const;

  // ---- Sample edits and tempo (AppWorkspaceSampleEdits.cpp) ----
  std::bitset<padCount> targetPads() const;
  SharedState stateWithSampleEdit(const domain::SampleEditSettings& edit) const;
  void applySampleEdit(const domain::SampleEditSettings& edit, bool standalone);
  bool commitSampleEdit();
  void normalizePads(domain::SampleEditSettings edit);
  void changePlaybackTempo(double bpm, bool followExternalTempo);
  std::optional<double> effectTempo() const;
  void refreshTempoDisplays();
  // The audio output runs at the rate the kit was prepared for.
  bool outputCurrent() const;
  const std::deque<PendingSampleEdit>& pendingEdits() const { return pendingSampleEdits; }
  const std::optional<domain::SampleEditSettings>& stagedEdit(int pad) const;
  // The Edit view's last changed control and position unit, until the view
  // reports them itself.
  std::optional<int> lastChangedEditControl;
  bool editPositionsInFrames = false;

  // ---- Undo history (AppWorkspaceHistory.cpp) ----
  void undo();
  void redo();
  bool canCancelLoading() const;
  const workspace_state::WorkspaceHistory& undoHistory() const { return history; }
  workspace_state::WorkspaceHistory& undoHistory() { return history; }

  // ---- Sound replacement and bounce (AppWorkspaceReplacement.cpp) ----
  void replaceSound(const juce::File& file, int pad, std::uint8_t policy,
                    const std::optional<domain::SampleEditSettings>& settings,
                    const std::optional<std::uint64_t>& expectedAuditionGeneration);
  void bounceSound(const juce::File& destination, int pad, const std::optional<domain::SampleEditSettings>& settings);

  // ---- Replacement and bounce choosers (AppWorkspaceChoosers.cpp) ----
  // What a chooser keeps from the moment it opened.
  struct ChooserCapture {
    SharedState state;
    int pad = 0;
    domain::SampleEditSettings settings;
    int answer = 0; // replacement: 1 keep edits, 2 reset edits
  };
  // The keep-or-reset menu of a replacement: 1 keep edits, 2 reset edits.
  static juce::PopupMenu replaceSoundMenu(int firstPad, int count);
  void chooseReplacement(domain::SampleEditSettings settings);
  void chooseBounce(domain::SampleEditSettings settings);
  // The chooser's and the keep-or-reset menu's answers.
  void replacementAnswered(int answer, ChooserCapture capture);
  void replacementChosen(const juce::File& file, const ChooserCapture& capture);
  void bounceChosen(const juce::File& file, const ChooserCapture& capture);
  // The title of the last chooser opened.
  juce::String lastChooserTitle;

  // ---- Loading sounds onto pads (AppWorkspaceSoundLoading.cpp) ----
  // What the workspace looked like when a sound choice began.
  struct ImportContext {
    SharedState state;
    int pad = 0;
    // The engine's audition generation: it moves whenever the output starts
    // or stops.
    std::uint64_t outputGeneration = 0;
  };
  void chooseFiles();
  void loadSoundsOntoPads(const juce::StringArray& files, int startPad);
  void chooseImportEdits(const juce::StringArray& files, int firstPad, const ImportContext& context,
                         const std::bitset<padCount>& targets, juce::Rectangle<int> anchor, bool fromBrowser);
  // The file chooser's answer.
  void loadChosenFiles(const ImportContext& context, const std::bitset<padCount>& targets,
                       const juce::StringArray& files);
  // `choice`: 1 keep edits, 2 reset edits, anything else dismissed.
  void commitSoundLoad(const ImportContext& context, const juce::StringArray& files, int firstPad,
                       const std::bitset<padCount>& targets, int choice, bool fromBrowser);
  bool isImportContextCurrent(const ImportContext& context) const;
  bool padHasCustomEdit(int pad, const std::optional<domain::SampleEditSettings>& settings) const;
  void showTrackedMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                       std::function<void(int)> callback);
  void endSoundChoice(const ImportContext& context);
  ImportContext captureImportContext() const;
  // A chooser or the keep-or-reset menu is open.
  bool isSoundChoiceOpen() const { return interactionOpen; }

  // ---- Header, settings, help and the header menus (AppWorkspaceHeader.cpp) ----
  // The project commands the project menu mirrors; each is run by clicking
  // its button, and a missing button leaves its item disabled.
  struct ProjectCommands {
    juce::Button* newProject = nullptr;
    juce::Button* open = nullptr;
    juce::Button* save = nullptr;
    juce::Button* collect = nullptr;
    juce::Button* locate = nullptr;
    juce::Button* exportEditedWav = nullptr;
    std::function<void(bool save)> chooseProject;
    std::function<void()> refreshProjectTitle;
    std::function<void()> refreshEditedWavExportButton;
  };
  // What a header menu or dialog keeps from the moment it opened.
  struct OpenCapture {
    SharedState state;
    std::uint64_t generation = 0;
    int pad = 0;
    juce::Component::SafePointer<juce::Component> focus;
    std::uint64_t outputGeneration = 0;
    juce::Array<int> bufferSizes;
  };
  ProjectCommands projectCommands;
  // Set from a failed preparation; the audio settings and the buffer menu
  // reset it before they refresh the header readout.
  int audioStatusMarker = 0;

  // No kit operation in flight, no dialog or menu open and no queued edit.
  bool isIdle() const;
  void showDeviceSettings(bool audio);
  void showKeyboardHelp();
  void showProjectMenu();
  void showAudioBufferMenu();
  void refreshHostAudioStatus();
  // The menus' answers, posted when they close.
  void projectMenuChosen(int result, const OpenCapture& capture);
  void audioBufferMenuChosen(int result, const OpenCapture& capture);
  workspace_detail::DeviceSettingsWindow* settingsWindow() const { return deviceSettingsWindow.get(); }
  ui::KeyboardHelpWindow* keyboardHelpWindow() const { return keyboardHelp.get(); }
  ui::AudioDeviceSettings* audioSettingsPanel() const { return audioSettings.get(); }
  ui::AboutButton& aboutButton() { return about; }
  ui::AudioStatusButton& audioStatusButton() { return audioStatus; }
  ui::CommandButton& settingsButton() { return settings; }
  ui::CommandButton& keyboardHelpButton() { return help; }
  juce::TextButton& projectButton() { return project; }
  ui::ErrorPopup& statusErrorPopup() { return errorPopup; }
  ui::OperationReceipt& receipt() { return operationReceipt; }

  // ---- Pads and selection, until their own Parts arrive ----
  void setCurrentPad(int pad) { currentPad = juce::jlimit(0, padCount - 1, pad); }
  void setPadSelection(const std::bitset<padCount>& pads, bool mode) {
    padSelection = pads;
    selectionMode = mode;
  }

  // ---- Controls and layout (AppWorkspaceControls.cpp, AppWorkspaceLayout.cpp) ----
  static constexpr int narrowWidth = 1060;
  void paint(juce::Graphics&) override;
  void resized() override;
  int visibleBank() const { return currentPad / 16; }
  int page() const { return currentView; }
  // Switches the page and lays it out again.
  void showView(int view);
  ui::PadButton& padButton(int slot) { return *padButtons[static_cast<std::size_t>(slot)]; }
  ui::BankSelector& banks() { return bankSelector; }
  juce::TextButton& selectAll() { return selectAllButton; }
  juce::TextButton& clearPad() { return clearPadButton; }
  juce::TextButton& selectedPadActions() { return selectedPadActionsButton; }
  juce::TextButton& padFocus() { return padFocusButton; }
  juce::TextButton& mixer() { return mixerButton; }
  ui::SamplerActionButton& loadSample() { return loadSampleButton; }
  ui::CommandButton& padActions() { return padActionsButton; }
  ui::HistoryButton& undoControl() { return undoButton; }
  ui::HistoryButton& redoControl() { return redoButton; }
  juce::Slider& master() { return masterSlider; }
  ui::WarmClipperSwitch& warm() { return warmSwitch; }
  ui::CommandButton& stopAll() { return stopAllButton; }
  juce::TextButton& viewButton(int view) { return *viewButtons[static_cast<std::size_t>(view)]; }
  // The pad grid's area (the sampler's bounds on its page), and the pages'.
  juce::Rectangle<int> padArea() const { return padGridArea; }
  juce::Rectangle<int> editArea() const { return editViewArea; }
  juce::Rectangle<int> padPlaybackArea() const { return padPlaybackEditorArea; }
  juce::Rectangle<int> contentArea() const { return contentBounds; }
  juce::Rectangle<int> completionNoticeArea() const { return completionNoticeBounds; }

  // ---- Bindings and pad commands (AppWorkspaceBindings.cpp) ----
  void pressPad(int pad, TriggerOwner owner);
  bool isPadPreparing(int pad) const;
  void selectBank(int bank);
  void selectPadWhenIdle(int pad);
  void playEditComparison(bool original, double position);
  void stopEditComparison();
  void resetMidiState();
  void useControllerProfile(const domain::ControllerProfile& profile);
  const std::optional<state::ControllerProfileBinding>& controllerBinding() const { return projectControllerBinding; }
  const std::shared_ptr<const domain::ControllerProfile>& controllerProfile() const { return projectControllerProfile; }
  std::uint64_t controllerProfileChanges() const { return profileChangeCounter; }
  std::uint64_t projectChanges() const { return changeCounter; }

  // ---- Pad grid and control refresh (AppWorkspaceRefresh.cpp) ----
  void refreshPadButtons(bool keepEditor);
  void refreshControls(bool keepEditor);
  static void describeBankPads(ui::BankSelector& selector, const std::array<juce::uint16, 8>& masks);

  // ---- Pad triggering from mouse and keyboard (AppWorkspaceTriggers.cpp) ----
  std::uint32_t issueGuiToken();
  std::uint32_t pressPadFromButton(int pad);
  std::uint32_t pressPadFromGui(int pad);
  void releaseGuiTrigger(std::uint32_t& slot);
  void releaseHeldPads();
  bool triggerPadApplyingEdit(int pad, bool alreadyPlayed);
  bool handleKeyPress(const juce::KeyPress& key, juce::Component* originating);
  void updateHeldKeys();
  bool keyPressed(const juce::KeyPress& key) override;
  bool keyPressed(const juce::KeyPress& key, juce::Component* originating) override;
  bool keyStateChanged(bool isKeyDown) override;
  bool keyStateChanged(bool isKeyDown, juce::Component* originating) override;
  void visibilityChanged() override;
  void enablementChanged() override;
  void focusLost(FocusChangeType cause) override;
  void focusOfChildComponentChanged(FocusChangeType cause) override;
  void padKeyBindingsChanged() override;
  std::uint32_t nextGuiToken() const { return nextGuiOwnerToken; }
  void setNextGuiToken(std::uint32_t token) { nextGuiOwnerToken = token; }
  std::uint32_t buttonToken(int slot) const { return buttonTokens[static_cast<std::size_t>(slot)]; }
  std::uint32_t keyToken(int slot) const { return keyTokens[static_cast<std::size_t>(slot)]; }
  int heldKey(int slot) const { return heldKeys[static_cast<std::size_t>(slot)]; }
  const std::vector<int>& swallowed() const { return swallowedKeys; }
  // Whether a pad-key code is held; the physical key state unless replaced.
  std::function<bool(int keyCode)> keyIsDown;
  // Whether the window has the keyboard focus; the peer's unless replaced.
  std::function<bool()> windowHasFocus;

  // ---- Pad selection (AppWorkspaceSelection.cpp) ----
  void setSelectionMode(bool on, bool explicitly);
  void selectPad(int pad, bool toggle);
  void selectPadsInDrag(juce::Point<int> point);
  void extendPadSelection(int pad, bool selected);
  void refreshPadSelectionControls();
  void selectAllClicked();
  bool isSelectionMode() const { return selectionMode; }
  bool isSelectionLatched() const { return selectionModeExplicit; }
  const std::bitset<padCount>& selection() const { return padSelection; }
  // Whether the workspace's busy, confirmation or pad-choice flags are set.
  bool kitBusy() const;

  // ---- Drops onto the workspace (AppWorkspaceDrops.cpp) ----
  static bool isAudioFileName(const juce::File& file);
  static std::optional<workspace_state::DawClip> parseDawClip(const juce::String& text);
  // The paths of a sample browser drag description, or none when any is bad.
  static juce::StringArray browserDragFiles(const juce::var& description);
  juce::StringArray describeBrowserDrag(const juce::DragAndDropTarget::SourceDetails& details) const;
  int padAtPoint(juce::Point<int> point) const;
  void highlightDropPad(int slot);
  int highlightedDropPad() const;
  bool isInterestedInFileDrag(const juce::StringArray& files) override;
  void fileDragEnter(const juce::StringArray& files, int x, int y) override;
  void fileDragMove(const juce::StringArray& files, int x, int y) override;
  void fileDragExit(const juce::StringArray& files) override;
  void filesDropped(const juce::StringArray& files, int x, int y) override;
  bool isInterestedInDragSource(const SourceDetails& details) override;
  void itemDragEnter(const SourceDetails& details) override;
  void itemDragMove(const SourceDetails& details) override;
  void itemDragExit(const SourceDetails& details) override;
  void itemDropped(const SourceDetails& details) override;
  void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) override;

private:
  struct PendingPadLoad {
    std::uint64_t generation = 0;
    juce::String label;
    CancelFlag cancel;
    SharedState state;
    int pad = 0;
  };

  struct HostPublication {
    std::uint64_t recallId = 0;
    SharedState lastPublished;
    std::uint64_t hostStateCounter = 0;
    int padPublished = -1;
  };

  struct DeferredPadTrigger {
    std::uint64_t generation = 0;
    int pad = 0;
  };

  // Heartbeat steps: select a pad hit on another bank; flash hit pads and
  // show recent hits on the bank buttons.
  void followLastTriggeredPad();
  void showPadActivity();
  static void runPreparationJob(juce::Component::SafePointer<AppWorkspace> workspace, PreparationWork work);
  void activatePreparationLater(std::shared_ptr<workspace_state::PreparedState> prepared);
  // Activation's install and commit, and the end steps of every outcome.
  void applyPrepared(workspace_state::PreparedState& prepared);
  void finishActivation(const workspace_state::PreparedState& prepared, bool succeeded);
  // The engine values every request checks.
  int engineOutputRate() const;
  bool engineOutputReady() const;
  std::uint64_t engineAuditionGeneration() const;
  std::uint64_t engineOutputGeneration() const;
  void startLoadingPadAudition(const juce::StringArray& files, const std::vector<int>& targets,
                               std::uint64_t generation);
  void requestLoadingAudition(const std::shared_ptr<workspace_state::LoadingAuditionSession>& session, int pad,
                              std::optional<std::uint64_t> startFrame, float level = 1.0f,
                              std::optional<SamplerAudio::PreviewStartGuard> guard = std::nullopt,
                              std::optional<std::uint64_t> auditionGeneration = std::nullopt);
  // One route's step of the loading audition publication.
  void publishLoadingRoute(int route);
  LoadingAuditions& loadingAuditionHolder();
  void finishLiveEditPreview();
  void refreshAudioStatus(bool force);
  std::unique_lock<std::recursive_mutex> lockEngineState() const;

  // 3-6: receipt, flashes and tempo.
  ui::OperationReceipt operationReceipt;
  std::array<double, padCount> padFlashUntil{};
  double activatedPlaybackTempo = 120.0;
  std::optional<domain::KitPlaybackTempo> pendingTempoChange;

  // 7-12: the engine and the analysis pool.
  std::unique_ptr<SamplerAudio> ownedAudio;
  SamplerAudio* audio = nullptr;
  bool hosted = false;
  HostPublication hostPublication;
  juce::Label hostAudioLabel;
  BackgroundJobs backgroundJobs;

  // 16-30: the state, its history and the workspace's pools.
  SharedState currentState;
  std::array<std::optional<engine::PreparedSample>, padCount> preparedPads;
  juce::ThreadPool waveformPreviewPool{1};
  engine::OrlithPreparationCache orlithPreparationCache;
  // Every buffer that has been live; tails may still play them.
  std::vector<std::weak_ptr<const engine::DecodedAudio>> retainedWorkspaceAudio;
  std::uint64_t liveAudioBudget = liveAudioBudgetBytes;
  std::int64_t processingThreadCap = -1;
  workspace_state::WorkspaceHistory history;
  juce::ThreadPool workspacePool{1};
  std::unique_ptr<LoadingAuditions> loadingAuditionPools;
  juce::ThreadPool stemStoragePool{1};
  juce::ThreadPool recentMenuPool{1};
  CancelFlag workspaceCancelFlag = std::make_shared<std::atomic<bool>>(false);

  bool chooserMayOpen() const;

  // 31-54: loads in flight, interactions and pads.
  std::optional<PendingPadLoad> pendingPadLoad;
  std::unique_ptr<juce::FileChooser> activeFileChooser;
  juce::Component::SafePointer<juce::Component> openMenu;
  bool interactionOpen = false;
  std::array<std::optional<std::pair<juce::String, std::uint16_t>>, padCount> pendingPadLabels;
  std::uint64_t pendingPadLabelsGeneration = 0;
  bool selectionMode = false;
  bool selectionModeExplicit = false;
  std::optional<std::uint64_t> editResumeGeneration;
  std::optional<DeferredPadTrigger> deferredPadTrigger;
  std::bitset<padCount> padSelection;
  std::uint32_t nextGuiOwnerToken = 1;

  // 61-65: the status line and the processing light.
  juce::Label statusLabel;
  juce::String errorText;
  std::shared_ptr<ui::ProcessingState> processingState = std::make_shared<ui::ProcessingState>();
  ui::ProcessingLight processingLight{processingState};

  // 85-99: pages, preparation flags and sample edits.
  int currentView = static_cast<int>(WorkspaceView::Edit);
  juce::String activationNotice;
  int preparedOutputRate = 0;
  std::uint64_t preparationGeneration = 0;
  int currentPad = 0;
  bool preparationInFlight = false;
  bool preparationNonBlocking = false;
  bool preparationAuditionGuarded = false;
  std::array<std::optional<domain::SampleEditSettings>, padCount> stagedSampleEdits;
  std::deque<PendingSampleEdit> pendingSampleEdits;

  // Controls, pads and input; built by the initialisation steps.
  void initialisePadControls();
  void initialiseNavigationControls();
  void initialiseWorkspaceBindings();
  void initialiseMasterControls();
  void stopAllClicked();
  void mixSoloClicked(int slot, bool solo);
  void clearDropHighlights();
  bool blocked() const;
  juce::Component* focusedComponentInside() const;
  platform::KeypadState& keypadState();

  std::array<std::unique_ptr<ui::PadButton>, 16> padButtons;
  std::array<std::uint32_t, 16> buttonTokens{};
  std::array<std::uint32_t, 16> keyTokens{};
  std::array<int, 16> heldKeys{};
  std::vector<int> swallowedKeys;
  std::uint32_t editComparisonToken = 0;
  std::unique_ptr<platform::KeypadState> keypad;
  bool selectedPadsOpen = false;
  bool padDragActive = false;
  std::bitset<padCount> strokeVisited;
  bool strokeValue = true;
  juce::Point<int> strokePoint;
  int editViewPad = -1;
  std::optional<state::ControllerProfileBinding> projectControllerBinding;
  std::shared_ptr<const domain::ControllerProfile> projectControllerProfile;
  std::uint64_t profileChangeCounter = 0;
  std::uint64_t lastTriggerCountSeen = 0;
  juce::Rectangle<int> padGridArea, editViewArea, padPlaybackEditorArea, contentBounds, completionNoticeBounds;

  juce::TextButton selectAllButton{"Select All"}, selectedPadActionsButton{"Selected pad actions"},
      clearPadButton{"Clear pad"}, padFocusButton{"Pad Focus"};
  juce::Label productNameLabel, versionLabel;
  ui::ProjectNameButton recentProjectsButton;
  juce::Label kitLabel;
  juce::ComboBox kitChooser;
  ui::CommandButton padActionsButton{4, "Pad actions"};
  juce::Label masterLabel;
  OutputMeterComponent outputMeter{[this] {
    const auto peaks = audio->takeOutputPeaks();
    return std::pair<float, float>(peaks.left, peaks.right);
  }};
  ui::SamplerActionButton loadSampleButton{"Load sample..."};
  ui::CommandButton stopAllButton{0, "Stop all sounds", "Stop all"};
  juce::TextButton mixerButton{"Mixer..."};
  ui::HistoryButton undoButton{0}, redoButton{1};
  std::array<std::unique_ptr<juce::TextButton>, 5> viewButtons;
  juce::TextButton exportWavsButton{"Export WAVs..."};
  ui::BankSelector bankSelector;
  juce::Slider masterSlider;
  ui::WarmClipperSwitch warmSwitch;

  // 101-105: live preview pools.
  juce::ThreadPool liveElasticPool{1};
  juce::ThreadPool liveSampleStatePool{1};
  juce::ThreadPool equalizerPreviewPool{1};

  // 109: project counters.
  std::uint64_t changeCounter = 0;
  std::uint64_t savedChangeCounter = 0;
  std::uint64_t hostStateCounter = 0;
  bool confirmationOpen = false;
  // The output rate whose automatic re-preparation failed last.
  int failedRepreparationRate = 0;
  juce::String lastHostText;

  // Header, settings and help. The panel outlives every settings window.
  void initialiseHeaderControls(const juce::Image& headerImage);
  OpenCapture captureOpening() const;
  bool sameAsOpening(const OpenCapture& capture) const;
  void restoreFocusAfterDialog(const OpenCapture& capture, bool dialogHadFocus);
  void settingsDismissed(const OpenCapture& capture, bool dialogHadFocus);
  ui::AboutButton about;
  juce::TextButton project{"Project"};
  ui::CommandButton help{1, "Keyboard help"};
  ui::CommandButton settings{2, "Settings"};
  ui::AudioStatusButton audioStatus;
  ui::ErrorPopup errorPopup;
  std::unique_ptr<ui::AudioDeviceSettings> audioSettings;
  std::unique_ptr<workspace_detail::DeviceSettingsWindow> deviceSettingsWindow;
  std::unique_ptr<ui::KeyboardHelpWindow> keyboardHelp;
  bool headerMenuOpen = false;
  // The output generation the header readout shows.
  std::uint64_t shownOutputGeneration = 0;
};

} // namespace sorvane::prototype
