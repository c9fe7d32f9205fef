/*
 * Shows recent files in a popup and finds out in the background which of them can be chosen. The
 * constructor makes one disabled row per file and queues checkAvailability on the pool; the job
 * writes into the mailbox, and a timer carries the results to the rows through applyStatuses until
 * none is pending. Clicks on rows go to chooseRow, and navigation keys, whether a row or the menu
 * has the focus, go to moveFocus. Files, rows and statuses share one index, so none may be
 * reordered alone.
 */
#include "app/ui/RecentSampleMenu.h"

#include "app/ui/SorvaneLookAndFeel.h"
#include "platform/PlainFileEntry.h"

namespace sorvane::prototype {

namespace {

constexpr float disabledOpacity = 0.42f;

bool modifiersHeld(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}

} // namespace

RecentSampleMenu::Row::Row(const juce::File& file, bool forProjects)
    : juce::Button(file.getFileName()), folder(file.getParentDirectory().getFullPathName()), projects(forProjects) {}

// The enabled flag set here is what chooseRow, moveFocus and the space key test later. The state
// also goes into the description and tooltip, so it does not depend on the painted badge alone.
void RecentSampleMenu::Row::setAvailability(int value) {
  status = value;
  setEnabled(value == available);
  setTitle(getButtonText());
  juce::String description = folder;
  juce::String tip = getButtonText() + "\n" + folder;
  if (value == checking) {
    description << ". Checking availability.";
    tip << "\nChecking availability";
  } else if (value == unavailable) {
    description << ". File unavailable.";
    tip << "\nFile unavailable";
  } else {
    description << (projects ? ". Open project." : ". Load sample.");
  }
  setDescription(description);
  setTooltip(tip);
  repaint();
}

bool RecentSampleMenu::Row::keyPressed(const juce::KeyPress& key) {
  // Without a moveFocus callback the row acts as a plain button.
  if (modifiersHeld(key) || !moveFocus)
    return juce::Button::keyPressed(key);
  if (key.isKeyCode(juce::KeyPress::spaceKey)) {
    // A row still waiting for its status swallows the key, so that the menu
    // does not take it as a choice of the whole item.
    if (isEnabled())
      triggerClick();
    return true;
  }
  const int code = key.getKeyCode();
  // These are the direction codes moveFocus takes; 0 marks a key that is left to the button, such
  // as Return.
  const int direction = code == juce::KeyPress::homeKey   ? -2
                        : code == juce::KeyPress::endKey  ? 2
                        : code == juce::KeyPress::upKey   ? -1
                        : code == juce::KeyPress::downKey ? 1
                                                          : 0;
  if (direction == 0)
    return juce::Button::keyPressed(key);
  moveFocus(direction);
  return true;
}

void RecentSampleMenu::Row::paintButton(juce::Graphics& g, bool highlighted, bool down) {
  const bool enabled = isEnabled();
  // Keyboard focus lights a row just as the mouse does, but a disabled row stays unlit.
  const bool lit = enabled && (highlighted || down || hasKeyboardFocus(false));
  if (lit) {
    g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
    g.fillRoundedRectangle(getLocalBounds().toFloat().reduced(3.0f, 1.0f), 4.0f);
  }
  const auto textColour = findColour(lit ? juce::PopupMenu::highlightedTextColourId : juce::PopupMenu::textColourId);

  const int width = juce::jmax(0, getWidth() - 24);
  // In a 46-pixel row the name takes y 4 to 24 and the folder 24 to 42.
  const int nameHeight = juce::jmin(getHeight() - 8, 20);
  auto nameLine = juce::Rectangle<int>(12, 4, width, juce::jmax(0, nameHeight));
  const auto folderLine =
      juce::Rectangle<int>(12, nameLine.getBottom(), width, juce::jmax(0, getHeight() - 4 - nameLine.getBottom()));

  if (!enabled) {
    // The badge takes its space from the name: in a row 500 wide the name runs from 12 to 488, the
    // badge covers 408 to 488, and the name then ends at 400.
    const int badgeWidth = juce::jmin(80, nameLine.getWidth());
    const auto badge = nameLine.withLeft(nameLine.getRight() - badgeWidth);
    g.setColour(textColour.withMultipliedAlpha(disabledOpacity));
    g.setFont(ui::SorvaneLookAndFeel::themedFont(11.0f));
    g.drawText(status == unavailable ? "Unavailable" : "Checking...", badge, juce::Justification::centredRight, true);
    nameLine.setRight(juce::jmax(nameLine.getX(), badge.getX() - 8));
  }

  g.setColour(textColour.withMultipliedAlpha(enabled ? 1.0f : disabledOpacity));
  g.setFont(ui::SorvaneLookAndFeel::themedFont(14.0f));
  g.drawText(getButtonText(), nameLine, juce::Justification::centredLeft, true);

  g.setColour(textColour.withMultipliedAlpha(enabled ? 0.6f : 0.32f));
  g.setFont(ui::SorvaneLookAndFeel::themedFont(11.0f));
  g.drawText(folder, folderLine, juce::Justification::centredLeft, true);
}

// Passing false to the base turns off automatic triggering, so a click on the header or a disabled
// row does not choose the item. Only chooseRow triggers it.
RecentSampleMenu::RecentSampleMenu(std::vector<juce::File> fileList, juce::ThreadPool& pool, int widthLimit,
                                   int heightLimit, CancelFlag cancel, bool forProjects)
    : juce::PopupMenu::CustomComponent(false), files(std::move(fileList)), projects(forProjects) {
  idealWidth = juce::jlimit(1, maximumWidth, widthLimit);
  // Computed in 64 bits so that a long list cannot overflow before the limit applies. Five files
  // want 5 x 46 + 30 = 260 pixels; a limit of 200 gives 200, and the result is at least 1.
  const auto wanted = static_cast<std::int64_t>(files.size()) * rowHeight + headerHeight;
  idealHeight = static_cast<int>(juce::jmax<std::int64_t>(1, juce::jmin<std::int64_t>(wanted, heightLimit)));
  box = std::make_shared<Mailbox>(files.size());

  setTitle(projects ? "Recent projects" : "Recent samples");
  setDescription(projects ? "Choose an available project. Unavailable files are disabled."
                          : "Choose an available sample. Unavailable files are disabled.");
  setWantsKeyboardFocus(true);

  for (std::size_t i = 0; i < files.size(); ++i) {
    auto row = std::make_unique<Row>(files[i], projects);
    row->setWantsKeyboardFocus(true);
    row->setAvailability(checking);
    row->setExplicitFocusOrder(static_cast<int>(i) + 1);
    row->onClick = [this, i] { chooseRow(static_cast<int>(i)); };
    row->moveFocus = [this](int direction) { moveFocus(direction); };
    content.addAndMakeVisible(*row);
    rows.push_back(std::move(row));
  }

  viewport.setViewedComponent(&content, false);
  viewport.setScrollBarsShown(true, false);
  viewport.setScrollBarThickness(scrollBarThickness);
  addAndMakeVisible(viewport);

  startTimer(timerMs);
  // The job captures its own copies and a share of the mailbox, not `this`, so it may still be
  // running after the menu is gone.
  pool.addJob([mailbox = box, copy = files, cancel] { checkAvailability(mailbox, copy, cancel); });
}

RecentSampleMenu::~RecentSampleMenu() {
  stopTimer();
  // Only asks the job to stop and does not wait for it, so closing the menu is not held up by a
  // slow file.
  box->cancelled.exchange(true);
  // The viewport does not own `content`, so it lets go of it before the rows are destroyed.
  viewport.setViewedComponent(nullptr, false);
  rows.clear();
}

int RecentSampleMenu::availabilityOf(const juce::File& file) {
  const auto path = file.getFullPathName();
  if (path.isEmpty())
    return unavailable;
  return platform::isPlainFileEntry(std::filesystem::path(path.toStdString())) ? available : unavailable;
}

void RecentSampleMenu::checkAvailability(const std::shared_ptr<Mailbox>& mailbox, const std::vector<juce::File>& list,
                                         const CancelFlag& cancel, const std::function<void(std::size_t)>& beforeFile) {
  // Two independent stops: the mailbox flag belongs to this menu, the other to the caller, who may
  // pass none.
  const auto stopped = [&] { return mailbox->cancelled.load() || (cancel != nullptr && cancel->load()); };
  for (std::size_t i = 0; i < list.size() && i < mailbox->statuses.size(); ++i) {
    if (beforeFile)
      beforeFile(i);
    if (stopped())
      return;
    // The file is examined before the lock is taken. Otherwise a slow drive would block
    // applyStatuses, and with it the message thread.
    const int status = availabilityOf(list[i]);
    const juce::ScopedLock hold(mailbox->lock);
    // Asked again because cancelling may have happened during the file access; the result is then
    // dropped.
    if (stopped())
      return;
    mailbox->statuses[i] = status;
  }
}

void RecentSampleMenu::applyStatuses() {
  std::vector<int> statuses;
  {
    // Copies under the lock and updates the rows after releasing it, so the job is not held up by
    // component work.
    const juce::ScopedLock hold(box->lock);
    statuses = box->statuses;
  }
  bool pending = false;
  for (std::size_t i = 0; i < rows.size() && i < statuses.size(); ++i) {
    // Unchanged rows are skipped, which saves rebuilding their texts and repainting them on every
    // tick.
    if (statuses[i] != rows[i]->availability())
      rows[i]->setAvailability(statuses[i]);
    pending = pending || statuses[i] == checking;
  }
  if (pending != stillChecking) {
    stillChecking = pending;
    repaint();
  }
  if (!pending)
    stopTimer();
}

void RecentSampleMenu::timerCallback() {
  applyStatuses();
}

// The file is stored before the item is triggered, so it is in the slot when the menu's result
// arrives. Without a parent component there is no menu to close, and only the slot is filled.
void RecentSampleMenu::chooseRow(int index) {
  if (index < 0 || index >= rowCount() || !row(index).isEnabled())
    return;
  *chosen = files[static_cast<std::size_t>(index)];
  if (getParentComponent() != nullptr)
    triggerMenuItem();
}

void RecentSampleMenu::moveFocus(int direction) {
  const int count = rowCount();
  if (count == 0)
    return;
  int current = -1;
  for (int i = 0; i < count && current < 0; ++i)
    if (row(i).hasKeyboardFocus(false))
      current = i;

  int start = 0, step = 1;
  if (direction == -2) {
    start = 0;
    step = 1;
  } else if (direction == 2) {
    start = count - 1;
    step = -1;
  } else {
    step = direction < 0 ? -1 : 1;
    // With no row focused, down begins at the first row and up at the last.
    start = current >= 0 ? current + step : (direction < 0 ? count - 1 : 0);
  }

  int found = -1;
  // Looks at each row at most once, so a list of disabled rows ends the search with the focus
  // unchanged. For a single step the focused row itself comes last.
  for (int looked = 0; looked < count && found < 0; ++looked) {
    // The remainder of a negative number is negative in C++, hence the added count: up from row 0
    // of 5 starts at -1 and becomes 4.
    const int index = ((start + looked * step) % count + count) % count;
    if (row(index).isEnabled())
      found = index;
  }
  if (found < 0)
    return;

  auto& target = row(found);
  // Scrolls just far enough to show the whole row. With a view 200 high at y 0, row 4 spans 184 to
  // 230 and moves the view to 30.
  const auto visible = viewport.getViewArea();
  if (target.getY() < visible.getY())
    viewport.setViewPosition(visible.getX(), target.getY());
  else if (target.getBottom() > visible.getBottom())
    viewport.setViewPosition(visible.getX(), target.getBottom() - visible.getHeight());
  if (target.isShowing() && target.getPeer() != nullptr)
    target.grabKeyboardFocus();
}

void RecentSampleMenu::focusWhenShown() {
  // The call runs later from the message queue, when the menu may already be deleted; the safe
  // pointer is null then.
  juce::Component::SafePointer<RecentSampleMenu> self(this);
  juce::MessageManager::callAsync([self] {
    auto* menu = self.getComponent();
    // Both callers can run before the menu is on screen, so this is tested when the message
    // arrives. A focused row counts as well and keeps its focus.
    if (menu == nullptr || !menu->isShowing() || menu->getPeer() == nullptr || menu->hasKeyboardFocus(true))
      return;
    menu->grabKeyboardFocus();
  });
}

void RecentSampleMenu::visibilityChanged() {
  focusWhenShown();
}

void RecentSampleMenu::parentHierarchyChanged() {
  focusWhenShown();
}

bool RecentSampleMenu::keyPressed(const juce::KeyPress& key) {
  // Returning false passes the key on, so the popup can still handle what is not navigation.
  if (modifiersHeld(key))
    return false;
  const int code = key.getKeyCode();
  if (code == juce::KeyPress::homeKey)
    moveFocus(-2);
  else if (code == juce::KeyPress::endKey)
    moveFocus(2);
  else if (code == juce::KeyPress::upKey)
    moveFocus(-1);
  else if (code == juce::KeyPress::downKey)
    moveFocus(1);
  else
    return false;
  return true;
}

void RecentSampleMenu::resized() {
  viewport.setBounds(0, headerHeight, getWidth(), juce::jmax(0, getHeight() - headerHeight));
  // Space for the scroll bar is kept even when it is hidden, so rows do not change width with the
  // length of the list.
  const int width = juce::jmax(1, viewport.getWidth() - scrollBarThickness);
  content.setSize(width, rowCount() * rowHeight);
  for (int i = 0; i < rowCount(); ++i)
    row(i).setBounds(0, i * rowHeight, width, rowHeight);
}

void RecentSampleMenu::getIdealSize(int& width, int& height) {
  width = idealWidth;
  height = idealHeight;
}

void RecentSampleMenu::paint(juce::Graphics& g) {
  const auto text = findColour(juce::PopupMenu::textColourId);
  const int headerBottom = juce::jmin(headerHeight, getHeight());
  const int titleWidth = juce::jmin(juce::jmax(0, getWidth() - 24), 130);
  g.setColour(text);
  g.setFont(ui::SorvaneLookAndFeel::themedFont(13.0f, true));
  g.drawText(projects ? "Recent projects" : "Recent samples", juce::Rectangle<int>(12, 0, titleWidth, headerBottom),
             juce::Justification::centredLeft, true);
  if (stillChecking) {
    // The note gets what the title leaves: at a width of 400 the title covers 12 to 142 and the
    // note 142 to 388.
    const int left = 12 + titleWidth;
    g.setColour(text.withMultipliedAlpha(0.5f));
    g.setFont(ui::SorvaneLookAndFeel::themedFont(11.0f));
    g.drawText("Checking files...", juce::Rectangle<int>(left, 0, juce::jmax(0, getWidth() - 12 - left), headerBottom),
               juce::Justification::centredRight, true);
  }
}

} // namespace sorvane::prototype
