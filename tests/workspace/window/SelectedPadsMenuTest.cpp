/*
 * Exercises the workspace's pad playback editor and selected-pads menu against a live GUI, from
 * typed values and knob drags to painted pixels. Each test loads a kit, which reaches the session
 * through adopt(), and two then select pads whose differing values show as mixed. Typed edits and
 * undo finish while messages are pumped, so their results are read once idle() holds. The menu
 * test compares colours in an image of the desktop that shares its coordinates with the screen.
 */
#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/app/GuiFixture.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;
using Pads = std::bitset<128>;

// An index outside 0 to 127 makes set() throw, a negative one too, since the cast turns it into a
// huge value. A repeated pad changes nothing.
Pads padsOf(std::initializer_list<int> pads) {
  Pads set;
  for (int pad : pads)
    set.set(static_cast<std::size_t>(pad));
  return set;
}

// Only mode, attack and choke vary, so two results differ in just the fields a test names:
// playback(0, 0) and playback(0, 10) differ in attack alone.
domain::PadPlaybackSettings playback(int mode, int attack = 0, int choke = 0) {
  return domain::makePadPlaybackSettings(16, static_cast<std::uint64_t>(choke), static_cast<std::uint8_t>(mode), 5, 0,
                                         static_cast<std::uint64_t>(attack), 0, 100);
}

// The iterator does not enter submenus. The returned pointer refers to an item inside the given
// menu and lasts no longer than it.
const juce::PopupMenu::Item* itemWithText(const juce::PopupMenu& menu, const juce::String& text) {
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().text == text)
      return &it.getItem();
  return nullptr;
}

class SelectedPadsTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput();
  }
  // The appearance outlives a single test and the snapshot test ends on Retro, so Dark is put back
  // here. Open menus are dismissed before the base class tears down.
  void TearDown() override {
    juce::PopupMenu::dismissAllActiveMenus();
    ui::setAppearance(ui::Appearance::Dark);
    WorkspaceTest::TearDown();
  }
  void load(const std::map<int, TestSound>& sounds, const std::map<int, domain::PadPlaybackSettings>& playbacks = {}) {
    auto state = stateWithSounds(*workspace->session().state(), sounds);
    for (const auto& [pad, settings] : playbacks)
      state->kit.setPadPlayback(static_cast<std::size_t>(pad), settings);
    adopt(state);
  }
  void select(const Pads& pads) {
    workspace->setSelectionMode(true, true);
    workspace->session().padSelection().replace(pads);
    workspace->refreshPadSelectionControls();
  }
  const domain::PadPlaybackSettings& playbackOf(int pad) {
    return workspace->session().state()->kit.pad(static_cast<std::size_t>(pad)).playback();
  }
  juce::String lastLabel() {
    const auto& undo = workspace->session().undoHistory().entries().undo;
    return undo.empty() ? juce::String() : undo.back().label;
  }
};

TEST_F(SelectedPadsTest, TheEditorCommitsTypedValuesOnOneOrManyPadsWithUndo) {
  load({{0, {}}, {1, {}}, {2, {}}}, {{0, playback(0, 0)}, {1, playback(0, 0)}, {2, playback(0, 10)}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  auto& editor = workspace->padPlaybackControls();
  ASSERT_TRUE(editor.isVisible());
  EXPECT_EQ(editor.getBounds(), workspace->padPlaybackArea());

  auto& balance = editor.valueField(0);
  // Setting the text without a change message leaves the return key as the one thing that commits
  // it.
  balance.setText("100", false);
  balance.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(lastLabel(), "change playback on pad 1");
  EXPECT_EQ(playbackOf(0).balancePercent(), 100);
  EXPECT_EQ(balance.getText(), "100% R");

  select(padsOf({0, 1, 2}));
  EXPECT_EQ(editor.valueField(1).getText(), "Mixed");
  EXPECT_EQ(editor.selectionButton().getButtonText(), "Edit 3 Pads");
  auto& attack = editor.valueField(1);
  attack.setText("25", false);
  attack.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(lastLabel(), "change playback on selected pads");
  for (int pad : {0, 1, 2})
    EXPECT_EQ(playbackOf(pad).attackMilliseconds(), 25) << pad;
  EXPECT_EQ(playbackOf(1).balancePercent(), 0) << "only the field edited";
  EXPECT_EQ(editor.valueField(1).getText(), "25 ms");

  // One undo takes back the edit on all three pads: 25 everywhere returns to 0, 0 and 10, which
  // reads as mixed again.
  workspace->session().undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(playbackOf(2).attackMilliseconds(), 10);
  EXPECT_EQ(editor.valueField(1).getText(), "Mixed");

  // The selection button leaves selection mode.
  editor.selectionButton().triggerClick();
  // triggerClick() posts the click, so the message loop has to run before the mode can change.
  pumpUntil([this] { return !workspace->session().padSelection().active(); }, 1000);
  EXPECT_FALSE(workspace->session().padSelection().active());
}

TEST_F(SelectedPadsTest, ACommitAfterAKitChangeStartsNothingAndShowsTheNewValues) {
  load({{0, {}}}, {{0, playback(0, 40)}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  auto& editor = workspace->padPlaybackControls();
  auto& attack = editor.knob(1);
  const auto before = workspace->session().undoHistory().entries().undo.size();
  {
    // The scope object sends drag start here and drag end at the closing brace, so the kit change
    // lands in the middle of the gesture and the drag's end comes after it.
    juce::Slider::ScopedDragNotification drag(attack);
    attack.setValue(300.0, juce::sendNotificationSync);
    EXPECT_TRUE(workspace->isPadPlaybackGestureOpen());
    auto changed = std::make_shared<workspace_state::State>(*workspace->session().state());
    changed->kit.setPadPlayback(0, playback(1, 700));
    adopt(changed);
    EXPECT_FALSE(workspace->isPadPlaybackGestureOpen());
    // The gesture is already closed. Were this late value committed, the pad would hold 900 and
    // the undo list would grow by two.
    attack.setValue(900.0, juce::sendNotificationSync);
  }
  EXPECT_EQ(workspace->session().undoHistory().entries().undo.size(), before + 1) << "only the kit change";
  EXPECT_EQ(playbackOf(0).attackMilliseconds(), 700);
  EXPECT_EQ(editor.valueField(1).getText(), "700 ms");
  EXPECT_TRUE(editor.modeButton(1).getToggleState());
}

// Every visible window of the desktop, painted where it lies: the
// workspace's window first, the menus over it.
juce::Image paintDesktop(juce::Component& window) {
  auto image = juce::Image(juce::Image::RGB, 1500, 900, true);
  juce::Graphics g(image);
  std::vector<juce::Component*> order{&window};
  for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
    if (auto* c = juce::Desktop::getInstance().getComponent(i); c != nullptr && c != &window)
      order.push_back(c);
  for (auto* c : order) {
    if (!c->isVisible())
      continue;
    // setOrigin() adds to the current origin, so one window's offset is undone before the next is
    // painted; otherwise the offsets would pile up.
    g.saveState();
    g.setOrigin(c->getScreenPosition());
    c->paintEntireComponent(g, true);
    g.restoreState();
  }
  return image;
}

int pixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour) {
  int count = 0;
  // Clipping keeps reads inside the image: of an area 60 wide starting at x 1480, only columns
  // 1480 to 1499 of a 1500 wide image are counted.
  area = area.getIntersection(image.getBounds());
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (near(image.getPixelAt(x, y), colour, 40))
        ++count;
  return count;
}

TEST_F(SelectedPadsTest, SnapshotsOfTheMenuWithMixedRows) {
  // Modes 1, 2, 0, attacks 10, 0, 0 and chokes 0, 0, 2 make exactly three settings differ.
  load({{0, {}}, {1, {}}, {2, {}}}, {{0, playback(1, 10)}, {1, playback(2, 0)}, {2, playback(0, 0, 2)}});
  juce::DocumentWindow window("Workspace", juce::Colours::black, 0, true);
  window.setContentNonOwned(workspace.get(), true);
  window.setVisible(true);
  select(padsOf({0, 1, 2}));
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Retro}) {
    ui::setAppearance(appearance);
    const auto amber = ui::appearanceColour(juce::Colour(0xfff0a83a), appearance);
    // A menu of its own window closes at once while no window of the
    // process has the focus, which test processes sharing the display take
    // from each other.
    const auto openUntilShown = [&window](const std::function<void()>& open) {
      juce::Component* shown = nullptr;
      for (int attempt = 0; attempt < 5 && shown == nullptr; ++attempt) {
        window.toFront(true);
        pumpUntil([] { return juce::Process::isForegroundProcess(); }, 3000);
        open();
        // The predicate is never true, so the loop runs for the full time and a menu that closes
        // at once is gone before the modal component is read.
        pumpUntil([] { return false; }, 250);
        shown = juce::Component::getCurrentlyModalComponent();
      }
      return shown;
    };
    auto* shown = openUntilShown([this] { workspace->chooseSelectedPadActions(nullptr); });
    // Skips only when focus is missing; a menu that does not open although the process has focus
    // fails the assertion below.
    if (shown == nullptr && !juce::Process::isForegroundProcess())
      GTEST_SKIP() << "another process kept the keyboard focus";
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(workspace->isSelectedPadsMenuOpen());
    const auto menuArea = shown->getScreenBounds();
    auto image = paintDesktop(window);
    writeSnapshot(std::string("selected-pads-menu-") + appearanceName(appearance), image);
    EXPECT_GT(pixelsNear(image, menuArea, amber), 20) << "the mixed Pad Playback group";
    const juce::PopupMenu rows(*itemWithText(workspace->lastSelectedPadsMenu(), "Pad Playback")->subMenu);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil([this] { return !workspace->isSelectedPadsMenuOpen(); }, 1000);
    EXPECT_FALSE(workspace->isSelectedPadsMenuOpen());

    // The group's rows on their own: Mode, Attack and Choke are mixed.
    juce::PopupMenu alone(rows);
    alone.setLookAndFeel(&workspace->getLookAndFeel());
    auto* rowsShown = openUntilShown([&alone] {
      alone.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({600, 120, 1, 1}).withMinimumWidth(324));
    });
    if (rowsShown == nullptr && !juce::Process::isForegroundProcess())
      GTEST_SKIP() << "another process kept the keyboard focus";
    ASSERT_NE(rowsShown, nullptr);
    const auto rowsArea = rowsShown->getScreenBounds();
    image = paintDesktop(window);
    writeSnapshot(std::string("selected-pads-playback-rows-") + appearanceName(appearance), image);
    EXPECT_GT(pixelsNear(image, rowsArea, amber), 60) << "three mixed rows";
    juce::PopupMenu::dismissAllActiveMenus();
    // The next round takes whatever component is modal as its menu, so this one has to be gone
    // first.
    pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 1000);
  }
  window.clearContentComponent();
}

} // namespace
} // namespace sorvane::test
