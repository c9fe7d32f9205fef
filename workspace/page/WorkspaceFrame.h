#pragma once

#include "app/ui/ProcessingState.h"
#include "controller/BoundaryControl.h"
#include "workspace/page/SoundEditor.h"
#include "workspace/session/Session.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype::workspace {

// What a page asks of the window it shows in: the pad grid's selection,
// triggers and drags, the window's choosers and menus, the Edit view's
// bracket, and the reports that concern every page. The window implements
// it; a page reaches the window through it alone. Message thread.
class WorkspaceFrame {
public:
  static constexpr int padCount = Session::padCount;

  virtual ~WorkspaceFrame();

  // A chooser, a pad choice or a menu of the window is open; a page that
  // opens a menu of its own holds the flag until the menu answers.
  virtual bool interactionOpen() const = 0;
  virtual void setInteractionOpen(bool open) = 0;
  virtual bool selectedPadsMenuOpen() const = 0;
  // The window is disabled or behind a modal dialog.
  virtual bool blocked() const = 0;
  virtual bool padDragPending() const = 0;
  // The open dialog an alert of a page sits over; none when only the error
  // popup is up.
  virtual juce::Component* openDialog() const = 0;
  virtual std::shared_ptr<ui::ProcessingState> processingState() const = 0;

  // The pads and their selection as the window shows them.
  virtual void setSelectionMode(bool on, bool explicitly) = 0;
  virtual void selectPad(int pad, bool toggle) = 0;
  virtual void refreshPadSelectionControls() = 0;
  virtual void refreshPadButtons(bool keepEditor) = 0;
  virtual void refreshControls(bool keepEditor) = 0;
  virtual void refreshProjectTitle() = 0;
  // A pad's highlight, as when it is hit.
  virtual void flashPad(int pad) = 0;
  virtual void clearPad(int pad) = 0;
  // Clears the pads after the window's question.
  virtual void confirmClearPads(const std::bitset<padCount>& pads) = 0;

  // A page's cue pad held under the window's triggers: pressed again from
  // the keys or the mouse, and released when the mouse lets go.
  virtual void holdCuePad(int pad, bool fromKey) = 0;
  virtual void releaseCuePad(int slot) = 0;
  // A pad dragged from a page; `point` is in `from`'s coordinates.
  virtual bool startPadDrag(int pad) = 0;
  virtual void padDragMoved(juce::Component& from, juce::Point<int> point, bool copy) = 0;
  virtual void dropPadTransfer(int pad, bool copy) = 0;

  // The Edit view's bracket: a menu or window of another page suspends its
  // editing and resumes it when done.
  virtual bool suspendEditing() = 0;
  virtual void resumeEditing(bool focus) = 0;
  virtual bool hasPendingNumericEntry() const = 0;
  // False, with its status, while an entry is not yet applied.
  virtual bool requireAppliedEditEntry() = 0;
  // The current pad heard as edited or as the original sound, from a
  // position (0 to 1) of it, under the window's triggers; and its stop.
  virtual void playComparison(bool original, double position) = 0;
  virtual void stopComparison() = 0;
  // The first page that takes it shows the tempo options.
  virtual void requestTempoOptions() = 0;
  // The current pad's name, colour and icon, chosen from a menu beside
  // `anchor`, with its name ready to type.
  virtual void choosePadIdentity(juce::Component& anchor) = 0;

  // An open chooser; `chosen` gets a file, never an empty one.
  virtual void chooseFile(const juce::String& title, const juce::String& patterns,
                          std::function<void(const juce::File&)> chosen) = 0;
  // A menu the window closes when it goes.
  virtual void showTrackedMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                               std::function<void(int)> answered) = 0;

  // What a controller's actions ask: stop every sound, show a view, select
  // a bank; and whether the page shown moves the current pad's markers.
  virtual void stopAllSounds() = 0;
  virtual void showView(int view) = 0;
  virtual void selectBank(int bank) = 0;
  virtual bool shownPageEditsPadMarkers() const = 0;
  // The sound editor's waveform, which shows those markers: the frames it
  // shows, and those once it brought `frame` into them (none when it
  // cannot).
  virtual std::optional<SoundEditor::FrameRange> editorFramesShown() const = 0;
  virtual std::optional<SoundEditor::FrameRange> revealEditorFrame(std::uint64_t frame) = 0;
  // The markers of the page shown, when it moves its own.
  virtual std::optional<ControllerBoundaryTarget> shownPageBoundary(bool start) = 0;
  virtual void moveShownPageBoundary(bool start, double delta, bool fast) = 0;
  // The status line: set (hidden until shown), shown, and its text while it
  // shows.
  virtual void setStatus(const juce::String& text, bool error) = 0;
  virtual void showStatus(const juce::String& text) = 0;
  virtual std::optional<juce::String> shownStatus() const = 0;

  // The browser's recent samples, newest first, and a place used anew.
  virtual std::vector<juce::File> recentSamples() const = 0;
  virtual void rememberRecentLocation(const juce::File& file) = 0;
};

} // namespace sorvane::prototype::workspace
