/*
 * Shows folders, favourites and recent files as a filtered list, and turns selection, keys and
 * drags into audition and load requests. Scans and metadata reads run as pool jobs that post into
 * a locked mailbox; a 30 ms timer takes the results over, and a generation number voids those of
 * an earlier scan. The full listing lives in entries, while visible holds filtered copies that the
 * list's row numbers index, so both have to be updated together. Audition requests leave through
 * callbacks, and their outcome returns through setAuditionState, setPreviewResult and
 * setPreviewPosition. updateControls and updateStatus derive the buttons, labels and empty pane
 * from that state, so they follow each change to it.
 */
#include "browser/view/FileBrowser.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ThemeColours.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

juce::Colour themed(juce::uint32 design) {
  return ui::currentAppearanceColour(juce::Colour(design));
}

constexpr juce::uint32 surface = 0xff1d212a;
constexpr juce::uint32 background = 0xff111319;
constexpr juce::uint32 textColour = 0xfff3f1ea;
constexpr juce::uint32 secondary = 0xffaeb4c0;
constexpr juce::uint32 accent = 0xfff0a83a;

juce::String tempoText(double bpm) {
  // A whole tempo carries no decimal: 120.0 reads 120 BPM, while 92.5 keeps one place and reads
  // 92.5 BPM.
  return juce::String(bpm, std::abs(bpm - std::round(bpm)) < 0.05 ? 0 : 1) + " BPM";
}

// A hidden square button takes no room: a shown one takes 30 px and a 4 px
// gap from the row's left or right end.
void placeIfShown(juce::Component& button, juce::Rectangle<int>& row, bool fromRight) {
  // The layout depends on visibility, so showing or hiding such a button has to be followed by
  // resized(); updateControls does this.
  if (!button.isVisible())
    return;
  button.setBounds(fromRight ? row.removeFromRight(30) : row.removeFromLeft(30));
  if (fromRight)
    row.removeFromRight(4);
  else
    row.removeFromLeft(4);
}

// A folder outline drawn in a 22-unit box scaled to `box`.
void drawFolderGlyph(juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour) {
  juce::Path outline;
  outline.startNewSubPath(1, 4);
  for (const auto& p : {juce::Point<float>(7, 4), {9, 7}, {21, 7}, {21, 19}, {1, 19}})
    outline.lineTo(p);
  outline.closeSubPath();
  // The shorter side sets the scale: a 30 by 30 box gives 30 / 22, about 1.36. The path is
  // transformed before it is stroked, so the line stays 1.5 wide whatever the scale.
  const float scale = std::min(box.getWidth(), box.getHeight()) / 22.0f;
  outline.applyTransform(juce::AffineTransform::scale(scale).translated(box.getX(), box.getY()));
  g.setColour(colour);
  g.strokePath(outline, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace

// ---- The empty folder pane ----

FileBrowser::EmptyFolderButton::EmptyFolderButton() : juce::TextButton("Choose a sample folder") {
  setTitle("Choose a sample folder");
  setTooltip("Choose a folder containing samples.");
  setMouseCursor(juce::MouseCursor::PointingHandCursor);
  setWantsKeyboardFocus(true);
}

void FileBrowser::EmptyFolderButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  // Idle, the button draws nothing, not even its text. The two empty-state labels lie in front of
  // it and let clicks through, so the whole pane behaves as one button.
  if (!highlighted && !down && !hasKeyboardFocus(false))
    return;
  const auto bounds = getLocalBounds().toFloat();
  g.setColour(themed(accent).withAlpha(down ? 0.1f : 0.055f));
  g.fillRoundedRectangle(bounds.reduced(1.0f), 7.0f);
  g.setColour(themed(accent).withAlpha(down ? 0.55f : 0.32f));
  g.drawRoundedRectangle(bounds.reduced(1.5f), 7.0f, 1.0f);
}

// ---- The preview strip ----

// The strip's playhead as a slider in seconds; read-only until it has peaks.
class FileBrowser::PreviewWaveform::TimelineValue : public juce::AccessibilityValueInterface {
public:
  explicit TimelineValue(PreviewWaveform& s) : strip(s) {}
  bool isReadOnly() const override { return !strip.isEnabled() || !strip.hasPeaks(); }
  // The playhead is a fraction from 0 to 1, while this interface speaks seconds: 0.25 of an 8
  // second file reads as 2.0, and setValue divides by the length to get back.
  double getCurrentValue() const override { return strip.playhead * strip.seconds; }
  juce::String getCurrentValueAsString() const override {
    if (!strip.hasPeaks())
      return "Waveform not loaded";
    return juce::String(strip.playhead * strip.seconds, 2) + " of " + juce::String(strip.seconds, 2) + " seconds";
  }
  void setValue(double value) override {
    if (strip.isEnabled() && strip.hasPeaks() && strip.seconds > 0)
      strip.seekTo(value / strip.seconds);
  }
  void setValueAsString(const juce::String& text) override { setValue(text.getDoubleValue()); }
  AccessibleValueRange getRange() const override {
    // One step is keyStep of the whole length, the same distance an arrow key moves in keyPressed.
    // Without a length there is no range to offer.
    if (strip.seconds > 0)
      return {{0.0, strip.seconds}, strip.seconds * keyStep};
    return {};
  }

private:
  PreviewWaveform& strip;
};

FileBrowser::PreviewWaveform::PreviewWaveform() {
  setWantsKeyboardFocus(true);
  // A click leaves the focus alone, and onPointerDown sends it to the list instead. The strip can
  // still be focused from the keyboard, which its own arrow, Home and End keys need.
  setMouseClickGrabsKeyboardFocus(false);
  setMouseCursor(juce::MouseCursor::PointingHandCursor);
  setTitle("Sample preview timeline");
  setDescription("Click or drag to hear a position. Shift-click plays from the start. Left and Right seek five "
                 "percent; Home and End seek to the start and end.");
}

std::unique_ptr<juce::AccessibilityHandler> FileBrowser::PreviewWaveform::createAccessibilityHandler() {
  return std::make_unique<juce::AccessibilityHandler>(
      *this, juce::AccessibilityRole::slider, juce::AccessibilityActions{},
      juce::AccessibilityHandler::Interfaces{std::make_unique<TimelineValue>(*this)});
}

// Takes over a new result and puts the playhead back to the start, so it is meant to be called
// once per result. A null waveform with a real duration is a valid pair: the length can be known
// before there are peaks, and the file's tempo is usable from then on.
void FileBrowser::PreviewWaveform::setWaveform(BrowserWaveformCache::ResultPointer w, double duration) {
  waveform = std::move(w);
  seconds = duration;
  playhead = 0;
  repaint();
}

// Follows playback. It does not call onSeek, so a position reported by the engine cannot come back
// as a seek request. Non-finite values are dropped, since clamp would pass NaN through, and an
// unchanged position costs no repaint.
void FileBrowser::PreviewWaveform::setPosition(double position) {
  if (!std::isfinite(position))
    return;
  position = std::clamp(position, 0.0, 1.0);
  if (position == playhead)
    return;
  playhead = position;
  repaint();
}

// The user's way to move the playhead, shared by mouse, keys and accessibility. The playhead moves
// before the callback, so the strip responds at once, and listeners get the clamped value: a
// request for 1.2 arrives as 1.0. Without peaks, or while disabled, nothing happens.
void FileBrowser::PreviewWaveform::seekTo(double position) {
  if (!hasPeaks() || !isEnabled() || !std::isfinite(position))
    return;
  playhead = std::clamp(position, 0.0, 1.0);
  repaint();
  if (auto* handler = getAccessibilityHandler())
    handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
  if (onSeek)
    onSeek(playhead);
}

void FileBrowser::PreviewWaveform::clear() {
  waveform.reset();
  seconds = 0;
  playhead = 0;
  repaint();
}

double FileBrowser::PreviewWaveform::fractionAt(int x) const {
  // The span leaves out the margin on both sides and is at least 1, so a tiny strip cannot divide
  // by zero. With a span of 200 px, a click 50 px past the left margin gives 0.25; clicks inside
  // the margins clamp to 0 or 1.
  const int span = std::max(getWidth() - 2 * margin, 1);
  return std::clamp(static_cast<double>(x - margin) / static_cast<double>(span), 0.0, 1.0);
}

void FileBrowser::PreviewWaveform::paint(juce::Graphics& g) {
  const juce::Rectangle<int> bounds(1, 1, std::max(getWidth() - 2, 0), std::max(getHeight() - 2, 0));
  g.setColour(themed(background));
  g.fillRoundedRectangle(bounds.toFloat(), 5.0f);

  g.setColour(themed(secondary));
  g.setFont(juce::Font(11.5f));
  const juce::String time = hasPeaks() ? juce::String(playhead * seconds, 2) + " / " + juce::String(seconds, 2) + " s"
                                       : juce::String("Loading ...");
  g.drawText(time, juce::Rectangle<int>(bounds.getX() + 8, bounds.getY(), std::max(bounds.getWidth() - 16, 0), 20),
             juce::Justification::centredLeft, true);

  // The top 20 px of the frame hold the time text and the peaks go below. In a strip 76 px high
  // the frame is 74, which leaves 74 - 20 - 10 = 44 px for the peaks, from y 26 to 70. The outer
  // max calls keep a very small strip from giving negative sizes.
  const int left = bounds.getX() + 8;
  const int width = std::max(bounds.getWidth() - 16, 0);
  const int top = bounds.getY() + 25;
  const int height = std::max(std::max(bounds.getHeight() - 20, 0) - 10, 0);
  if (hasPeaks() && width > 0 && height > 0) {
    const auto& peaks = waveform->peaks;
    const float n = static_cast<float>(peaks.size());
    const float centre = static_cast<float>(top) + static_cast<float>(height) / 2.0f;
    g.setColour(themed(textColour).withAlpha(0.7f));
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      // Each peak stands in the middle of its own slot: with 100 peaks on 200 px, the first is
      // drawn 1 px from the left edge and the next 3 px from it.
      const float x = (static_cast<float>(i) + 0.5f) * static_cast<float>(width) / n + static_cast<float>(left);
      // The clamps keep high at or above the centre line and low at or below it, so a slot whose
      // samples lie on one side still touches the centre. At a height of 44 px, a maximum of 0.5
      // reaches 44 * 0.5 / 2 = 11 px up.
      const float high = std::clamp(peaks[i].max, 0.0f, 1.0f);
      const float low = std::clamp(peaks[i].min, -1.0f, 0.0f);
      g.drawLine(x, centre - static_cast<float>(height) * high / 2.0f, x,
                 centre - static_cast<float>(height) * low / 2.0f, 1.0f);
    }
    g.setColour(themed(accent));
    const int x = static_cast<int>(playhead * width + left);
    g.drawVerticalLine(x, static_cast<float>(top), static_cast<float>(top + height));
  }
  if (hasKeyboardFocus(false)) {
    g.setColour(themed(accent));
    g.drawRoundedRectangle(bounds.toFloat(), 5.0f, 1.0f);
  }
}

// Serves press and drag alike, so a drag seeks again on each move. With Shift held the target is 0
// wherever the pointer is. The focus callback runs first, before a seek can start playback.
void FileBrowser::PreviewWaveform::pointer(const juce::MouseEvent& event) {
  if (!event.mods.isLeftButtonDown())
    return;
  if (onPointerDown)
    onPointerDown();
  seekTo(event.mods.isShiftDown() ? 0.0 : fractionAt(event.x));
}

void FileBrowser::PreviewWaveform::mouseDown(const juce::MouseEvent& event) {
  pointer(event);
}

void FileBrowser::PreviewWaveform::mouseDrag(const juce::MouseEvent& event) {
  pointer(event);
}

bool FileBrowser::PreviewWaveform::keyPressed(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  // Modified keys are passed on to the parent, so Alt+Left still steps back through the browser's
  // history instead of seeking.
  if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
    return false;
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::endKey)
    seekTo(1.0);
  else if (code == juce::KeyPress::homeKey)
    seekTo(0.0);
  else if (code == juce::KeyPress::leftKey)
    seekTo(playhead - keyStep);
  else if (code == juce::KeyPress::rightKey)
    seekTo(playhead + keyStep);
  else
    return false;
  return true;
}

// ---- The list ----

FileBrowser::PreviewListBox::PreviewListBox(FileBrowser& o) : juce::ListBox("Folders and audio files", &o), owner(o) {
  setMultipleSelectionEnabled(true);
  setRowHeight(FileBrowser::rowHeight);
  setTitle("Sample folders and files");
  setTooltip("Up/Down selects; Right opens a folder; Left goes up. Drag samples to pads. Return or double-click opens "
             "folders or loads samples. Space previews; Escape stops.");
  setDescription("Use Up and Down to select and Shift with those keys to extend the selection. Right opens the "
                 "selected folder; Left goes to its parent. Command-click on Mac or Control-click on Windows toggles "
                 "files. Select up to " +
                 juce::String(FileBrowser::maxDragFiles) +
                 " files to load onto consecutive pads. Drag samples to pads. Return or double-click opens a folder "
                 "or loads selected samples. Space plays or stops one selected file; Escape stops preview. Auto play "
                 "auditions single selections when enabled.");
}

bool FileBrowser::PreviewListBox::keyPressed(const juce::KeyPress& key) {
  // The browser decides on these: a scan to cancel, the preview, the
  // folder to open or leave.
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::spaceKey || code == juce::KeyPress::escapeKey || code == juce::KeyPress::leftKey ||
      code == juce::KeyPress::rightKey)
    return false;
  // The base class handles the rest, such as Up, Down and Return, and comes back to the browser
  // through selectedRowsChanged and returnKeyPressed.
  return juce::ListBox::keyPressed(key);
}

void FileBrowser::PreviewListBox::focusGained(FocusChangeType type) {
  // If Space is already held when the focus arrives, its key repeats would toggle the preview.
  // Starting latched makes listKey ignore them until keyStateChanged sees the key released.
  spaceLatched = spaceDown();
  juce::ListBox::focusGained(type);
}

void FileBrowser::PreviewListBox::focusLost(FocusChangeType type) {
  spaceLatched = spaceDown();
  juce::ListBox::focusLost(type);
}

// ---- The browser ----

FileBrowser::FileBrowser(const juce::File& libraryFile) {
  for (auto* label : {&locationLabel, &guidanceLabel, &emptyTitle, &emptyBody}) {
    label->setFont(juce::Font(12.0f));
    ui::setThemeColour(*label, juce::Label::textColourId, juce::Colour(secondary));
    addAndMakeVisible(*label);
  }
  locationLabel.setFont(juce::Font(13.0f, juce::Font::bold));
  ui::setThemeColour(locationLabel, juce::Label::textColourId, juce::Colour(textColour));
  locationLabel.setTitle("Current sample folder");
  guidanceLabel.setTitle("Import selection and destination");
  guidanceLabel.setJustificationType(juce::Justification::topLeft);
  emptyTitle.setFont(juce::Font(16.0f, juce::Font::bold));
  ui::setThemeColour(emptyTitle, juce::Label::textColourId, juce::Colour(textColour));
  emptyTitle.setJustificationType(juce::Justification::centred);
  emptyBody.setJustificationType(juce::Justification::centredTop);
  emptyTitle.setInterceptsMouseClicks(false, false);
  emptyBody.setInterceptsMouseClicks(false, false);

  for (auto* b : {&folderButton, &favoritesButton, &recentButton})
    b->getProperties().set("workspace", true);
  folderButton.onClick = [this] { setView(View::folder); };
  favoritesButton.onClick = [this] { setView(View::favorites); };
  recentButton.onClick = [this] { setView(View::recent); };
  addFavoriteButton.setTooltip(
      "Add the current folder to favorites. Use the stars beside samples to save individual files.");
  addFavoriteButton.onClick = [this] {
    if (addFavoriteButton.isEnabled() && folder != juce::File()) {
      store->toggleFavorite(folder, LocationKind::folder);
      refreshFromLibrary();
    }
  };
  clearRecentButton.setTooltip(
      "Clear recently previewed or imported files. This does not delete files or change the kit.");
  clearRecentButton.onClick = [this] {
    if (clearRecentButton.isEnabled()) {
      store->clearRecent();
      refreshFromLibrary();
    }
  };
  chooseFolderButton.setTooltip("Show immediate folders and supported audio filenames. Symbolic links are skipped.");
  chooseFolderButton.onClick = [this] { chooseFolder(); };
  emptyFolderButton.onClick = [this] { chooseFolder(); };
  upButton.setTooltip("Go to the parent folder. Left also goes up when browsing the file list.");
  upButton.onClick = [this] {
    if (upButton.isEnabled())
      openFolder(folder.getParentDirectory());
  };
  refreshButton.setMouseClickGrabsKeyboardFocus(false);
  refreshButton.onClick = [this] {
    // One button has both roles, and updateControls changes its text along with scanning.
    if (scanning)
      cancelScan();
    else
      refresh();
  };
  backButton.setTooltip("Go back to the previous browser location. Alt+Left also goes back.");
  backButton.onClick = [this] { goBack(); };
  forwardButton.setTooltip("Go forward to the next browser location. Alt+Right also goes forward.");
  forwardButton.onClick = [this] { goForward(); };

  filter.setTitle("Filter sample filenames");
  filter.setName("Filter sample filenames");
  filter.setTextToShowWhenEmpty("Search audio filenames...", themed(secondary));
  filter.setTooltip("Match part of an audio filename, ignoring case. Folders remain visible.");
  filter.setInputRestrictions(256);
  filter.setIndents(10, 7);
  ui::setThemeColour(filter, juce::TextEditor::backgroundColourId, juce::Colour(background));
  ui::setThemeColour(filter, juce::TextEditor::textColourId, juce::Colour(textColour));
  ui::setThemeColour(filter, juce::TextEditor::focusedOutlineColourId, juce::Colour(accent));
  // Filtering works on the entries already listed, so typing starts no new scan.
  filter.onTextChange = [this] { resetVisibleRows(); };
  filter.onReturnKey = [this] { listBox.grabKeyboardFocus(); };
  filter.onEscapeKey = [this] { cancelScan(); };
  clearFilterButton.setTitle("Clear filename filter");
  clearFilterButton.setTooltip("Show all audio filenames in this view.");
  clearFilterButton.onClick = [this] {
    // The text is set without a change notification, so the rows have to be rebuilt by hand on the
    // next line.
    filter.setText({}, false);
    resetVisibleRows();
    if (isShowing())
      filter.grabKeyboardFocus();
  };

  ui::setThemeColour(listBox, juce::ListBox::backgroundColourId, juce::Colour(background));
  ui::setThemeColour(listBox, juce::ListBox::outlineColourId, juce::Colour(0xff303744));
  // The item ids are the SearchScope values, and updateControls addresses the first two as 1 and
  // 2. A change of the enum's numbers has to reach those calls too; 0 is not usable, because a
  // ComboBox reads it as no selection.
  scopeBox.addItem("This folder", static_cast<int>(SearchScope::thisFolder));
  scopeBox.addItem("Include subfolders", static_cast<int>(SearchScope::includeSubfolders));
  scopeBox.addItem("All saved folders", static_cast<int>(SearchScope::allSavedFolders));
  scopeBox.setSelectedId(static_cast<int>(SearchScope::thisFolder), juce::dontSendNotification);
  scopeBox.setTitle("Sample search scope");
  scopeBox.setTooltip("Search this location, its subfolders, or every saved folder. Results appear as scanning "
                      "progresses; Cancel stops the scan.");
  scopeBox.onChange = [this] { setScope(static_cast<SearchScope>(scopeBox.getSelectedId())); };

  previewButton.setTitle("Play preview");
  previewButton.setTooltip("Hear the selected file without changing your kit. With the file list focused, Space plays "
                           "or stops preview.");
  previewButton.onClick = [this] { previewSelection(); };
  stopButton.setTitle("Stop preview");
  stopButton.setTooltip("Stop playback, cancel loading, or release prepared preview audio. With the file list "
                        "focused, Escape also stops preview.");
  stopButton.onClick = [this] {
    if (stopButton.isEnabled())
      stopPreview(false, false);
  };
  autoPlay.setTitle("Auto play");
  autoPlay.setTooltip("Automatically preview one selected sample. Folders and multiple selections stay silent.");
  autoPlay.setToggleState(true, juce::dontSendNotification);
  autoPlay.onClick = [this] {
    if (autoPlay.getToggleState())
      previewSelection();
    else
      stopPreview(false, false);
  };
  matchTempo.setTitle("Match tempo");
  matchTempo.onClick = [this] {
    if (onMatchTempoChanged)
      onMatchTempoChanged();
  };
  strip.onSeek = [this](double position) {
    if (onSeekAudition)
      onSeekAudition(position);
  };
  // Space and Escape keep working after a click on the strip.
  strip.onPointerDown = [this] {
    if (isShowing() && listBox.isEnabled())
      listBox.grabKeyboardFocus();
  };

  for (juce::Component* c : std::initializer_list<juce::Component*>{
           &folderButton, &favoritesButton, &recentButton, &scopeBox, &backButton, &forwardButton, &upButton,
           &chooseFolderButton, &addFavoriteButton, &clearRecentButton, &refreshButton, &filter, &clearFilterButton,
           &listBox, &previewButton, &stopButton, &autoPlay, &matchTempo, &strip})
    addAndMakeVisible(c);
  // Starts hidden, and updateEmptyState shows it when no folder is chosen. The labels are raised
  // afterwards, since the button covers the whole list area and would otherwise lie over their
  // text.
  addChildComponent(emptyFolderButton);
  emptyTitle.toFront(false);
  emptyBody.toFront(false);

  // The store has to be open before updateControls and updateStatus, which both read it, and
  // before the first timer tick polls it.
  store = BrowserLibraryStore::open(libraryFile);
  setTitle("File browser");
  setWantsKeyboardFocus(true);
  updateControls();
  updateStatus();
  startTimer(30);
}

FileBrowser::~FileBrowser() {
  stopTimer();
  // Raising the generation first marks the results of running jobs as outdated. The pool is then
  // waited for without a time limit, so no job is still at work when the members are destroyed.
  // The list loses its model last, because that model is this object.
  ++mailbox->generation;
  chooser.reset();
  pool.removeAllJobs(true, -1);
  listBox.setModel(nullptr);
}

void FileBrowser::paint(juce::Graphics& g) {
  g.setColour(themed(surface));
  g.fillRoundedRectangle(getLocalBounds().toFloat(), 10.0f);
}

void FileBrowser::paintOverChildren(juce::Graphics& g) {
  // The same 130 px limit as in resized(), where the title moves to the middle of the list. At
  // exactly 130 px the title starts at 61 and the glyph at 61 - 44 = 17, which still lies inside
  // the list.
  if (!emptyTitle.isVisible() || listBox.getHeight() < 130)
    return;
  // JUCE's in-window chooser opens as a child in front of the empty-state
  // labels; the glyph belongs to the list under it, not on top of the box.
  for (int i = getIndexOfChildComponent(&emptyBody) + 1; i < getNumChildComponents(); ++i)
    if (const auto* child = getChildComponent(i); child->isVisible())
      g.excludeClipRegion(child->getBounds());
  const float cx = static_cast<float>(listBox.getBounds().getCentreX());
  const float y = static_cast<float>(emptyTitle.getY() - 44);
  g.setColour(themed(accent).withAlpha(0.08f));
  g.fillRoundedRectangle(cx - 23.0f, y - 5.0f, 46.0f, 40.0f, 10.0f);
  drawFolderGlyph(g, {cx - 15.0f, y, 30.0f, 30.0f}, themed(accent).withAlpha(0.75f));
}

void FileBrowser::resized() {
  // Strips are cut from the top and the bottom, and the list receives what is left. Each cut
  // changes the area for the next, so the order of the statements is the order on screen.
  auto area = getLocalBounds().reduced(12);
  auto row = area.removeFromTop(30);
  folderButton.setBounds(row.removeFromLeft(64));
  row.removeFromLeft(4);
  favoritesButton.setBounds(row.removeFromLeft(80));
  row.removeFromLeft(4);
  recentButton.setBounds(row.removeFromLeft(64));
  row.removeFromLeft(8);
  scopeBox.setBounds(row);
  area.removeFromTop(8);

  row = area.removeFromTop(30);
  backButton.setBounds(row.removeFromLeft(30));
  row.removeFromLeft(2);
  forwardButton.setBounds(row.removeFromLeft(30));
  row.removeFromLeft(2);
  placeIfShown(upButton, row, false);
  // Cut from the right end before the optional buttons, so its place stays the same whether they
  // are shown or not. The location label takes the remainder of the row.
  refreshButton.setBounds(row.removeFromRight(30));
  row.removeFromRight(4);
  placeIfShown(chooseFolderButton, row, false);
  placeIfShown(addFavoriteButton, row, true);
  placeIfShown(clearRecentButton, row, true);
  locationLabel.setBounds(row);
  area.removeFromTop(6);

  row = area.removeFromTop(30);
  placeIfShown(clearFilterButton, row, true);
  filter.setBounds(row);
  area.removeFromTop(8);

  row = area.removeFromBottom(32);
  previewButton.setBounds(row.removeFromLeft(32));
  row.removeFromLeft(6);
  stopButton.setBounds(row.removeFromLeft(32));
  row.removeFromLeft(12);
  autoPlay.setBounds(row.removeFromLeft(112));
  row.removeFromLeft(6);
  matchTempo.setBounds(row);
  area.removeFromBottom(6);

  if (strip.isVisible()) {
    // A browser less than 550 px high gets the low strip of 48 px, others 76. The min keeps the
    // strip from taking more than is left.
    strip.setBounds(area.removeFromBottom(std::min(area.getHeight(), getHeight() < 550 ? 48 : 76)));
    area.removeFromBottom(6);
  }
  guidanceLabel.setBounds({});
  if (guidanceLabel.isVisible()) {
    guidanceLabel.setBounds(area.removeFromBottom(28));
    area.removeFromBottom(4);
  }
  listBox.setBounds(area);
  emptyFolderButton.setBounds(area.reduced(1));

  const int width = std::clamp(area.getWidth() - 24, 0, 380);
  // In a low list the two labels are centred as one block of 26 + 2 + 40 = 68 px: a height of 100
  // gives an offset of 16, and below 68 the max holds it at 0. From 130 px on, the title starts
  // just above the middle and leaves room for the glyph.
  const int offset = area.getHeight() >= 130 ? area.getHeight() / 2 - 4 : std::max(0, (area.getHeight() - 68) / 2);
  emptyTitle.setBounds(area.getCentreX() - width / 2, area.getY() + offset, width, 26);
  emptyBody.setBounds(area.getCentreX() - width / 2, area.getY() + offset + 28, width, 40);
  // A new height brings other rows into view, so the demand for their metadata is worked out
  // again.
  refreshMetadataDemand(true);
}

// ---- Navigation ----

void FileBrowser::chooseFolder() {
  // A choice by the user overrides the pending switch to the favourites once the store has loaded.
  showFavoritesWhenLoaded = false;
  chooser = std::make_unique<juce::FileChooser>("Choose a sample folder", folder, "*", true, false, this);
  // The dialog answers later, perhaps after the browser is gone, hence the weak reference. The
  // chooser is a member because it has to outlive this call; an empty result means the dialog was
  // cancelled.
  juce::WeakReference<FileBrowser> self(this);
  chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                       [self](const juce::FileChooser& c) {
                         if (auto* browser = self.get(); browser != nullptr && c.getResult() != juce::File())
                           browser->openFolder(c.getResult());
                       });
}

void FileBrowser::navigateTo(const Location& location, bool record) {
  showFavoritesWhenLoaded = false;
  // The place being left is recorded, and only if the move leads somewhere else, so pressing the
  // current view's button rescans without a history step. A fresh move also drops the forward
  // steps. goBack and goForward pass false, as they shift the steps themselves.
  if (record && (location.view != currentView || location.folder != folder)) {
    backHistory.push_back({currentView, folder});
    // Over the limit, the oldest step is forgotten.
    if (backHistory.size() > static_cast<std::size_t>(historyLimit))
      backHistory.erase(backHistory.begin());
    forwardHistory.clear();
  }
  currentView = location.view;
  folder = location.folder;
  // A wider search scope belongs to the place it was chosen in, so moving on returns to the plain
  // folder scope. The box is set silently; a notification would run setScope and start a second
  // scan.
  if (searchScope != SearchScope::thisFolder) {
    searchScope = SearchScope::thisFolder;
    scopeBox.setSelectedId(static_cast<int>(searchScope), juce::dontSendNotification);
  }
  requestScan(false);
}

void FileBrowser::openFolder(const juce::File& target) {
  navigateTo({View::folder, target}, true);
}

void FileBrowser::setView(View view) {
  // The folder travels along with the view, so going to the favourites and then back to the folder
  // view lands in the same folder.
  navigateTo({view, folder}, true);
}

void FileBrowser::goBack() {
  if (backHistory.empty())
    return;
  // With A and B in the back history and C on screen, this shows B, leaves A behind it and puts C
  // in the forward history. The current place has to be pushed before navigateTo overwrites it.
  const auto step = backHistory.back();
  backHistory.pop_back();
  forwardHistory.push_back({currentView, folder});
  navigateTo(step, false);
}

void FileBrowser::goForward() {
  if (forwardHistory.empty())
    return;
  const auto step = forwardHistory.back();
  forwardHistory.pop_back();
  backHistory.push_back({currentView, folder});
  navigateTo(step, false);
}

void FileBrowser::navigationButton(bool back) {
  if (!isEnabled())
    return;
  if (back)
    goBack();
  else
    goForward();
}

void FileBrowser::setScope(SearchScope scope) {
  showFavoritesWhenLoaded = false;
  searchScope = scope;
  scopeBox.setSelectedId(static_cast<int>(scope), juce::dontSendNotification);
  // The audition stops before the listing is replaced. A change of scope is not a history step,
  // since the view and the folder stay as they are.
  stopPreview(false, false);
  strip.clear();
  requestScan(false);
}

// Starts every listing, and voids whatever the previous one still had under way. With
// keepSelection the old rows stay until results arrive, and the selected files are remembered by
// path; without it the list empties at once. Callers set the view, folder and scope beforehand,
// because the request is built from them.
void FileBrowser::requestScan(bool keepSelection) {
  if (keepSelection) {
    restoreSelection.clear();
    for (const auto& entry : selectedEntries())
      restoreSelection.push_back(entry.file);
  } else {
    restoreSelection.clear();
    ++navigationCounter;
    lastMoveDirection = 0;
  }
  // Jobs carry the generation they were started with, and takeScanResults compares it. This is
  // needed because removeAllJobs with a timeout of 0 does not wait, so a job that is already
  // running may still post.
  const auto generation = ++mailbox->generation;
  pool.removeAllJobs(true, 0);
  {
    // What the previous scan or metadata batch left behind is dropped under the lock, since a job
    // may be writing there at the same moment.
    const juce::ScopedLock lock(mailbox->lock);
    mailbox->pending.reset();
    mailbox->metadataResults.clear();
    mailbox->wantedFiles.clear();
    mailbox->metadataBatchDone = false;
  }
  // A batch of the old generation no longer counts as running; otherwise scheduleMetadata would
  // wait for a completion flag that has just been cleared.
  metadataInFlight = false;
  // The one case with nothing to scan is the folder view without a folder, unless the saved
  // folders are searched. rebuildVisibleRows below then brings up the empty pane, and no job is
  // started.
  scanning = searchScope == SearchScope::allSavedFolders || currentView != View::folder || folder != juce::File();
  scanCancelled = false;
  entriesVisited = 0;
  scanMessage.clear();
  if (!keepSelection) {
    strip.clear();
    entries.clear();
  }
  rebuildVisibleRows(keepSelection);
  if (!scanning)
    return;
  // On a hidden page the timer may be stopped, but it is what takes the results over.
  keepTimer();
  // The request holds copies of what the job needs, so the worker does not reach into the store or
  // the browser, which belong to the message thread.
  BrowserScanRequest request;
  request.folder = folder;
  request.view = currentView;
  if (currentView == View::favorites) {
    request.locations = store->favorites();
    request.locationKinds = store->favoriteKinds();
  } else {
    // The kinds are looked up in the order of the locations, which keeps both lists the same
    // length with matching indexes.
    request.locations = store->recent();
    for (const auto& file : request.locations)
      request.locationKinds.push_back(store->kindOf(file));
  }
  request.favorites = store->favorites();
  request.favoriteKinds = store->favoriteKinds();
  request.scope = searchScope;
  request.generation = generation;
  request.mailbox = mailbox;
  pool.addJob([request] { runBrowserScanJob(request); });
}

void FileBrowser::cancelScan() {
  if (!scanning)
    return;
  // As in requestScan, the raised generation voids results that are still to come, and the mailbox
  // is emptied of those already posted.
  ++mailbox->generation;
  pool.removeAllJobs(true, 0);
  {
    const juce::ScopedLock lock(mailbox->lock);
    mailbox->pending.reset();
    mailbox->metadataResults.clear();
    mailbox->wantedFiles.clear();
    mailbox->metadataBatchDone = false;
  }
  metadataInFlight = false;
  scanning = false;
  // Remembered after the scan has ended: a partial listing cannot be added to the favourites, and
  // an empty one does not bring up the folder chooser pane.
  scanCancelled = true;
  // Rows of the last listing are kept only once this scan has looked at some.
  if (entriesVisited == 0)
    entries.clear();
  resetVisibleRows();
}

void FileBrowser::refresh() {
  if (scanning ||
      (currentView == View::folder && searchScope != SearchScope::allSavedFolders && folder == juce::File()))
    return;
  // The files may have changed on disk, so the audition and its waveform are given up before the
  // rescan. The selection is kept by path, and the scan's results restore it.
  stopPreview(false, false);
  strip.clear();
  ++navigationCounter;
  requestScan(true);
}

void FileBrowser::setFilterText(const juce::String& text) {
  filter.setText(text, false);
  resetVisibleRows();
}

// ---- Timer: scan batches, metadata and the store ----

void FileBrowser::timerCallback() {
  // The library goes first, as a change there may start a new scan. Results of the old one that
  // are waiting in the mailbox are then dropped instead of being shown for one tick.
  if (store->pollStatus())
    refreshFromLibrary();
  takeScanResults();
  // Checked last, because the results just taken may have finished the work that kept the timer
  // running.
  keepTimer();
}

void FileBrowser::setPageShown(bool shown) {
  pageHidden = !shown;
  keepTimer();
}

void FileBrowser::keepTimer() {
  // A hidden page keeps ticking until its work is done. If it is hidden during a scan, the timer
  // runs on until the final batch clears scanning and no metadata or store load is left, and then
  // it stops.
  const bool wanted = !pageHidden || scanning || metadataInFlight || store->isLoading();
  if (wanted && !isTimerRunning())
    startTimer(30);
  else if (!wanted && isTimerRunning())
    stopTimer();
}

// Finds a row by its path in the full listing, not in the filtered one, or returns null. The
// pointer leads into the vector, so it holds only until entries is next changed.
FileBrowser::Entry* FileBrowser::entryFor(const juce::File& file) {
  for (auto& entry : entries)
    if (entry.file == file)
      return &entry;
  return nullptr;
}

void FileBrowser::takeScanResults() {
  std::unique_ptr<ScanResult> result;
  std::vector<Entry> metadata;
  bool batchDone = false;
  {
    // The lock covers just the handover. Matching, sorting and drawing happen after it, so the
    // jobs are not held up by them.
    const juce::ScopedLock lock(mailbox->lock);
    result = std::move(mailbox->pending);
    metadata = std::move(mailbox->metadataResults);
    // A vector that has been moved from has unspecified contents, so it is cleared before the jobs
    // append again.
    mailbox->metadataResults.clear();
    batchDone = mailbox->metadataBatchDone;
    mailbox->metadataBatchDone = false;
  }
  if (batchDone)
    metadataInFlight = false;
  // Matched by path, since the rows may have been sorted or replaced while the batch was being
  // read. A file that is no longer listed is passed over.
  for (const auto& read : metadata)
    if (auto* entry = entryFor(read.file)) {
      entry->tempo = read.tempo;
      entry->key = read.key;
      entry->stamp = read.stamp;
      entry->frames = read.frames;
      entry->sampleRate = read.sampleRate;
      entry->channels = read.channels;
      entry->metadataDone = true;
    }
  if (!metadata.empty()) {
    // The visible rows are copies, so what was just written to entries has to be copied into them
    // before the repaint.
    for (auto& shown : visible)
      if (const auto* entry = entryFor(shown.file))
        shown = *entry;
    listBox.repaint();
    refreshMetadataDemand(false);
  } else if (batchDone) {
    // The batch ended without a result to show. The next files are still scheduled, but nothing on
    // screen changed, so no one is notified.
    scheduleMetadata(false);
  }

  // A result from an earlier generation belongs to another listing, and one that comes when no
  // scan is running was cancelled.
  if (result == nullptr || result->generation != mailbox->generation.load() || !scanning)
    return;
  for (const auto& [location, isDirectory] : result->savedLocations)
    store->setFavoriteKind(location, isDirectory ? LocationKind::folder : LocationKind::file);
  // Metadata already read passes on while its file is unchanged; a row whose
  // type is known tells a favourite's kind.
  const bool anyFavorites = !store->favorites().empty();
  // This pass needs the old listing for comparison, so it has to run before entries is extended or
  // replaced below.
  for (auto& entry : result->entries) {
    const auto* old = entryFor(entry.file);
    if (old != nullptr && old->metadataDone && old->stamp && LocalFileStamp::isCurrent(*old->stamp)) {
      entry.tempo = old->tempo;
      entry.key = old->key;
      entry.stamp = old->stamp;
      entry.frames = old->frames;
      entry.sampleRate = old->sampleRate;
      entry.channels = old->channels;
      entry.metadataDone = true;
    }
    if (entry.typeKnown && entry.available) {
      if (anyFavorites)
        store->setFavoriteKind(entry.file, entry.isDirectory ? LocationKind::folder : LocationKind::file);
    } else if (!entry.typeKnown && old != nullptr) {
      // A row whose type this scan could not tell keeps what was known about it, so a folder that
      // is out of reach for the moment still looks like a folder.
      entry.isDirectory = old->isDirectory;
      entry.typeKnown = old->typeKnown;
    }
  }
  if (result->append)
    entries.insert(entries.end(), result->entries.begin(), result->entries.end());
  else
    entries = std::move(result->entries);
  // Favourites and recent files stay in the order in which they were delivered; sorting them would
  // lose it.
  if (currentView == View::folder || searchScope == SearchScope::allSavedFolders)
    sortBrowserEntries(entries);
  entriesVisited = result->entriesVisited;
  scanMessage = result->message;
  if (result->final)
    scanning = false;
  // The rebuild restores the selection silently, so selectedRowsChanged does not report a loss.
  // Comparing the selected file before and after finds it: if the file has gone from the list, its
  // audition ends.
  const auto before = selectedFile();
  rebuildVisibleRows(true);
  // Kept from batch to batch until the final one, because a remembered file may turn up in any of
  // them.
  if (result->final)
    restoreSelection.clear();
  if (before != juce::File() && selectedFile() != before)
    stopPreview(false, false);
}

// Refilters entries into visible and selects again by path, as row numbers mean nothing after a
// change. If a refresh puts a new file above the selected one, the selection moves from row 1 to
// row 2 with its file. The old selection is read first, while the row numbers still match visible.
void FileBrowser::rebuildVisibleRows(bool keepSelection) {
  std::vector<juce::File> keep = restoreSelection;
  if (keepSelection)
    for (const auto& entry : selectedEntries())
      if (std::find(keep.begin(), keep.end(), entry.file) == keep.end())
        keep.push_back(entry.file);
  const auto text = filter.getText();
  visible.clear();
  for (const auto& entry : entries)
    if (browserFilterShows(entry, text))
      visible.push_back(entry);
  // updateContent and setSelectedRows can both report a selection change. The guard keeps these
  // from being taken for the user's and stopping or starting an audition.
  selectionGuard = true;
  listBox.updateContent();
  juce::SparseSet<int> rows;
  if (keepSelection)
    for (int i = 0; i < static_cast<int>(visible.size()); ++i)
      if (std::find(keep.begin(), keep.end(), visible[static_cast<std::size_t>(i)].file) != keep.end())
        rows.addRange({i, i + 1});
  listBox.setSelectedRows(rows, juce::dontSendNotification);
  // The guarded handler did not record this, so the anchor for the next move is set here.
  lastSelectedRow = listBox.getLastRowSelected();
  selectionGuard = false;
  listBox.repaint();
  updateControls();
  updateStatus();
  refreshMetadataDemand(true);
}

void FileBrowser::resetVisibleRows() {
  // The rows the user saw change under a new filter or a cancelled scan, so
  // no old selection is carried over, and the audition it had is let go.
  restoreSelection.clear();
  rebuildVisibleRows(false);
  strip.clear();
  stopPreview(false, true);
}

void FileBrowser::refreshFromLibrary() {
  if (store->revision() != seenRevision) {
    // Both comparisons come before the seen lists are updated further down, or they would find no
    // difference.
    const bool favoritesChanged = store->favorites() != seenFavorites;
    const bool recentChanged = store->recent() != seenRecent;
    // A rescan is needed only when the list on screen is made from what changed. Starring a file
    // in the folder view leaves the rows alone and just repaints its star.
    const bool rescan =
        ((currentView == View::favorites || searchScope == SearchScope::allSavedFolders) && favoritesChanged) ||
        (currentView == View::recent && recentChanged);
    seenRevision = store->revision();
    seenFavorites = store->favorites();
    seenRecent = store->recent();
    if (rescan)
      requestScan(true);
  }
  // Applies once, when the store has finished loading, and only if there is something to show. The
  // view is set directly, so this switch leaves no step in the back history.
  if (showFavoritesWhenLoaded && !store->isLoading()) {
    showFavoritesWhenLoaded = false;
    if (!store->favorites().empty()) {
      currentView = View::favorites;
      requestScan(true);
    }
  }
  updateControls();
  updateStatus();
  listBox.repaint();
}

// Gives a rectangle in screen coordinates: that of the first selected row, or of the whole list
// when nothing is selected or the row has no area.
juce::Rectangle<int> FileBrowser::loadAnchor() const {
  const int row = listBox.getSelectedRow();
  if (row >= 0) {
    const auto area = listBox.getRowPosition(row, true);
    if (!area.isEmpty())
      return listBox.localAreaToGlobal(area);
  }
  return listBox.getScreenBounds();
}

void FileBrowser::rememberRecentLocation(const juce::File& file) {
  store->addRecent(file);
  refreshFromLibrary();
}

// ---- Metadata demand ----

std::vector<FileBrowser::PrefetchCandidate> FileBrowser::previewCandidates() const {
  std::vector<PrefetchCandidate> out;
  std::vector<int> taken;
  // Takes a row once at most, and passes over folders, missing files, numbers outside the list and
  // rows that are already selected.
  const auto add = [&](int row, bool near) {
    if (row < 0 || row >= static_cast<int>(visible.size()) || listBox.isRowSelected(row) ||
        std::find(taken.begin(), taken.end(), row) != taken.end())
      return;
    const auto& entry = visible[static_cast<std::size_t>(row)];
    if (entry.isDirectory || !entry.available)
      return;
    taken.push_back(row);
    PrefetchCandidate c{entry.file, entry.stamp, std::nullopt, entry.frames, entry.sampleRate, entry.channels, near};
    // Zero stands for not read yet, and the duration then stays empty. 88200 frames at 44100 make
    // 2.0 seconds.
    if (entry.frames != 0 && entry.sampleRate != 0)
      c.duration = static_cast<double>(entry.frames) / entry.sampleRate;
    out.push_back(std::move(c));
  };
  // Without a row that is still selected there are no neighbours, and only the rows in view count.
  const int anchor = lastSelectedRow >= 0 && listBox.isRowSelected(lastSelectedRow) ? lastSelectedRow : -1;
  if (anchor >= 0)
    for (int distance = 1; distance <= 2; ++distance) {
      // The side the user is moving towards comes first. Going down from row 10 the order is 11,
      // 9, 12, 8; going up, or with no direction yet, it is 9, 11, 8, 12.
      const int d = lastMoveDirection > 0 ? distance : -distance;
      add(anchor + d, true);
      add(anchor - d, true);
    }
  auto* viewport = listBox.getViewport();
  if (viewport != nullptr && rowHeight > 0) {
    const int top = viewport->getViewPositionY() / rowHeight;
    // Rounded up, so a row that is partly in view counts. With rows of 24 px, for instance, a view
    // of 100 px scrolled by 12 gives (12 + 100 + 23) / 24 = 5, that is rows 0 to 4.
    const int bottom = (viewport->getViewPositionY() + viewport->getViewHeight() + rowHeight - 1) / rowHeight;
    for (int row = top; row < std::min(bottom, static_cast<int>(visible.size())); ++row)
      add(row, false);
  }
  return out;
}

void FileBrowser::refreshMetadataDemand(bool invalidate) {
  std::vector<juce::File> wanted;
  for (const auto& candidate : previewCandidates())
    wanted.push_back(candidate.file);
  // previewCandidates leaves out selected rows, so the selected file is added here.
  if (const auto file = selectedFile(); file != juce::File())
    wanted.push_back(file);
  {
    const juce::ScopedLock lock(mailbox->lock);
    mailbox->wantedFiles = wanted;
  }
  // The wanted list has to be in the mailbox first, because scheduleMetadata reads it from there.
  scheduleMetadata(invalidate);
  if (onPreviewCandidatesChanged)
    onPreviewCandidatesChanged();
}

void FileBrowser::scheduleMetadata(bool invalidate) {
  std::vector<juce::File> wanted;
  {
    const juce::ScopedLock lock(mailbox->lock);
    wanted = mailbox->wantedFiles;
  }
  // Rows that were read without a stamp get another chance: if a stamp can be taken now, they are
  // marked as unread. Callers that merely react to a finished batch pass false, so such rows are
  // not tried again on each batch.
  if (invalidate)
    for (const auto& file : wanted)
      if (auto* entry = entryFor(file); entry != nullptr && entry->metadataDone && !entry->stamp)
        if (auto stamp = LocalFileStamp::capture(file, 48000, 1)) {
          entry->stamp = stamp;
          entry->metadataDone = false;
          entry->frames = 0;
          entry->sampleRate = 0;
        }
  // One batch runs at a time. A demand that arrives meanwhile stays in wantedFiles and is taken up
  // when the batch reports that it is done.
  if (metadataInFlight)
    return;
  std::vector<juce::File> batch;
  for (const auto& file : wanted) {
    auto* entry = entryFor(file);
    if (entry == nullptr)
      continue;
    // The file has changed on disk since it was read, so its length and rate are forgotten and it
    // joins the batch again.
    if (entry->metadataDone && entry->stamp && !LocalFileStamp::isCurrent(*entry->stamp)) {
      entry->stamp.reset();
      entry->metadataDone = false;
      entry->frames = 0;
      entry->sampleRate = 0;
    }
    if (!entry->metadataDone && std::find(batch.begin(), batch.end(), file) == batch.end())
      batch.push_back(file);
    // Files beyond the limit are not lost: the end of this batch leads back here, and they are
    // then the first unread ones.
    if (batch.size() >= file_browser_metadata::filesPerJob)
      break;
  }
  if (batch.empty())
    return;
  metadataInFlight = true;
  // The timer has to run for the result to be collected, even on a hidden page.
  keepTimer();
  // The job gets its own copy of the mailbox pointer and of the file list, and does not refer to
  // the browser.
  auto box = mailbox;
  const auto generation = mailbox->generation.load();
  pool.addJob([box, generation, batch] { file_browser_metadata::readMetadataBatch(*box, generation, batch); });
}

// ---- Selection, loading and drag ----

juce::File FileBrowser::selectedFile() const {
  // Answers only for a single available file. Several rows, a folder or a missing file give an
  // empty File, which the audition code reads as nothing to play.
  if (listBox.getNumSelectedRows() != 1)
    return {};
  const int row = listBox.getSelectedRow(0);
  if (row < 0 || row >= static_cast<int>(visible.size()))
    return {};
  const auto& entry = visible[static_cast<std::size_t>(row)];
  return entry.available && !entry.isDirectory ? entry.file : juce::File();
}

// Returns copies in row order, so they stay valid when a later call replaces the listing, and
// files are handed over for loading in the order they appear on screen.
std::vector<FileBrowser::Entry> FileBrowser::selectedEntries() const {
  std::vector<Entry> out;
  const auto rows = listBox.getSelectedRows();
  for (int i = 0; i < rows.size(); ++i)
    if (rows[i] >= 0 && rows[i] < static_cast<int>(visible.size()))
      out.push_back(visible[static_cast<std::size_t>(rows[i])]);
  return out;
}

juce::Array<juce::File> FileBrowser::selectedAvailableFiles() const {
  juce::Array<juce::File> files;
  for (const auto& entry : selectedEntries())
    if (entry.available && !entry.isDirectory)
      files.add(entry.file);
  return files;
}

bool FileBrowser::loadSelection() {
  if (!padTargetReady)
    return false;
  const auto files = selectedAvailableFiles();
  // Too many files are refused as a whole, not cut down to the limit. Folders and missing files in
  // the selection have been left out by then, so two files and a folder load as two files.
  if (files.isEmpty() || files.size() > maxDragFiles)
    return false;
  // The workspace stops the audition as it loads.
  clearAuditionState();
  if (files.size() == 1) {
    if (onLoadFile)
      onLoadFile(files[0]);
  } else if (onLoadFiles) {
    onLoadFiles(files);
  }
  // files is a local copy, which matters in the recent view: refreshFromLibrary may start a rescan
  // there and replace the rows.
  for (const auto& file : files)
    store->addRecent(file);
  refreshFromLibrary();
  return true;
}

juce::var FileBrowser::dragDescription(const juce::SparseSet<int>& rows) const {
  juce::Array<juce::var> files;
  for (int i = 0; i < rows.size(); ++i) {
    const int row = rows[i];
    if (row < 0 || row >= static_cast<int>(visible.size()))
      continue;
    const auto& entry = visible[static_cast<std::size_t>(row)];
    if (entry.available && !entry.isDirectory)
      files.add(entry.file.getFullPathName());
  }
  // A void result means that there is nothing to drag. Too many files count as nothing here too,
  // the same rule as in loadSelection.
  if (files.isEmpty() || files.size() > maxDragFiles)
    return {};
  auto* object = new juce::DynamicObject();
  object->setProperty("type", "sorvane.sample-browser-files");
  object->setProperty("files", files);
  // DynamicObject is reference counted, and the var takes over the new object, so there is nothing
  // to delete.
  return juce::var(object);
}

juce::var FileBrowser::getDragSourceDescription(const juce::SparseSet<int>& rows) {
  if (!padTargetReady)
    return {};
  auto description = dragDescription(rows);
  // The audition stops only once there is something valid to drag; a failed attempt leaves it
  // playing.
  if (!description.isVoid())
    stopPreview(false, false);
  return description;
}

int FileBrowser::getNumRows() {
  return static_cast<int>(visible.size());
}

void FileBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) {
  if (row < 0 || row >= static_cast<int>(visible.size()))
    return;
  const auto& entry = visible[static_cast<std::size_t>(row)];
  if (selected) {
    g.setColour(themed(accent).withAlpha(0.22f));
    g.fillRoundedRectangle(juce::Rectangle<float>(0, 1, static_cast<float>(width), static_cast<float>(height - 2)),
                           5.0f);
  }
  // The margin of 8 and the star's 18 px make up the 26 px that listBoxItemClicked tests, so these
  // numbers have to change together.
  auto area = juce::Rectangle<int>(0, 0, width, height).reduced(8, 0);
  // The star: a saved favourite.
  const bool favorite = store->isFavorite(entry.file);
  juce::Path star;
  star.addStar(area.removeFromLeft(18).toFloat().getCentre(), 5, 3.0f, 7.0f);
  g.setColour(favorite ? themed(accent) : themed(secondary).withAlpha(0.4f));
  if (favorite)
    g.fillPath(star);
  else
    g.strokePath(star, juce::PathStrokeType(1.0f));
  area.removeFromLeft(6);

  g.setFont(juce::Font(12.0f));
  juce::String tags;
  // For an unavailable row the problem takes the place of the tempo and key.
  if (!entry.available) {
    tags = entry.problem;
  } else if (!entry.isDirectory) {
    if (entry.tempo && *entry.tempo > 0)
      tags << tempoText(*entry.tempo);
    if (entry.key.isNotEmpty())
      tags << (tags.isEmpty() ? "" : "  ") << "Key: " << entry.key;
  }
  if (tags.isNotEmpty()) {
    // The tags get at most half of what is left, so the name keeps the other half. In a row 300 px
    // wide, 300 - 16 - 18 - 6 = 260 px remain and the tags stop at 130.
    const int tagWidth = std::min(area.getWidth() / 2, juce::Font(12.0f).getStringWidth(tags) + 8);
    g.setColour(entry.available ? themed(secondary) : themed(0xffe07a6a));
    g.drawText(tags, area.removeFromRight(tagWidth), juce::Justification::centredRight, true);
  }
  g.setColour(entry.available ? themed(textColour) : themed(secondary).withAlpha(0.6f));
  g.setFont(juce::Font(13.0f, entry.isDirectory ? juce::Font::bold : juce::Font::plain));
  g.drawText(entry.isDirectory ? entry.name + "/" : entry.name, area, juce::Justification::centredLeft, true);
}

// Runs for changes made by the user: stops the old audition, then starts or prepares the new file.
// The order matters, as stopPreview clears the state that the new audition is about to set.
void FileBrowser::selectedRowsChanged(int lastRowSelected) {
  if (selectionGuard)
    return;
  // The callbacks below run code outside this class that might delete the browser, so its
  // existence is checked after each group before a member is touched.
  juce::WeakReference<FileBrowser> self(this);
  selectionGuard = true;
  // From row 3 to 5 the direction is 1, from 3 to 2 it is -1. previewCandidates uses it to decide
  // which neighbour comes first.
  if (lastRowSelected >= 0 && lastSelectedRow >= 0)
    lastMoveDirection = lastRowSelected > lastSelectedRow ? 1 : (lastRowSelected < lastSelectedRow ? -1 : 0);
  lastSelectedRow = lastRowSelected;
  strip.clear();
  const auto file = selectedFile();
  const bool autoPlayOn = autoPlay.getToggleState();
  // Tells whether another file follows at once, played when Auto play is on or merely prepared
  // when it is off. If one does, the stop keeps the loader warm; if not, as with a folder or
  // several rows, the audio is released.
  const bool follows = autoPlayOn ? onAudition != nullptr : onFileSelected != nullptr;
  stopPreview(auditionAvailable && file != juce::File() && follows, true);
  if (self == nullptr)
    return;
  // previewSelection checks for itself whether there is a file to play, so folders and multiple
  // selections stay silent.
  if (autoPlayOn)
    previewSelection();
  else if (auditionAvailable && onFileSelected && file != juce::File())
    onFileSelected(file);
  if (self == nullptr)
    return;
  // Held until here, so a selection change made inside a callback does not start this sequence
  // again.
  selectionGuard = false;
  updateControls();
  refreshMetadataDemand(true);
}

void FileBrowser::listBoxItemClicked(int row, const juce::MouseEvent& event) {
  if (row < 0 || row >= static_cast<int>(visible.size()))
    return;
  if (event.mods.isPopupMenu()) {
    showRowMenu(row);
    return;
  }
  // A click on the star toggles the favourite.
  if (event.x < 8 + 18)
    toggleFavorite(row);
}

void FileBrowser::toggleFavorite(int row) {
  // entry refers into visible, which refreshFromLibrary may rebuild, so it is used up before that
  // call.
  const auto& entry = visible[static_cast<std::size_t>(row)];
  store->toggleFavorite(entry.file, entry.isDirectory ? LocationKind::folder : LocationKind::file);
  refreshFromLibrary();
}

void FileBrowser::showRowMenu(int row) {
  // A copy, because the menu answers later and the rows may have been replaced by then.
  const auto entry = visible[static_cast<std::size_t>(row)];
  juce::PopupMenu menu;
  menu.addItem(1, store->isFavorite(entry.file) ? "Remove from favorites" : "Add to favorites");
  menu.addItem(2, "Show in file manager", entry.available);
  juce::WeakReference<FileBrowser> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options(), [self, entry](int choice) {
    auto* browser = self.get();
    if (browser == nullptr)
      return;
    // A menu closed without a choice reports 0, which matches neither branch.
    if (choice == 1) {
      browser->store->toggleFavorite(entry.file, entry.isDirectory ? LocationKind::folder : LocationKind::file);
      browser->refreshFromLibrary();
    } else if (choice == 2) {
      // The folder itself, or the file's folder; no shell in between.
      const auto target = entry.isDirectory ? entry.file : entry.file.getParentDirectory();
      juce::ChildProcess process;
      // The program and the path are separate arguments, so spaces in a folder name need no
      // quoting.
      process.start(juce::StringArray{"xdg-open", target.getFullPathName()}, 0);
    }
  });
}

void FileBrowser::listBoxItemDoubleClicked(int row, const juce::MouseEvent&) {
  if (row < 0 || row >= static_cast<int>(visible.size()))
    return;
  const auto& entry = visible[static_cast<std::size_t>(row)];
  // A folder opens alone, while a file loads the whole selection and not just the row that was
  // clicked.
  if (entry.isDirectory && entry.available)
    openFolder(entry.file);
  else
    loadSelection();
}

void FileBrowser::returnKeyPressed(int) {
  const auto rows = selectedEntries();
  // A folder opens only as the single selected row. Together with files it is skipped, and the
  // files load.
  if (rows.size() == 1 && rows.front().isDirectory && rows.front().available)
    openFolder(rows.front().file);
  else
    loadSelection();
}

// ---- Audition ----

void FileBrowser::togglePreview() {
  // Loading counts as running, so a second press cancels a slow load instead of requesting it
  // again.
  if (previewPlaying || previewLoading)
    stopPreview(false, false);
  else
    previewSelection();
}

void FileBrowser::previewSelection() {
  // Whether a preview may start is read from the button below, so the button has to be brought up
  // to date with the current selection first.
  updateControls();
  const auto file = selectedFile();
  if (!previewButton.isEnabled() || !onAudition || file == juce::File())
    return;
  // Loading is assumed at once, so the buttons respond before the audition reports back. The
  // callback comes last, as it may already deliver the real state through setAuditionState.
  previewLoading = true;
  previewPlaying = false;
  previewAudioHeld = false;
  auditionMessage.clear();
  updateControls();
  updateStatus();
  onAudition(file);
}

// Resets just the browser's own picture of the audition and tells no one. stopPreview adds the
// callback, while loadSelection relies on this part alone.
void FileBrowser::clearAuditionState() {
  previewLoading = false;
  previewPlaying = false;
  previewAudioHeld = false;
  auditionMessage.clear();
  updateControls();
  updateStatus();
}

void FileBrowser::stopPreview(bool keepForSelection, bool releaseAudio) {
  // Cleared before the callbacks, which may push a new state in that must not be wiped afterwards.
  clearAuditionState();
  // Keeping for the selection wins over releasing, so a call with both flags set goes to the first
  // handler. If the matching handler is not set, the next one that applies is used.
  if (keepForSelection && onSelectionStopsAudition)
    onSelectionStopsAudition();
  else if (releaseAudio && onReleaseAudition)
    onReleaseAudition();
  else if (onStopAudition)
    onStopAudition();
}

void FileBrowser::setPadTarget(int pad, bool canLoad) {
  // A negative pad means that none is selected. Loading and dragging both depend on this flag.
  padTargetReady = canLoad && pad >= 0;
  updateControls();
}

void FileBrowser::setAuditionState(bool available, bool loading, bool playing, const juce::String& message,
                                   bool showMessage, bool audioHeld) {
  auditionAvailable = available;
  previewLoading = loading;
  previewPlaying = playing;
  previewAudioHeld = audioHeld;
  auditionMessage = showMessage ? message : juce::String();
  updateControls();
  updateStatus();
}

void FileBrowser::setPreviewResult(const juce::File& file, double durationSeconds,
                                   BrowserWaveformCache::ResultPointer waveform, std::optional<double> tempo) {
  // A result can arrive after the selection has moved on; it is then ignored, so it cannot show up
  // under another file.
  if (file == juce::File() || file != selectedFile())
    return;
  // A waveform of another path, or of the file as it was before a change
  // on disk, is never shown as this file's.
  const bool stale = waveform != nullptr && (waveform->key.path != file.getFullPathName().toStdString() ||
                                             !LocalFileStamp::isCurrent(waveform->key));
  if (!std::isfinite(durationSeconds) || durationSeconds <= 0 || stale) {
    previewResultFile = juce::File();
    previewResultTempo.reset();
    strip.clear();
  } else {
    previewResultFile = file;
    // Zero, negative and non-finite tempos count as unknown, which later keeps Match tempo
    // disabled.
    previewResultTempo = tempo && std::isfinite(*tempo) && *tempo > 0 ? tempo : std::nullopt;
    strip.setWaveform(std::move(waveform), durationSeconds);
  }
  updateControls();
}

void FileBrowser::setPreviewPosition(double position) {
  strip.setPosition(position);
}

std::optional<double> FileBrowser::selectedFileTempo() const {
  // The tempo counts only for the file it was read from, and only while the strip holds a result.
  // Clearing the strip sets its length to 0, so the tempo lapses with it.
  if (previewResultFile != juce::File() && previewResultFile == selectedFile() && strip.duration() > 0)
    return previewResultTempo;
  return std::nullopt;
}

// ---- Controls and status ----

void FileBrowser::updateControls() {
  const bool folderView = currentView == View::folder;
  const bool stripWanted = selectedFile() != juce::File();
  bool relayout = false;
  // Notes whether a visibility really changed. One resized() at the end then covers them all, and
  // calls that change nothing, as most heartbeats do, cost no layout.
  const auto show = [&relayout](juce::Component& c, bool visibleNow) {
    if (c.isVisible() != visibleNow) {
      c.setVisible(visibleNow);
      relayout = true;
    }
  };
  show(clearRecentButton, currentView == View::recent);
  show(upButton, folderView);
  show(chooseFolderButton, folderView);
  show(addFavoriteButton, folderView);
  show(clearFilterButton, filter.getText().isNotEmpty());
  show(strip, stripWanted);

  const auto firstName =
      folderView ? "This folder" : (currentView == View::favorites ? "Saved locations" : "Recent samples");
  // Changing an item's text does not change what the closed box displays, so the selected name is
  // set separately below.
  scopeBox.changeItemText(1, firstName);
  if (scopeBox.getSelectedId() == 1 && scopeBox.getText() != firstName)
    scopeBox.setText(firstName, juce::dontSendNotification);
  scopeBox.setItemEnabled(2, folderView && folder != juce::File());
  folderButton.setToggleState(currentView == View::folder, juce::dontSendNotification);
  favoritesButton.setToggleState(currentView == View::favorites, juce::dontSendNotification);
  recentButton.setToggleState(currentView == View::recent, juce::dontSendNotification);

  const bool isFavorite = folder != juce::File() && store->isFavorite(folder);
  addFavoriteButton.setButtonText(isFavorite ? "Remove favorite" : "Add favorite");
  addFavoriteButton.setTitle(addFavoriteButton.getButtonText());
  addFavoriteButton.setToggleState(isFavorite, juce::dontSendNotification);
  if (folder != juce::File())
    addFavoriteButton.setTooltip(isFavorite ? "Remove " + folder.getFullPathName() + " from favorites."
                                            : "Add " + folder.getFullPathName() + " to favorites.");
  // Removing a favourite needs just a loaded store and no scan. Adding one also needs the folder
  // view and a listing that ended without a message or a cancel.
  addFavoriteButton.setEnabled(!store->isLoading() && !scanning && folder != juce::File() &&
                               (isFavorite || (folderView && scanMessage.isEmpty() && !scanCancelled)));
  clearRecentButton.setEnabled(currentView == View::recent && (!store->recent().empty() || store->isLoading()));

  refreshButton.setButtonText(scanning ? "Cancel scan" : "Refresh");
  refreshButton.setTitle(scanning ? "Cancel scan" : "Refresh browser view");
  refreshButton.setTooltip(scanning ? "Cancel this scan. Escape also cancels; it never loads a sound."
                                    : "Stop preview and check the current view for changed files. Keep the filter and "
                                      "selected locations.");
  refreshButton.setEnabled(scanning || searchScope == SearchScope::allSavedFolders || !folderView ||
                           folder != juce::File());
  // The root of a file system is its own parent, so there is nowhere further up to go.
  upButton.setEnabled(folderView && folder != juce::File() && folder.getParentDirectory() != folder);
  backButton.setEnabled(!backHistory.empty());
  forwardButton.setEnabled(!forwardHistory.empty());
  // The list is locked during a scan because batches replace its rows. keyPressed therefore has to
  // treat Escape before it asks whether the list is enabled.
  listBox.setEnabled(!scanning);

  // previewSelection tests this enabled state, so the condition also governs Space and Auto play,
  // not just the mouse.
  previewButton.setEnabled(auditionAvailable && !scanning && !previewLoading && stripWanted);
  // Prepared audio that is not playing can be stopped as well, which releases it.
  stopButton.setEnabled(previewLoading || previewPlaying || previewAudioHeld);
  const bool tempoKnown = selectedFileTempo().has_value();
  matchTempo.setEnabled(tempoKnown && auditionAvailable && !scanning && !previewLoading);
  matchTempo.setTooltip(tempoKnown ? "Preview at the current sampler tempo, or the DAW tempo when hosted, while "
                                     "preserving pitch."
                                   : "The selected sample has no tempo information.");
  strip.setEnabled(auditionAvailable && !scanning);

  // The root has an empty file name, so its full path stands in for the name.
  juce::String location;
  if (searchScope == SearchScope::allSavedFolders)
    location = "All saved folders";
  else if (folderView)
    location = folder == juce::File()
                   ? juce::String("No folder selected")
                   : (folder.getFileName().isEmpty() ? folder.getFullPathName() : folder.getFileName());
  else
    location = currentView == View::favorites ? "Saved locations" : "Recent samples";
  locationLabel.setText(location, juce::dontSendNotification);
  const auto description = folderView ? folder.getFullPathName()
                                      : (currentView == View::favorites
                                             ? "Favorite locations (" + juce::String(store->favorites().size()) + "/64)"
                                             : "Recently used files (" + juce::String(store->recent().size()) + "/32)");
  locationLabel.setTooltip(description);
  locationLabel.setDescription(description);

  const auto selected = selectedAvailableFiles();
  juce::String guidance;
  if (!padTargetReady)
    guidance = "Select a pad to load sounds onto.";
  else if (selected.size() > maxDragFiles)
    guidance = "Select no more than 128 files to load.";
  else if (selected.size() > 1)
    guidance = "Return loads " + juce::String(selected.size()) + " files onto consecutive pads.";
  else if (selected.size() == 1)
    guidance = "Return loads the selected file onto the current pad; Space previews it.";
  guidanceLabel.setText(guidance, juce::dontSendNotification);
  guidanceLabel.setTooltip(guidance);
  // Without guidance the row goes to the list. This has to come before the relayout check, as it
  // may be the one change that needs it.
  show(guidanceLabel, guidance.isNotEmpty());

  if (relayout)
    resized();
}

void FileBrowser::updateStatus() {
  // The most immediate cause wins: the audition's message, then the scan's, then the library's.
  juce::String message = auditionMessage;
  if (message.isEmpty())
    message = scanMessage;
  if (message.isEmpty() && store->needsAttention())
    message = store->statusText();
  // This runs on each heartbeat, so an unchanged message must not open the popup again. Once the
  // message has cleared, the same text counts as new and is shown once more.
  if (message.isNotEmpty() && message != lastShown && isShowing())
    errorPopup.show(this, "Browser needs your attention", message);
  lastShown = message;
  updateEmptyState();
}

void FileBrowser::updateEmptyState() {
  juce::String title, body;
  // An empty title stands for no empty state, so a running scan or a list with rows hides the
  // labels. A scan message is tested first, as it explains the missing rows better than the texts
  // for each view.
  if (visible.empty() && !scanning) {
    if (scanMessage.isNotEmpty()) {
      title = "Folder unavailable";
      body = scanMessage;
    } else if (currentView == View::folder && folder == juce::File() && searchScope != SearchScope::allSavedFolders) {
      title = "Choose a sample folder";
      body = "Drag samples onto pads to load them.";
    } else if (currentView == View::favorites) {
      title = "No favorites yet";
      body = "Use the stars beside samples and folders to save them here.";
    } else if (currentView == View::recent) {
      title = "No recent samples";
      body = "Samples you preview or load appear here.";
    } else {
      title = "No audio files here";
      body = filter.getText().isNotEmpty() ? "No filename matches the filter." : "This folder holds no samples.";
    }
  }
  emptyTitle.setText(title, juce::dontSendNotification);
  emptyBody.setText(body, juce::dontSendNotification);
  const bool empty = title.isNotEmpty();
  // Stricter than the empty state: the button covers the list only in the folder view with no
  // folder chosen, not where a filter or an empty folder left no rows.
  const bool pane = empty && !scanning && !scanCancelled && scanMessage.isEmpty() &&
                    searchScope == SearchScope::thisFolder && currentView == View::folder && folder == juce::File();
  if (emptyTitle.isVisible() != empty || emptyFolderButton.isVisible() != pane) {
    emptyTitle.setVisible(empty);
    emptyBody.setVisible(empty);
    emptyFolderButton.setVisible(pane);
    emptyFolderButton.setEnabled(pane);
    repaint();
  }
}

bool FileBrowser::keyPressed(const juce::KeyPress& key) {
  // Mouse buttons are taken out, because the exact comparisons below would fail while one is held.
  const auto mods = key.getModifiers().withoutMouseButtons();
  const int code = key.getKeyCode();
  const bool active = isShowing() && isEnabled();
  if (active && mods == juce::ModifierKeys::altModifier) {
    if (code == juce::KeyPress::leftKey) {
      goBack();
      return true;
    }
    if (code == juce::KeyPress::rightKey) {
      goForward();
      return true;
    }
    if (code == juce::KeyPress::upKey && upButton.isEnabled()) {
      openFolder(folder.getParentDirectory());
      return true;
    }
  }
  // Comes before the check of the list, which is disabled during a scan; further down, Escape
  // could no longer cancel it.
  if (code == juce::KeyPress::escapeKey && scanning) {
    cancelScan();
    return true;
  }
  if (!active || !listBox.isEnabled())
    return false;
  auto* focused = juce::Component::getCurrentlyFocusedComponent();
  const bool onBrowser = focused == this;
  const bool inList = focused != nullptr && (focused == &listBox || listBox.isParentOf(focused));
  // Plain keys act only with the focus on the browser itself or in the list. In the filter field,
  // Left and Right keep moving the caret.
  if (!onBrowser && !inList)
    return false;
  if (mods == juce::ModifierKeys()) {
    // Right and Left are consumed even if there is no folder to open or leave, so they go no
    // further up.
    if (code == juce::KeyPress::rightKey) {
      openSelectedFolder();
      return true;
    }
    if (code == juce::KeyPress::leftKey) {
      if (upButton.isEnabled())
        openFolder(folder.getParentDirectory());
      return true;
    }
  }
  if (onBrowser && (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) &&
      (mods == juce::ModifierKeys() || mods == juce::ModifierKeys::shiftModifier)) {
    // With the focus on the browser itself, the first arrow press both moves the focus to the list
    // and takes effect there.
    listBox.grabKeyboardFocus();
    return listBox.keyPressed(key);
  }
  return inList && listKey(key);
}

// Space and Escape with the list focused.
bool FileBrowser::listKey(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  const bool modified = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
  if (key.getKeyCode() == juce::KeyPress::spaceKey) {
    // A held Space repeats. The first press toggles the preview and sets the latch, and repeats
    // are consumed without effect until the key is released. A modified press sets the latch too,
    // so letting go of Shift while holding Space starts nothing.
    const bool wasLatched = listBox.spaceLatched;
    listBox.spaceLatched = true;
    if (modified)
      return false;
    if (!wasLatched)
      togglePreview();
    return true;
  }
  // With nothing to stop, Escape is not consumed and remains available to the parent.
  if (key.getKeyCode() == juce::KeyPress::escapeKey && !modified &&
      (previewLoading || previewPlaying || previewAudioHeld)) {
    stopPreview(false, false);
    return true;
  }
  return false;
}

bool FileBrowser::keyStateChanged(bool) {
  // Returns false although it may clear the latch, since it only watches the key and leaves the
  // event to others.
  if (!PreviewListBox::spaceDown())
    listBox.spaceLatched = false;
  return false;
}

bool FileBrowser::openSelectedFolder() {
  const auto rows = listBox.getSelectedRows();
  if (rows.size() != 1 || scanning)
    return false;
  const int row = rows[0];
  if (row < 0 || row >= static_cast<int>(visible.size()) || !visible[static_cast<std::size_t>(row)].isDirectory ||
      !visible[static_cast<std::size_t>(row)].available)
    return false;
  // The path is copied into a Location before the listing is cleared, so passing a reference into
  // visible works here.
  openFolder(visible[static_cast<std::size_t>(row)].file);
  return true;
}

} // namespace sorvane::prototype
