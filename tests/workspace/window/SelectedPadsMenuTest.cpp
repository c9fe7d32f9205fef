#include "kit/PadPlaybackSettingsFactory.h"
#include "tests/app/GuiFixture.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::test {
namespace {

using prototype::WorkspaceView;
using Pads = std::bitset<128>;

Pads padsOf(std::initializer_list<int> pads) {
  Pads set;
  for (int pad : pads)
    set.set(static_cast<std::size_t>(pad));
  return set;
}

domain::PadPlaybackSettings playback(int mode, int attack = 0, int choke = 0) {
  return domain::makePadPlaybackSettings(16, static_cast<std::uint64_t>(choke), static_cast<std::uint8_t>(mode), 5, 0,
                                         static_cast<std::uint64_t>(attack), 0, 100);
}

const juce::PopupMenu::Item* itemWithText(const juce::PopupMenu& menu, const juce::String& text) {
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().text == text)
      return &it.getItem();
  return nullptr;
}

// The first top-level item whose text starts with `prefix`.
const juce::PopupMenu::Item* itemStarting(const juce::PopupMenu& menu, const juce::String& prefix) {
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().text.startsWith(prefix))
      return &it.getItem();
  return nullptr;
}

std::vector<juce::String> texts(const juce::PopupMenu& menu) {
  std::vector<juce::String> all;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().itemID != 0)
      all.push_back(it.getItem().text);
  return all;
}

const juce::PopupMenu& groupOf(const juce::PopupMenu& top, const char* name) {
  static const juce::PopupMenu none;
  const auto* item = itemWithText(top, name);
  EXPECT_NE(item, nullptr) << name;
  return item != nullptr ? *item->subMenu : none;
}

bool anyTicked(const juce::PopupMenu& menu) {
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().isTicked)
      return true;
  return false;
}

class SelectedPadsTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput();
  }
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
    workspace->session().padSelection = pads;
    workspace->refreshPadSelectionControls();
  }
  juce::PopupMenu menu() {
    juce::PopupMenu built;
    workspace->buildSelectedPadsMenu(built);
    return built;
  }
  const domain::PadPlaybackSettings& playbackOf(int pad) {
    return workspace->session().state()->kit.pad(static_cast<std::size_t>(pad)).playback();
  }
  juce::String lastLabel() {
    const auto& undo = workspace->session().undoHistory().undo;
    return undo.empty() ? juce::String() : undo.back().label;
  }
};

TEST_F(SelectedPadsTest, TheMenuShowsSharedValuesMixedRowsAndTheirEnableRules) {
  struct Case {
    const char* name;
    std::map<int, TestSound> sounds;
    std::map<int, domain::PadPlaybackSettings> playbacks;
    Pads selection;
    std::function<void(SelectedPadsTest&, const juce::PopupMenu&)> check;
  };
  const std::vector<Case> cases{
      {"Hold and Mono",
       {{0, {}}, {1, {}}},
       {{0, playback(1)}, {1, playback(2)}},
       padsOf({0, 1}),
       [](SelectedPadsTest& t, const juce::PopupMenu& top) {
         const auto* padPlayback = itemWithText(top, "Pad Playback");
         ASSERT_NE(padPlayback, nullptr);
         EXPECT_EQ(padPlayback->shortcutKeyDescription, "Mixed");
         const auto* mode = itemWithText(*padPlayback->subMenu, "Mode: Mixed");
         ASSERT_NE(mode, nullptr);
         EXPECT_EQ(mode->colour, juce::Colour(0xfff0a83a));
         EXPECT_FALSE(anyTicked(*mode->subMenu));
         juce::ignoreUnused(t);
       }},
      {"a 37 ms attack",
       {{0, {}}},
       {{0, playback(0, 37)}},
       padsOf({0, 1}),
       [](SelectedPadsTest& t, const juce::PopupMenu& top) {
         const auto& rows = groupOf(top, "Pad Playback");
         const auto* attack = itemWithText(rows, "Attack: Off") != nullptr ? itemWithText(rows, "Attack: Off")
                                                                           : itemWithText(rows, "Attack: Mixed");
         ASSERT_NE(attack, nullptr);
         const auto values = texts(*attack->subMenu);
         const auto at = std::find(values.begin(), values.end(), "37 ms");
         ASSERT_NE(at, values.end());
         EXPECT_EQ(*(at - 1), "25 ms");
         EXPECT_EQ(*(at + 1), "50 ms");
       }},
      {"choke 12 saved",
       {{0, {}}},
       {{0, playback(0, 0, 12)}},
       padsOf({0}),
       [](SelectedPadsTest& t, const juce::PopupMenu& top) {
         const auto* choke = itemWithText(groupOf(top, "Pad Playback"), "Choke: 12");
         ASSERT_NE(choke, nullptr);
         const auto* saved = itemWithText(*choke->subMenu, "Group 12 (saved)");
         ASSERT_NE(saved, nullptr);
         EXPECT_FALSE(saved->isEnabled);
         EXPECT_TRUE(saved->isTicked);
       }},
      {"choke 3 used by two other pads",
       {{0, {}}, {5, {}}, {6, {}}},
       {{5, playback(0, 0, 3)}, {6, playback(0, 0, 3)}},
       padsOf({0}),
       [](SelectedPadsTest& t, const juce::PopupMenu& top) {
         const auto* choke = itemWithText(groupOf(top, "Pad Playback"), "Choke: Off");
         ASSERT_NE(choke, nullptr);
         EXPECT_NE(itemWithText(*choke->subMenu, "Group 3 (2 other loaded pads)"), nullptr);
         EXPECT_NE(itemWithText(*choke->subMenu, "Group 4"), nullptr);
       }},
      {"only empty pads",
       {},
       {},
       padsOf({20, 21}),
       [](SelectedPadsTest&, const juce::PopupMenu& top) {
         EXPECT_FALSE(itemWithText(top, "Sample edits")->isEnabled);
         EXPECT_FALSE(itemWithText(top, "Effects")->isEnabled);
         EXPECT_FALSE(itemWithText(top, "Export edited WAV...")->isEnabled);
         EXPECT_FALSE(itemWithText(top, "Bounce...")->isEnabled);
         EXPECT_TRUE(itemWithText(top, "Pad Playback")->isEnabled);
         EXPECT_FALSE(itemWithText(top, "Clear 2 pads (Undo available)")->isEnabled);
       }},
      {"one pad in Hold",
       {{0, {}}},
       {{0, playback(1)}},
       padsOf({0}),
       [](SelectedPadsTest& t, const juce::PopupMenu& top) {
         const auto* voices = itemStarting(groupOf(top, "Pad Playback"), "Voices");
         ASSERT_NE(voices, nullptr);
         EXPECT_FALSE(voices->isEnabled);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = *workspace->session().state();
    for (int pad = 0; pad < 128; ++pad) {
      base.kit.clearPad(static_cast<std::size_t>(pad));
      base.samples[static_cast<std::size_t>(pad)].reset();
    }
    auto state = stateWithSounds(base, c.sounds);
    for (const auto& [pad, settings] : c.playbacks)
      state->kit.setPadPlayback(static_cast<std::size_t>(pad), settings);
    adopt(state);
    select(c.selection);
    c.check(*this, menu());
  }
}

TEST_F(SelectedPadsTest, ChoicesCommitAsOneUndoStepAndAStaleMenuIsRefused) {
  load({{0, {}}, {1, {}}});
  select(padsOf({0, 1}));
  auto request = prototype::AppWorkspace::SelectedPadsMenuRequest{
      workspace->session().state(), workspace->session().padSelection, workspace->session().selectedPad(),
      workspace->session().engineAuditionGeneration(), nullptr};
  workspace->applySelectedPadsChoice(request, 70001); // Hold
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(lastLabel(), "set selected pad playback modes");
  EXPECT_EQ(playbackOf(0).mode(), domain::PadPlaybackMode::hold);
  EXPECT_EQ(playbackOf(1).mode(), domain::PadPlaybackMode::hold);

  // The kit changed since `request` was taken.
  workspace->applySelectedPadsChoice(request, 70002);
  EXPECT_EQ(workspace->lastErrorText(),
            "The kit, selection or audio output changed. Choose the selected-pad action again.");
  workspace->applySelectedPadsChoice(request, 200003);
  EXPECT_EQ(workspace->lastErrorText(), "The kit or selection changed. Choose the selected-pad color again.");
  EXPECT_EQ(playbackOf(0).mode(), domain::PadPlaybackMode::hold);

  workspace->session().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(playbackOf(0).mode(), domain::PadPlaybackMode::oneShot);
  EXPECT_EQ(playbackOf(1).mode(), domain::PadPlaybackMode::oneShot);
}

TEST_F(SelectedPadsTest, TheEditorCommitsTypedValuesOnOneOrManyPadsWithUndo) {
  load({{0, {}}, {1, {}}, {2, {}}}, {{0, playback(0, 0)}, {1, playback(0, 0)}, {2, playback(0, 10)}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  auto& editor = workspace->padPlaybackControls();
  ASSERT_TRUE(editor.isVisible());
  EXPECT_EQ(editor.getBounds(), workspace->padPlaybackArea());

  auto& balance = editor.valueField(0);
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

  workspace->session().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(playbackOf(2).attackMilliseconds(), 10);
  EXPECT_EQ(editor.valueField(1).getText(), "Mixed");

  // The selection button leaves selection mode.
  editor.selectionButton().triggerClick();
  pumpUntil([this] { return !workspace->session().selectionMode; }, 1000);
  EXPECT_FALSE(workspace->session().selectionMode);
}

TEST_F(SelectedPadsTest, ACommitAfterAKitChangeStartsNothingAndShowsTheNewValues) {
  load({{0, {}}}, {{0, playback(0, 40)}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  auto& editor = workspace->padPlaybackControls();
  auto& attack = editor.knob(1);
  const auto before = workspace->session().undoHistory().undo.size();
  {
    juce::Slider::ScopedDragNotification drag(attack);
    attack.setValue(300.0, juce::sendNotificationSync);
    EXPECT_TRUE(workspace->isPadPlaybackGestureOpen());
    auto changed = std::make_shared<workspace_state::State>(*workspace->session().state());
    changed->kit.setPadPlayback(0, playback(1, 700));
    adopt(changed);
    EXPECT_FALSE(workspace->isPadPlaybackGestureOpen());
    attack.setValue(900.0, juce::sendNotificationSync);
  }
  EXPECT_EQ(workspace->session().undoHistory().undo.size(), before + 1) << "only the kit change";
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
    g.saveState();
    g.setOrigin(c->getScreenPosition());
    c->paintEntireComponent(g, true);
    g.restoreState();
  }
  return image;
}

int pixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour) {
  int count = 0;
  area = area.getIntersection(image.getBounds());
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (near(image.getPixelAt(x, y), colour, 40))
        ++count;
  return count;
}

TEST_F(SelectedPadsTest, SnapshotsOfTheMenuWithMixedRows) {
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
        pumpUntil([] { return false; }, 250);
        shown = juce::Component::getCurrentlyModalComponent();
      }
      return shown;
    };
    auto* shown = openUntilShown([this] { workspace->chooseSelectedPadActions(nullptr); });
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
    pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 1000);
  }
  window.clearContentComponent();
}

} // namespace
} // namespace sorvane::test
