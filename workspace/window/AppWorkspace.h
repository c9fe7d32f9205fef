#pragma once

#include "app/ui/CommandButton.h"
#include "app/ui/ErrorPopup.h"
#include "app/ui/OperationReceipt.h"
#include "app/ui/OutputMeterComponent.h"
#include "app/ui/PadKeyBindings.h"
#include "app/ui/ProcessingLight.h"
#include "app/ui/ProcessingState.h"
#include "app/ui/RedrawPacedTimer.h"
#include "controller/BoundaryControl.h"
#include "engine/SamplerAudio.h"
#include "kit/ControllerProfile.h"
#include "kit/ProjectState.h"
#include "workspace/WorkspaceChange.h"
#include "workspace/WorkspaceState.h"
#include "workspace/session/ProjectChooserQuestions.h"
#include "workspace/session/ProjectCommands.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/session/Session.h"
#include "workspace/session/SoundLoadPart.h"
#include "workspace/session/WavExportFlow.h"

#include "workspace/page/WorkspaceFrame.h"
#include "workspace/view/MixerWindowOwner.h"
#include "workspace/view/PadActions.h"
#include "workspace/view/PadDragGesture.h"
#include "workspace/view/PadGrid.h"
#include "workspace/view/PadMenu.h"
#include "workspace/view/PadPlaybackEditing.h"
#include "workspace/view/PadTriggers.h"
#include "workspace/view/SelectedPadsMenu.h"
#include "workspace/view/WorkspaceHeader.h"
#include "workspace/window/WorkspacePages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane::prototype {

// The central component of the application window: it owns the workspace
// session (the kit state, its history, the engine and the pools) and shows
// it: the header, the pad grid, the pages, the keys, the drops and the
// heartbeat. The members are grouped as they are built; each group's
// operations live in a file of their own (AppWorkspace*.cpp). Message
// thread only.
// A native chooser for `parent`; where the system has none, JUCE's own
// dialog opens. The caller launches it asynchronously.
std::unique_ptr<juce::FileChooser> makeFileChooser(juce::Component* parent, const juce::String& title,
                                                   const juce::File& initialFile, const juce::String& patterns);

class AppWorkspace : public juce::Component,
                     public juce::DragAndDropContainer,
                     public juce::DragAndDropTarget,
                     public juce::FileDragAndDropTarget,
                     public juce::TextDragAndDropTarget,
                     public juce::KeyListener,
                     public juce::Timer,
                     public ui::PadKeyBindingsListener,
                     private workspace::Session::Listener,
                     private workspace::ProjectDocument::Listener,
                     private workspace::WavExportFlow::Listener,
                     private WorkspaceHeader::Host,
                     private PadPlaybackEditing::Listener {
public:
  using Change = workspace_state::Change;
  using SharedState = workspace_state::SharedState;
  using CancelFlag = workspace_state::CancelFlag;

  static constexpr int padCount = workspace::Session::padCount;
  static constexpr int padsPerBank = workspace::Session::padsPerBank;
  static constexpr int heartbeatHz = 30;
  static constexpr double padFlashMs = PadTriggers::flashMs;
  static constexpr double litPadHighlightMs = 40.0;

  // ---- Host interface (empty: standalone behaviour) ----
  std::function<void()> onHostTick;
  std::function<float()> hostMasterLevel;
  std::function<bool()> hostWarmEnabled;
  std::function<void(bool)> setHostWarm;
  std::function<juce::String()> hostTextProvider;
  std::function<void(float)> setHostMasterLevel;
  std::function<void(std::uint64_t, bool)> onPadLoadedChanged;

  // A null host engine makes a standalone workspace with its own engine.
  // The pages are built from `registry`; a view without one shows nothing
  // of its own.
  AppWorkspace(bool openAudioOutput, const juce::File& browserLibraryFile, const juce::Image& headerImage,
               SamplerAudio* hostEngine, const std::vector<PageRegistration>& registry);
  ~AppWorkspace() override;

  // ---- Construction and shutdown (AppWorkspace.cpp) ----
  workspace::Session& session() { return kitSession; }
  const workspace::Session& session() const { return kitSession; }
  SamplerAudio& engineAudio() const { return kitSession.engineAudio(); }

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
  // The heartbeat beats on the window's redraw ticks while the workspace
  // shows in one.
  const ui::RedrawPacedTimer& heartbeatPace() const { return heartbeat; }
  void parentHierarchyChanged() override;
  // JUCE's own chooser box, shown inside the workspace, takes its style.
  void childrenChanged() override;
  // Styles JUCE's own box of the chooser just launched, inside the workspace
  // or as a window of its own; `save` adds the overwrite question.
  void styleFileChoosers(bool save);

  // ---- Replacement and bounce choosers (AppWorkspaceChoosers.cpp) ----
  // What a chooser keeps from the moment it opened.
  using ChooserCapture = workspace::SoundLoadPart::PadSoundChoice;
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

  // ---- Loading sounds onto pads (AppWorkspaceSoundLoading.cpp; where they go is the session's) ----
  using ImportContext = workspace::SoundLoadPart::Context;
  using LoadPlan = workspace::SoundLoadPart::Plan;
  void chooseFiles();
  void loadSoundsOntoPads(const juce::StringArray& files, int startPad);
  // Browser files onto pads: one through the keep/reset-edits choice, 2 to
  // 128 onto consecutive pads from `pad` (-1: the current pad).
  void loadBrowserFile(const juce::File& file, int pad, juce::Rectangle<int> anchor);
  void loadBrowserFiles(const juce::StringArray& files, int pad);
  void chooseImportEdits(const juce::StringArray& files, const LoadPlan& plan, const ImportContext& context,
                         juce::Rectangle<int> anchor, bool fromBrowser);
  // The file chooser's answer.
  void loadChosenFiles(const ImportContext& context, const std::bitset<padCount>& targets,
                       const juce::StringArray& files);
  // `choice`: 1 keep edits, 2 reset edits, anything else dismissed.
  void commitSoundLoad(const ImportContext& context, const juce::StringArray& files, const LoadPlan& plan, int choice,
                       bool fromBrowser);
  void showTrackedMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                       std::function<void(int)> callback);
  void endSoundChoice(const ImportContext& context);
  // A chooser or the keep-or-reset menu is open.
  bool isSoundChoiceOpen() const { return interactionOpen; }

  // ---- The header bar (workspace/view's WorkspaceHeader; its wiring in AppWorkspaceHeader.cpp) ----
  using OpenCapture = WorkspaceHeaderModel::Capture;
  WorkspaceHeader& headerBar() { return header; }
  // The project commands the buttons, the project menu and the keys run.
  workspace::ProjectCommands projectCommands;
  // No kit operation in flight, no dialog or menu open and no queued edit.
  bool isIdle() const { return header.isIdle(); }
  void showDeviceSettings(bool audio) { header.showDeviceSettings(audio); }
  void showKeyboardHelp() { header.showKeyboardHelp(); }
  void showProjectMenu() { header.showProjectMenu(); }
  void showAudioBufferMenu() { header.showAudioBufferMenu(); }
  void refreshHostAudioStatus() { header.refreshReadout(); }
  void projectMenuChosen(int result, const OpenCapture& capture) { header.projectMenuChosen(result, capture); }
  void audioBufferMenuChosen(int result, const OpenCapture& capture) { header.audioBufferMenuChosen(result, capture); }
  workspace_detail::DeviceSettingsWindow* settingsWindow() const { return header.settingsWindow(); }
  ui::KeyboardHelpWindow* keyboardHelpWindow() const { return header.keyboardHelpWindow(); }
  ui::AudioDeviceSettings* audioSettingsPanel() const { return header.audioSettingsPanel(); }
  ui::AboutButton& aboutButton() { return header.aboutButton(); }
  ui::AudioStatusButton& audioStatusButton() { return header.audioStatusButton(); }
  ui::CommandButton& settingsButton() { return header.settingsButton(); }
  ui::CommandButton& keyboardHelpButton() { return header.keyboardHelpButton(); }
  juce::TextButton& projectButton() { return header.projectButton(); }
  ui::ErrorPopup& statusErrorPopup() { return errorPopup; }
  ui::OperationReceipt& receipt() { return operationReceipt; }

  bool hasUnsavedChanges() const;
  // Runs the action at once, or after the unsaved-changes question.
  void confirmReplacement(std::function<void()> action);
  // Calls `close` only when the project may be closed.
  void requestClose(std::function<void()> close);
  bool canCloseProject();
  // False while the controller page is learning; empty means idle.
  std::function<bool()> controllerIdle;

  // ---- Saving and new projects (AppWorkspaceProject.cpp) ----
  // Save Project: in place, or through Save As while untitled.
  void saveProjectClicked();
  void saveProjectFile(const juce::File& target);
  // The Save As chooser (save) or the Open chooser.
  void chooseProject(bool save);
  void finishChooseProject(const juce::File& file, bool save);
  void newProject();
  void startNewProject(bool restoreFocus);
  // The title button's text, tooltip and the project buttons' enablement.
  void refreshProjectTitle();
  workspace::ProjectCommandContext projectCommandContext() const;
  void defineProjectCommands();
  // Opens the chooser the question names; `answer` takes it once it returns.
  // `opened` runs once the chooser exists, before it shows.
  void launchProjectChooser(const workspace::ProjectChooserQuestion& question,
                            std::function<void(const juce::FileChooser&)> answer,
                            const std::function<void()>& opened = {});
  // False, with its status, while Edit holds a numeric entry not yet applied.
  bool requireAppliedEditEntry();
  bool projectOperationRunning() const { return kitSession.document().isBusy(); }
  juce::Button& newProjectCommand() { return newProjectButton; }
  juce::Button& saveProjectCommand() { return saveProjectButton; }
  juce::Button& projectTitleButton() { return header.projectTitleButton(); }

  // ---- Opening and relinking projects (AppWorkspaceProjectOpen.cpp) ----
  using ProjectOpen = workspace::ProjectOpen;
  void openProjectFile(const juce::File& file);
  // Opens again with files the user chose for the missing sounds.
  void relinkProjectFile(const juce::File& file, std::vector<juce::File> files);
  // "Locate sounds...": the chooser for the missing files.
  void chooseRelinkSamples();
  void finishChooseRelinkSamples(const juce::Array<juce::File>& files);
  juce::Button& openProjectCommand() { return openProjectButton; }
  juce::Button& locateSoundsCommand() { return locateSoundsButton; }
  // The project whose last open failed once its file was read.
  const juce::File& relinkProject() const { return kitSession.document().relinkTarget(); }

  // ---- Collecting a project and its samples (AppWorkspaceProjectCollect.cpp) ----
  // What the Collect chooser keeps from the moment it opened.
  struct CollectChoice {
    const juce::FileChooser* chooser = nullptr;
    SharedState state;
    std::uint64_t changes = 0;
    CancelFlag shutdown;
  };
  void chooseCollection();
  void finishChooseCollection(const juce::FileChooser* answering, const juce::File& folder);
  void collectProjectFile(const juce::File& folder);
  juce::Button& collectProjectCommand() { return collectProjectButton; }
  const juce::FileChooser* currentFileChooser() const { return activeFileChooser.get(); }

  // ---- The plug-in's own operations (AppWorkspaceHostAdoption.cpp) ----
  // The processor's project becomes current, unsaved changes none, not
  // published back; throws std::runtime_error, changing nothing, when its
  // controller mapping cannot be decoded.
  void adoptHostedProject(const state::ProjectState& project,
                          const std::array<std::optional<LoadedSample>, padCount>& samples, const juce::String& note,
                          std::uint64_t revision);
  // The master slider's double-click level (1.0 = 100 %) and its tooltip.
  void setMasterResetLevel(float level);
  // False when the store refused the path or it is already first.
  bool addRecentProject(const juce::File& file);

  // ---- Factory kits (AppWorkspaceFactoryKits.cpp; the install is the session's) ----
  // Replaces the project with a factory kit after the unsaved-changes
  // question; nothing for an index of 6 or more.
  void loadFactoryKit(std::uint64_t index);
  void installFactoryKit(std::size_t index, bool hadFocus);
  // The KIT label and chooser (AppWorkspaceKitChooser.cpp): "Empty" (7)
  // first, then the factory kits 1..6.
  void initialiseFactoryControls();
  void kitChosen();
  // Clears the choice and shows the project's name, " *" when unsaved.
  void refreshKitChooser();
  juce::ComboBox& kitMenu() { return kitChooser; }

  // ---- Controls and layout (AppWorkspaceControls.cpp, AppWorkspaceLayout.cpp) ----
  static constexpr int narrowWidth = 1060;
  void paint(juce::Graphics&) override;
  void resized() override;
  int visibleBank() const { return kitSession.selectedPad() / padsPerBank; }
  int page() const { return pages.activeView(); }
  // The pages, one for each view; the window asks the shown one.
  WorkspacePages& workspacePages() { return pages; }
  // Switches the page and lays it out again.
  void showView(int view);
  PadGrid& pads() { return padGrid; }
  ui::PadButton& padButton(int slot) { return padGrid.button(slot); }
  ui::BankSelector& banks() { return padGrid.banks(); }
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
  void pressPad(int pad, TriggerOwner owner) { triggers.press(pad, owner); }
  void selectBank(int bank);
  void selectPadWhenIdle(int pad);
  void playEditComparison(bool original, double position);
  void stopEditComparison();

  // ---- Pad grid and control refresh (AppWorkspaceRefresh.cpp) ----
  void refreshPadButtons(bool keepEditor);
  void refreshControls(bool keepEditor);
  // The window's own part of it, without the pages.
  void refreshWindowControls();

  // ---- Pad triggering from mouse and keyboard (AppWorkspaceTriggers.cpp) ----
  // What the keys and the held pads do is the pad triggers'; the window
  // hands them its keys, focus and mouse state.
  PadTriggers& padTriggers() { return triggers; }
  void releaseHeldPads() { triggers.releaseHeld(); }
  bool handleKeyPress(const juce::KeyPress& key, juce::Component* originating);
  void updateHeldKeys(bool fromKeyEvent = false);
  bool keyPressed(const juce::KeyPress& key) override;
  bool keyPressed(const juce::KeyPress& key, juce::Component* originating) override;
  bool keyStateChanged(bool isKeyDown) override;
  bool keyStateChanged(bool isKeyDown, juce::Component* originating) override;
  void visibilityChanged() override;
  void enablementChanged() override;
  void focusLost(FocusChangeType cause) override;
  void focusOfChildComponentChanged(FocusChangeType cause) override;
  void padKeyBindingsChanged() override;
  // Whether the window has the keyboard focus; the peer's unless replaced.
  std::function<bool()> windowHasFocus;

  // ---- Pad selection (AppWorkspaceSelection.cpp) ----
  void setSelectionMode(bool on, bool explicitly);
  void selectPad(int pad, bool toggle);
  // `point` is in the pad grid's coordinates.
  void selectPadsInDrag(juce::Point<int> point);
  void extendPadSelection(int pad, bool selected);
  void refreshPadSelectionControls();
  void selectAllClicked();
  // Whether the workspace's busy, confirmation or pad-choice flags are set.
  bool kitBusy() const;

  // ---- The Mixer window (its owner's; the window's side in AppWorkspaceMixer.cpp) ----
  // Opens the Mixer, or brings the open one to the front.
  void chooseKitLoudnessMatch() { kitMixer.open(); }
  LoudnessMatchWindow* mixerWindow() const { return kitMixer.window(); }

  // ---- Drops onto the workspace (AppWorkspaceDrops.cpp) ----
  juce::StringArray describeBrowserDrag(const juce::DragAndDropTarget::SourceDetails& details) const;
  int padAtPoint(juce::Point<int> point) const;
  void highlightDropPad(int slot);
  int highlightedDropPad() const;
  bool isInterestedInFileDrag(const juce::StringArray& files) override;
  void fileDragEnter(const juce::StringArray& files, int x, int y) override;
  void fileDragMove(const juce::StringArray& files, int x, int y) override;
  void fileDragExit(const juce::StringArray& files) override;
  void filesDropped(const juce::StringArray& files, int x, int y) override;
  // A text dragged onto the page that takes it, such as a DAW's audio event.
  bool isInterestedInTextDrag(const juce::String& text) override;
  void textDragEnter(const juce::String& text, int x, int y) override;
  void textDragMove(const juce::String& text, int x, int y) override;
  void textDragExit(const juce::String& text) override;
  void textDropped(const juce::String& text, int x, int y) override;
  // The Sampler page shows and may take a source from a drop: nothing
  // blocks the window and no preparation, confirmation or pad choice runs.
  bool samplerDropAllowed() const;
  bool isInterestedInDragSource(const SourceDetails& details) override;
  void itemDragEnter(const SourceDetails& details) override;
  void itemDragMove(const SourceDetails& details) override;
  void itemDragExit(const SourceDetails& details) override;
  void itemDropped(const SourceDetails& details) override;
  void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) override;

  // ---- WAV export (AppWorkspaceWavExport.cpp) ----
  using WavExportPhase = workspace::WavExportPhase;
  // Until the Edit view hands its focused entry over itself: called with the
  // continuation, which takes the edit settings (none: no edit settings).
  workspace::WavExportFlow::EntryHandover applyFocusedEntry;
  void requestWavExport() { exportFlow.request(applyFocusedEntry); }
  // One pad's edited sound to a file the user names (the pad menu's command).
  void chooseEditedWavExport(int pad, const domain::SampleEditSettings& settings) {
    exportFlow.chooseEdited(pad, settings);
  }
  // The open dialog's answer.
  void completeWavExportOptions(int result);
  void completeWavExportReplace(int result) { exportFlow.replaceAnswered(result); }
  void completeWavExportClipping(int result) { exportFlow.clippingAnswered(result); }
  void refreshEditedWavExportButton();
  workspace::WavExportFlow& wavExport() { return exportFlow; }
  juce::Component* wavExportDialog() const { return exportDialog.get(); }
  juce::TextButton& exportWavs() { return exportWavsButton; }

  // ---- The Edit view's seam (AppWorkspacePadMenus.cpp) ----
  // Every pad operation reaches the Edit view through these alone. Until
  // the view binds them, suspending always succeeds, resuming does
  // nothing, the settings are the current pad's applied ones and no entry
  // is pending.
  bool suspendEditing();
  void resumeEditing(bool focus);
  std::optional<domain::SampleEditSettings> currentEditSettings() const;
  bool hasPendingNumericEntry() const;
  // What the pad actions menu starts from: the Edit view's working settings
  // while the output stands at the prepared rate, else the current pad's
  // stored ones; nothing for a pad without a sound.
  std::optional<domain::SampleEditSettings> padActionsSettings() const;

  // ---- Pad menus and pad identity (AppWorkspacePadMenus.cpp) ----
  // The menus' items and answers are the pad menu's; the window opens them.
  PadMenu& padMenu();
  void choosePadContextMenu(int pad);
  void choosePadActions(domain::SampleEditSettings settings, juce::Component* target);
  void choosePadIdentity(juce::Component* target, bool focusName);
  // Whether a pad menu, its chooser or the identity menu is open.
  bool isPadChoiceOpen() const { return interactionOpen; }
  // The last pad menu shown (tests read it).
  const juce::PopupMenu& lastPadMenu() const { return shownPadMenu; }

  // ---- The selected-pads menu (AppWorkspaceSelectedPads.cpp) ----
  // The menu's items and answers are the selected-pads menu's; the window opens it.
  SelectedPadsMenu& selectedPadsMenu();
  void chooseSelectedPadActions(juce::Component* anchor);
  bool isSelectedPadsMenuOpen() const { return selectedPadsOpen; }
  // The last selected-pads menu shown (tests read it).
  const juce::PopupMenu& lastSelectedPadsMenu() const { return shownSelectedPadsMenu; }

  // ---- The pad playback editor ----
  // The editor's values after every kit and selection change; its gesture
  // is the pad playback editing's.
  PadPlaybackEditor& padPlaybackControls() { return padPlayback->editor(); }
  void refreshPadPlaybackEditor() {
    if (padPlayback != nullptr)
      padPlayback->refresh();
  }
  bool isPadPlaybackGestureOpen() const { return padPlayback != nullptr && padPlayback->gestureOpen(); }

  // ---- Pad actions (AppWorkspacePadActions.cpp) ----
  // What the clear prompt, the bounce and the drop do is the pad actions';
  // the window shows their prompt, chooser and question.
  PadActions& padActionsModel();
  void clearPad(int pad);
  void confirmClearPads(std::optional<std::bitset<padCount>> pads);
  void showBankMenu(int bank, juce::Component* button);
  void chooseSelectedBounce(std::bitset<padCount> pads);

  // ---- Pad drag (AppWorkspacePadDrag.cpp) ----
  bool startPadDrag(int source);
  int padDragMoved(juce::Point<int> position, bool copy);
  void dropPadTransfer(int destination, bool copy);
  void paintOverChildren(juce::Graphics& g) override;
  void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
  PadDragGesture& padDragGesture() { return padDrag; }

  // ---- The controller's view (AppWorkspaceController.cpp; its actions are the page's) ----
  void attachControllerView(juce::Component* view);
  juce::Component* controllerView() const { return attachedControllerView.getComponent(); }

private:
  // The project buttons with the command each runs.
  std::array<std::pair<juce::Button*, workspace::ProjectCommand>, 6> projectButtons();
  // What one session tick reported, shown: select a pad hit on another bank;
  // flash hit pads and show recent hits on the bank buttons.
  void showHeartbeat(const workspace::Session::TickReport& report);
  void followTriggeredPad(int pad);
  void showPadActivity(const std::bitset<padCount>& hit, const std::bitset<padCount>& sounding);
  void refreshAudioStatus(bool rescan) { header.refreshAudio(rescan); }
  // The session's calls.
  void stateInstalled(bool keepEditor) override;
  void controlsChanged(bool keepEditor) override;
  void statusChanged(const juce::String& text, bool error) override;
  void busyChanged(bool busy) override;
  void tempoChanged() override;
  void historyStepping() override;
  void audioStatusChanged() override;
  void kitReplaced() override;
  void editingReleased(bool focus) override { resumeEditing(focus); }
  // The project document's calls.
  void documentChanged() override;
  void projectCollected(const juce::String& message, const juce::String& folder) override;
  bool editEntryApplied() override;
  bool learnBankIdle() const override;
  bool interactionUnderWay() const override;
  void preparationActivated(const workspace_state::PreparedState& prepared) override;

  // The session first: it is built before and goes after everything that
  // shows it.
  workspace::Session kitSession;
  workspace::WavExportFlow& exportFlow = kitSession.wavExport();

  // 3-6: receipt and flashes.
  ui::OperationReceipt operationReceipt;
  std::array<double, padCount> padFlashUntil{};

  // 31-54: interactions and pads.
  std::unique_ptr<juce::FileChooser> activeFileChooser;
  juce::Component::SafePointer<juce::Component> openMenu;
  bool interactionOpen = false;
  // A sound or bounce chooser holds the Edit view's bracket until it ends.
  bool chooserSuspendedEditing = false;
  void endChooserBracket(bool restoreFocus);

  // 61-65: the status line and the processing light.
  juce::Label statusLabel;
  juce::String errorText;
  std::shared_ptr<ui::ProcessingState> processingState = std::make_shared<ui::ProcessingState>();
  ui::ProcessingLight processingLight{processingState};

  // 85-99: pages, and what they ask of the window (AppWorkspaceFrame.cpp);
  // the frame outlives them.
  class PageFrame;
  std::unique_ptr<workspace::WorkspaceFrame> makePageFrame();
  std::unique_ptr<workspace::WorkspaceFrame> pageFrame;
  WorkspacePages pages;
  // Adds the pages' components behind the window's controls or in front.
  void addPageComponents(bool besideGrid);
  // The first page that takes another page's ask for the tempo options.
  void requestTempoOptions();
  // The pads held from the buttons, the keys and the pages, after the
  // session and before everything that presses them.
  class PadTriggersHost;
  std::unique_ptr<PadTriggers::Host> makePadTriggersHost();
  std::unique_ptr<PadTriggers::Host> padTriggersHost = makePadTriggersHost();
  PadTriggers triggers{kitSession, projectCommands, *padTriggersHost};

  // Controls, pads and input; built by the initialisation steps.
  void initialiseNavigationControls();
  void initialiseWorkspaceBindings();
  void initialiseMasterControls();
  void stopAllClicked();
  void clearDropHighlights();
  bool blocked() const;
  juce::Component* focusedComponentInside() const;

  // The pads' gestures as the window answers them (AppWorkspaceControls.cpp).
  class PadGridHost;
  std::unique_ptr<PadGrid::Host> makePadGridHost();
  std::unique_ptr<PadGrid::Host> padGridHost = makePadGridHost();
  PadGrid padGrid{kitSession, *padGridHost, *this};
  bool selectedPadsOpen = false;
  int editViewPad = -1;
  juce::Rectangle<int> padGridArea, editViewArea, padPlaybackEditorArea, contentBounds, completionNoticeBounds;

  juce::TextButton selectAllButton{"Select All"}, selectedPadActionsButton{"Selected pad actions"},
      clearPadButton{"Clear pad"}, padFocusButton{"Pad Focus"};
  juce::Label kitLabel;
  juce::ComboBox kitChooser;
  // The appearance the chooser's icon was drawn in.
  int kitChooserAppearance = -1;
  void fillKitChooser();
  ui::CommandButton padActionsButton{4, "Pad actions"};
  juce::Label masterLabel;
  OutputMeterComponent outputMeter{[this] {
    const auto peaks = kitSession.engineAudio().takeOutputPeaks();
    return std::pair<float, float>(peaks.left, peaks.right);
  }};
  ui::SamplerActionButton loadSampleButton{"Load sample..."};
  ui::CommandButton stopAllButton{0, "Stop all sounds", "Stop all"};
  juce::TextButton mixerButton{"Mixer..."};
  ui::HistoryButton undoButton{0}, redoButton{1};
  std::array<std::unique_ptr<juce::TextButton>, 5> viewButtons;
  juce::TextButton exportWavsButton{"Export WAVs..."};
  // The project commands the menu and keys press; not shown themselves.
  juce::TextButton newProjectButton{"New Project"};
  juce::TextButton saveProjectButton{"Save Project"};
  juce::TextButton openProjectButton{"Open Project"};
  juce::TextButton locateSoundsButton{"Locate sounds..."};
  juce::TextButton collectProjectButton{"Collect project and samples..."};
  std::optional<CollectChoice> collectChoice;
  juce::Slider masterSlider;
  ui::WarmClipperSwitch warmSwitch;

  juce::String lastHostText;
  // The tempos the shown page was told of by the heartbeat.
  struct HeartbeatTempo {
    double kitBpm = 0.0;
    bool followsExternal = false;
    double external = 0.0;
    bool hosted = false;
    std::optional<double> host, effect;
    bool operator==(const HeartbeatTempo&) const = default;
  };
  std::optional<HeartbeatTempo> heartbeatTempo;
  void showTempoChange();
  ui::RedrawPacedTimer heartbeat{*this, *this};

  // The WAV export's window side: its choosers and dialogs.
  bool exportPromptOpen() const override { return interactionOpen; }
  void setExportPromptOpen(bool open) override { interactionOpen = open; }
  float exportMasterLevel() const override;
  bool exportMasterWarm() const override;
  void chooseExportDestination(const workspace::WavExportDestinationQuestion& question,
                               std::function<void(const juce::File&)> answer) override;
  void showExportOptions(const workspace::WavExportFlow::JobPointer& job) override;
  void askToReplaceExportFiles(const juce::String& title) override;
  void showExportProgress(const workspace::WavExportFlow::JobPointer& job) override;
  void askAboutExportClipping(double decibels) override;
  void closeExportDialog() override;
  void dropExportChooser() override { activeFileChooser.reset(); }
  void exportStatus(const juce::String& text, bool error) override { setStatus(text, error); }
  void exportSucceeded(const juce::String& message, const juce::String& destination) override {
    showOperationReceipt(message, destination);
  }
  void exportPadsChanged() override { refreshPadButtons(true); }
  void exportReadinessChanged() override { refreshEditedWavExportButton(); }
  void resumeExportEditing(bool focus) override { resumeEditing(focus); }
  void showWavExportDialog(std::unique_ptr<juce::Component> dialog, std::function<void(int)> answer);
  std::unique_ptr<juce::Component> exportDialog;

  // The pad playback editor joined to the session.
  bool playbackEditorShown() const override { return pages.active().layout().padEditor; }
  workspace::SoundEditor* playbackSoundEditor() const override { return pages.soundEditor(); }
  std::optional<domain::SampleEditSettings> playbackEditSettings() const override { return currentEditSettings(); }
  void playbackError(const juce::String& text) override { setStatus(text, true); }
  juce::Component& playbackFocusHome() override { return *this; }
  std::unique_ptr<PadPlaybackEditing> padPlayback;
  juce::PopupMenu shownSelectedPadsMenu;

  // Pad menus, drag and controller hints.
  // Shared, so the window's destructor needs no definition of it.
  class PadMenuWindow;
  std::shared_ptr<PadMenuWindow> padMenuWindow;
  PadMenuWindow& padMenus();
  juce::PopupMenu shownPadMenu;
  void showPadMenuAt(const MenuEntries& entries, juce::Component& anchor, PadMenu::Capture capture,
                     void (PadMenu::*chosen)(const PadMenu::Capture&, const PadMenu::Answer&));
  PadDragGesture padDrag;
  juce::Component::SafePointer<juce::Component> attachedControllerView;
  std::array<juce::WeakReference<juce::Component>, 5> pageFocus;

  // The header bar and what it asks of the window.
  void initialiseHeaderControls(const juce::Image& headerImage);
  bool windowIdle() const override;
  bool choiceOpen() const override { return interactionOpen; }
  bool selectedPadsMenuOpen() const override { return selectedPadsOpen; }
  void openProject(const juce::File& file) override { openProjectFile(file); }
  void projectMenuOpening() override;
  void showError(const juce::String& text) override { setStatus(text, true); }
  juce::Component* shownPage() override;
  WorkspaceHeader header{kitSession, projectCommands, *this};
  ui::ErrorPopup errorPopup;

  // The Mixer and the window as it sees it.
  class MixerHost;
  std::unique_ptr<MixerWindowOwner::Host> makeMixerHost();
  std::unique_ptr<MixerWindowOwner::Host> mixerHost = makeMixerHost();
  MixerWindowOwner kitMixer{kitSession, *mixerHost};
};

} // namespace sorvane::prototype
