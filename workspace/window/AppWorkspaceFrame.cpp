/*
 * Lets the pages act on the window through an interface, without knowing the window's class. Many
 * calls are passed on unchanged; others convert coordinates, check a range or look up the answer
 * in the pages. A call can therefore travel in a loop, from one page through the frame to the
 * active page, the sound editor or all pages. The interactionOpen flag is shared with the window,
 * which refuses to switch views while it is set.
 */
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

// The window as its pages see it.
class AppWorkspace::PageFrame final : public workspace::WorkspaceFrame {
public:
  explicit PageFrame(AppWorkspace& owner) : window(owner) {}

  bool interactionOpen() const override { return window.interactionOpen; }
  void setInteractionOpen(bool open) override { window.interactionOpen = open; }
  bool selectedPadsMenuOpen() const override { return window.selectedPadsOpen; }
  bool blocked() const override { return window.blocked(); }
  bool padDragPending() const override { return window.padDrag.active(); }
  juce::Component* openDialog() const override {
    auto* modal = juce::Component::getCurrentlyModalComponent();
    // The error popup does not count as an open dialog, nor does a modal component that is not
    // showing.
    return modal != nullptr && modal->isShowing() && modal != &window.errorPopup ? modal : nullptr;
  }
  std::shared_ptr<ui::ProcessingState> processingState() const override { return window.processingState; }

  void setSelectionMode(bool on, bool explicitly) override { window.setSelectionMode(on, explicitly); }
  void selectPad(int pad, bool toggle) override { window.selectPad(pad, toggle); }
  void refreshPadSelectionControls() override { window.refreshPadSelectionControls(); }
  void refreshPadButtons(bool keepEditor) override { window.refreshPadButtons(keepEditor); }
  void refreshControls(bool keepEditor) override { window.refreshControls(keepEditor); }
  void refreshProjectTitle() override { window.refreshProjectTitle(); }
  void flashPad(int pad) override {
    // The number is used as an index, so one outside the kit is ignored. What is stored is the
    // time the flash ends, not its length, so a second flash on the same pad moves the end later.
    if (pad >= 0 && pad < padCount)
      window.padFlashUntil[static_cast<std::size_t>(pad)] = juce::Time::getMillisecondCounterHiRes() + padFlashMs;
  }
  void clearPad(int pad) override { window.clearPad(pad); }
  void confirmClearPads(const std::bitset<padCount>& pads) override { window.confirmClearPads(pads); }

  void holdCuePad(int pad, bool fromKey) override { window.triggers.holdCuePad(pad, fromKey); }
  void releaseCuePad(int slot) override { window.triggers.releaseCuePad(slot); }
  bool startPadDrag(int pad) override { return window.startPadDrag(pad); }
  // The point comes in the coordinates of the component given as from, and is converted to the
  // window's before it is passed on.
  void padDragMoved(juce::Component& from, juce::Point<int> point, bool copy) override {
    window.padDragMoved(window.getLocalPoint(&from, point), copy);
  }
  void dropPadTransfer(int pad, bool copy) override { window.dropPadTransfer(pad, copy); }

  bool suspendEditing() override { return window.suspendEditing(); }
  void resumeEditing(bool focus) override { window.resumeEditing(focus); }
  bool hasPendingNumericEntry() const override { return window.hasPendingNumericEntry(); }
  bool requireAppliedEditEntry() override { return window.requireAppliedEditEntry(); }
  void playComparison(bool original, double position) override { window.playEditComparison(original, position); }
  void stopComparison() override { window.stopEditComparison(); }
  void requestTempoOptions() override { window.requestTempoOptions(); }
  void choosePadIdentity(juce::Component& anchor) override { window.choosePadIdentity(&anchor, true); }

  void chooseFile(const juce::String& title, const juce::String& patterns,
                  std::function<void(const juce::File&)> chosen) override {
    window.lastChooserTitle = title;
    // Held in a member because launchAsync returns at once, and the chooser has to stay alive
    // until the user answers.
    window.activeFileChooser = makeFileChooser(&window, title, {}, patterns);
    // Set before the launch and cleared by the answer, which also comes on a cancel, so the window
    // does not stay blocked.
    window.interactionOpen = true;
    juce::Component::SafePointer<AppWorkspace> self(&window);
    window.activeFileChooser->launchAsync(juce::FileBrowserComponent::openMode |
                                              juce::FileBrowserComponent::canSelectFiles,
                                          [self, chosen = std::move(chosen)](const juce::FileChooser& chooser) {
                                            auto* workspace = self.getComponent();
                                            if (workspace == nullptr)
                                              return;
                                            // Cleared before chosen runs, so that the handler may
                                            // switch the view, which showView refuses while the
                                            // flag is set.
                                            workspace->interactionOpen = false;
                                            // A cancelled dialog gives an empty File, and then
                                            // chosen is not called.
                                            if (const auto file = chooser.getResult(); file != juce::File())
                                              chosen(file);
                                          });
  }
  void showTrackedMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                       std::function<void(int)> answered) override {
    window.showTrackedMenu(menu, options, std::move(answered));
  }

  void stopAllSounds() override { window.stopAllClicked(); }
  void showView(int view) override { window.showView(view); }
  void selectBank(int bank) override { window.selectBank(bank); }
  bool shownPageEditsPadMarkers() const override { return window.pages.active().editsPadMarkers(); }
  // An empty result covers both a window without a sound editor and an editor that gives no range.
  std::optional<workspace::SoundEditor::FrameRange> editorFramesShown() const override {
    auto* editor = window.pages.soundEditor();
    return editor != nullptr ? editor->shownFrames() : std::nullopt;
  }
  std::optional<workspace::SoundEditor::FrameRange> revealEditorFrame(std::uint64_t frame) override {
    auto* editor = window.pages.soundEditor();
    return editor != nullptr ? editor->revealFrame(frame) : std::nullopt;
  }
  // The start or end belongs to whichever page is active when the call is made, which need not be
  // the page or part that asks.
  std::optional<ControllerBoundaryTarget> shownPageBoundary(bool start) override {
    return window.pages.active().controllerBoundary(start);
  }
  void moveShownPageBoundary(bool start, double delta, bool fast) override {
    window.pages.active().moveControllerBoundary(start, delta, fast);
  }
  void setStatus(const juce::String& text, bool error) override { window.setStatus(text, error); }
  void showStatus(const juce::String& text) override { window.showStatus(text); }
  // No visible status gives nullopt, which keeps it apart from a visible status with empty text.
  std::optional<juce::String> shownStatus() const override {
    return window.statusVisible() ? std::optional<juce::String>(window.statusText()) : std::nullopt;
  }

  std::vector<juce::File> recentSamples() const override {
    std::vector<juce::File> files;
    // The first page with a list that is not empty wins. The loop still visits the rest, and the
    // test keeps them from replacing it.
    window.pages.forEach([&](workspace::WorkspacePage& page) {
      if (files.empty())
        files = page.recentSamples();
    });
    return files;
  }
  // All pages are told, so the caller need not know which of them keeps a list of recent places.
  void rememberRecentLocation(const juce::File& file) override {
    window.pages.forEach([&](workspace::WorkspacePage& page) { page.recentLocationUsed(file); });
  }

private:
  // A plain reference, so a frame must not be used after its window is gone.
  AppWorkspace& window;
};

std::unique_ptr<workspace::WorkspaceFrame> AppWorkspace::makePageFrame() {
  return std::make_unique<PageFrame>(*this);
}

// Asks the pages in view order and stops at the first that answers true, so no later page acts on
// the same request. If none does, nothing happens.
void AppWorkspace::requestTempoOptions() {
  for (int view = 0; view < WorkspacePages::count; ++view)
    if (pages.page(view).tempoOptionsRequested())
      return;
}

} // namespace sorvane::prototype
