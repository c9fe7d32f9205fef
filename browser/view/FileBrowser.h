#pragma once

#include "app/ui/BrowserButton.h"
#include "app/ui/BrowserToggle.h"
#include "app/ui/ErrorPopup.h"
#include "browser/BrowserLibraryStore.h"
#include "browser/BrowserScan.h"
#include "decoding/BrowserWaveformCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// The Browse page's file browser: one folder, the saved favourites or the
// recent files, filtered by name, with a preview strip, loading and drags
// onto the pads.
//
// Threads: everything here runs on the message thread. Scans and metadata
// reads run on the browser's own one-thread pool and come back through the
// scan mailbox, which the 30 ms timer drains; the library store loads and
// saves on its own thread and is polled by the same timer.
class FileBrowser : public juce::Component, public juce::ListBoxModel, private juce::Timer {
public:
  using Entry = BrowserEntry;
  using ScanResult = BrowserScanResult;
  using ScanMailbox = BrowserScanMailbox;
  using View = BrowserView;
  using SearchScope = BrowserSearchScope;

  struct Location {
    View view = View::folder;
    juce::File folder;
  };
  struct PrefetchCandidate {
    juce::File file;
    std::optional<BrowserWaveformKey> stamp;
    std::optional<double> duration;
    std::uint64_t frames = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    bool near = false;
  };

  // The strip under the list: the previewed file's waveform and playhead;
  // a click, a drag or the seek keys move the playhead.
  class PreviewWaveform : public juce::Component {
  public:
    static constexpr int margin = 9;
    static constexpr double keyStep = 0.05;
    std::function<void(double)> onSeek;
    // Raised before a click or drag seeks, so the list can keep the focus.
    std::function<void()> onPointerDown;
    PreviewWaveform();
    void setWaveform(BrowserWaveformCache::ResultPointer waveform, double duration);
    void setPosition(double position);
    // Moves the playhead and raises onSeek; nothing without peaks, while
    // disabled or for a position that is not finite.
    void seekTo(double position);
    void clear();
    double position() const { return playhead; }
    double duration() const { return seconds; }
    bool hasWaveform() const { return waveform != nullptr; }
    bool hasPeaks() const { return waveform != nullptr && !waveform->peaks.empty(); }
    // The position 0..1 of an x inside the strip's margins.
    double fractionAt(int x) const;
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void focusGained(FocusChangeType) override { repaint(); }
    void focusLost(FocusChangeType) override { repaint(); }
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

  private:
    class TimelineValue;
    void pointer(const juce::MouseEvent&);

    BrowserWaveformCache::ResultPointer waveform;
    double seconds = 0;
    double playhead = 0;
  };

  static constexpr int historyLimit = 64;
  static constexpr int maxDragFiles = 128;
  static constexpr int rowHeight = 30;

  std::function<void(const juce::File&)> onLoadFile;
  std::function<void(const juce::Array<juce::File>&)> onLoadFiles;
  std::function<void(const juce::File&)> onAudition;
  std::function<void(const juce::File&)> onFileSelected;
  std::function<void()> onPreviewCandidatesChanged;
  std::function<void()> onStopAudition;
  std::function<void()> onSelectionStopsAudition;
  std::function<void()> onReleaseAudition;
  std::function<void(double)> onSeekAudition;
  std::function<void()> onMatchTempoChanged;

  explicit FileBrowser(const juce::File& libraryFile);
  ~FileBrowser() override;

  // The pane shown over an empty folder view without a folder: a click on
  // it chooses one. Its words are the empty-state labels'; it draws only
  // its hover, press and focus marks.
  class EmptyFolderButton : public juce::TextButton {
  public:
    EmptyFolderButton();
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
  };

  // ---- Navigation ----
  void navigateTo(const Location& location, bool record);
  void openFolder(const juce::File& folder);
  void setView(View view);
  void goBack();
  void goForward();
  // The mouse's Back and Forward buttons; X11 hands JUCE 7 no buttons 8 and
  // 9, so nothing on Linux calls this yet.
  void navigationButton(bool back);
  void setScope(SearchScope scope);
  void requestScan(bool keepSelection);
  void cancelScan();
  void refresh();
  void setFilterText(const juce::String& text);
  // Opens the folder chooser; a chosen folder is opened once it closes.
  void chooseFolder();

  // ---- What the workspace asks and tells ----
  juce::File selectedFile() const;
  std::vector<Entry> selectedEntries() const;
  void rememberRecentLocation(const juce::File& file);
  void setPadTarget(int pad, bool canLoad);
  void setAuditionState(bool available, bool loading, bool playing, const juce::String& message, bool showMessage,
                        bool audioHeld = false);
  // Ignored unless the file is the selected one: a late result of an
  // earlier selection never reaches the strip. A result without a positive
  // duration, or whose waveform belongs to another path or to an older
  // state of the file, clears the strip instead.
  void setPreviewResult(const juce::File& file, double durationSeconds, BrowserWaveformCache::ResultPointer waveform,
                        std::optional<double> tempo);
  void setPreviewPosition(double position);
  std::vector<PrefetchCandidate> previewCandidates() const;
  bool isMatchTempoOn() const { return matchTempo.getToggleState(); }
  std::optional<double> selectedFileTempo() const;
  std::uint64_t navigationCount() const { return navigationCounter; }

  // Loads the selected available files: one through onLoadFile, 2 to 128
  // through onLoadFiles; more is refused.
  bool loadSelection();
  // Where the keep-or-reset question about a load points: the selected row
  // on screen, or the list when no row is selected.
  juce::Rectangle<int> loadAnchor() const;
  // The drag description of these rows, or a void var when they hold no
  // available file or more than 128.
  juce::var dragDescription(const juce::SparseSet<int>& rows) const;
  // Space: plays the selected file, or stops while it loads or plays.
  void togglePreview();
  // Starts the audition of the single selected file while Preview is
  // enabled.
  void previewSelection();
  // Ends the browser's audition state and raises exactly one of
  // onSelectionStopsAudition (keep), onReleaseAudition (release) or
  // onStopAudition.
  void stopPreview(bool keepForSelection, bool releaseAudio);

  // Hidden by its page, the browser wakes only while a scan, a metadata
  // read or the library's load is under way.
  void setPageShown(bool shown);
  bool ticking() const { return isTimerRunning(); }

  // ---- For the page and tests ----
  View view() const { return currentView; }
  SearchScope scope() const { return searchScope; }
  juce::File currentFolder() const { return folder; }
  bool canGoBack() const { return !backHistory.empty(); }
  bool canGoForward() const { return !forwardHistory.empty(); }
  bool isScanning() const { return scanning; }
  const std::vector<Entry>& visibleEntries() const { return visible; }
  const std::vector<Entry>& allEntries() const { return entries; }
  BrowserLibraryStore& library() { return *store; }
  juce::ListBox& list() { return listBox; }
  PreviewWaveform& previewStrip() { return strip; }
  EmptyFolderButton& emptyFolder() { return emptyFolderButton; }
  const juce::Label& emptyStateTitle() const { return emptyTitle; }
  const juce::Label& emptyStateBody() const { return emptyBody; }
  bool isPreviewPlaying() const { return previewPlaying; }
  bool isPreviewLoading() const { return previewLoading; }
  bool isAutoPlayOn() const { return autoPlay.getToggleState(); }
  juce::Button& autoPlayToggle() { return autoPlay; }
  juce::Button& previewControl() { return previewButton; }
  juce::Button& stopControl() { return stopButton; }
  juce::Button& matchTempoToggle() { return matchTempo; }
  const juce::String& statusMessage() const { return lastShown; }
  // One step of the timer, for tests that do not wait for it.
  void poll() { timerCallback(); }

  // ListBoxModel.
  int getNumRows() override;
  void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
  void selectedRowsChanged(int lastRowSelected) override;
  void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
  void returnKeyPressed(int lastRowSelected) override;
  void listBoxItemClicked(int row, const juce::MouseEvent&) override;
  juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;

  void paint(juce::Graphics&) override;
  void paintOverChildren(juce::Graphics&) override;
  void resized() override;
  bool keyPressed(const juce::KeyPress&) override;
  bool keyStateChanged(bool isKeyDown) override;

private:
  class PreviewListBox : public juce::ListBox {
  public:
    PreviewListBox(FileBrowser& owner);
    bool keyPressed(const juce::KeyPress&) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void visibleAreaChanged(const juce::Rectangle<int>&);
    // Set by a Space press and by a focus change with Space down, cleared
    // once Space is up: a held Space or one that moved the focus toggles
    // the preview once at most.
    bool spaceLatched = false;
    static bool spaceDown() { return juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::spaceKey); }

  private:
    FileBrowser& owner;
  };

  bool openSelectedFolder();
  bool listKey(const juce::KeyPress&);

  void timerCallback() override;
  void takeScanResults();
  void rebuildVisibleRows(bool keepSelection);
  // Rebuilds with no row selected and releases the preview.
  void resetVisibleRows();
  void refreshFromLibrary();
  void refreshMetadataDemand(bool invalidate);
  void scheduleMetadata(bool invalidate);
  void updateControls();
  void updateStatus();
  void updateEmptyState();
  void clearAuditionState();
  void toggleFavorite(int row);
  void showRowMenu(int row);
  juce::Array<juce::File> selectedAvailableFiles() const;
  Entry* entryFor(const juce::File& file);

  ui::ErrorPopup errorPopup;
  juce::String lastShown;
  juce::Label locationLabel, guidanceLabel, emptyTitle, emptyBody;
  juce::ComboBox scopeBox;
  ui::BrowserButton folderButton{"Folder", ui::BrowserButton::none};
  ui::BrowserButton favoritesButton{"Favorites", ui::BrowserButton::none};
  ui::BrowserButton recentButton{"Recent", ui::BrowserButton::none};
  ui::BrowserButton addFavoriteButton{"Add favorite", ui::BrowserButton::favourite};
  ui::BrowserButton clearRecentButton{"Clear recent", ui::BrowserButton::remove};
  ui::BrowserButton chooseFolderButton{"Choose folder...", ui::BrowserButton::folder};
  ui::BrowserButton upButton{"Up", ui::BrowserButton::up};
  ui::BrowserButton refreshButton{"Refresh", ui::BrowserButton::refresh};
  ui::BrowserButton backButton{"Back", ui::BrowserButton::back};
  ui::BrowserButton forwardButton{"Forward", ui::BrowserButton::forward};
  juce::TextEditor filter;
  ui::BrowserButton clearFilterButton{"Clear", ui::BrowserButton::close};
  // The list asks for its row count while it is built, so the rows it
  // counts come first.
  std::vector<Entry> visible;
  PreviewListBox listBox{*this};
  EmptyFolderButton emptyFolderButton;
  ui::BrowserButton previewButton{"Preview", ui::BrowserButton::play};
  ui::BrowserButton stopButton{"Stop", ui::BrowserButton::stop};
  ui::BrowserToggle autoPlay{"Auto play"};
  ui::BrowserToggle matchTempo{"Match tempo"};
  PreviewWaveform strip;
  juce::File previewResultFile;
  std::optional<double> previewResultTempo;

  SearchScope searchScope = SearchScope::thisFolder;
  juce::File folder;
  View currentView = View::folder;
  bool showFavoritesWhenLoaded = true;
  std::vector<Location> backHistory, forwardHistory;

  int lastSelectedRow = -1;
  int lastMoveDirection = 0;
  bool selectionGuard = false;

  std::unique_ptr<BrowserLibraryStore> store;
  std::uint64_t seenRevision = 0;
  std::vector<juce::File> seenFavorites, seenRecent;

  std::vector<juce::File> restoreSelection;
  std::vector<Entry> entries;
  std::shared_ptr<ScanMailbox> mailbox = std::make_shared<ScanMailbox>();
  juce::ThreadPool pool{1};
  juce::String scanMessage;
  std::uint64_t navigationCounter = 0;
  std::uint64_t entriesVisited = 0;
  bool scanning = false;
  bool pageHidden = false;
  void keepTimer();
  bool scanCancelled = false;
  bool metadataInFlight = false;
  std::unique_ptr<juce::FileChooser> chooser;

  juce::String auditionMessage;
  bool padTargetReady = false;
  bool auditionAvailable = false;
  bool previewLoading = false;
  bool previewPlaying = false;
  bool previewAudioHeld = false;

  JUCE_DECLARE_WEAK_REFERENCEABLE(FileBrowser)
};

} // namespace sorvane::prototype
