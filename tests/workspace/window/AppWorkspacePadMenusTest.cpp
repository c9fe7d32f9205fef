/*
 * Checks the pad menus, pad dragging, page switching and the controller's actions on a whole
 * workspace. The fixture adopts kits with generated sounds directly, then a test builds a pad's
 * menu, answers it through a capture of the kit, and reads the outcome from the session's state,
 * undo history or status text. Changes that need preparing are waited for until the workspace is
 * idle. Several tests also draw what they check into picture files, in the dark and the light
 * appearance. Pad slots count from 0 in the code and from 1 in the texts shown.
 */
#include "app/ui/AppearanceState.h"
#include "app/ui/PadIdentityChoices.h"
#include "app/ui/PadNameEntry.h"
#include "controller/view/ControllerPage.h"
#include "edit/view/EditPage.h"
#include "tests/app/GuiFixture.h"
#include "tests/workspace/window/WorkspaceFixture.h"
#include "workspace/view/MenuPopup.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using domain::ControllerAction;
using prototype::PadMenu;
using prototype::WorkspaceView;

// The Controller page, which takes the controller's actions.
prototype::ControllerPage& controllerPage(prototype::AppWorkspace& workspace) {
  // Casting to a reference throws if the page is of another type, so a wrong page ends the test
  // instead of passing on a null pointer.
  return dynamic_cast<prototype::ControllerPage&>(
      workspace.workspacePages().page(static_cast<int>(WorkspaceView::Controller)));
}

// Built from its UTF-8 bytes, since a plain char literal given to juce::String is meant to be
// ASCII.
const juce::String emDash = juce::String(juce::CharPointer_UTF8("\xe2\x80\x94"));

// The items of a menu (not of its submenus), by ID or text.
std::vector<const juce::PopupMenu::Item*> topItems(const juce::PopupMenu& menu) {
  // The pointers lead into the menu itself, so the menu has to outlive the list and stay
  // unchanged.
  std::vector<const juce::PopupMenu::Item*> items;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (!it.getItem().isSeparator)
      items.push_back(&it.getItem());
  return items;
}

// Searches the submenus too, which suits IDs that are unique across the whole menu. Null means
// that no item has the ID.
const juce::PopupMenu::Item* itemWithId(const juce::PopupMenu& menu, int id) {
  for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    if (it.getItem().itemID == id)
      return &it.getItem();
  return nullptr;
}

// Stays on one level, because the same text, such as a bank's name, can stand in more than one
// submenu. Callers step down through subMenu themselves.
const juce::PopupMenu::Item* itemWithText(const juce::PopupMenu& menu, const juce::String& text) {
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (it.getItem().text == text)
      return &it.getItem();
  return nullptr;
}

void writeSnapshot(const juce::Image& image, const juce::String& name) {
  juce::File(SORVANE_SNAPSHOT_DIR).createDirectory();
  juce::File file(juce::String(SORVANE_SNAPSHOT_DIR) + "/" + name + ".png");
  // The stream would otherwise append to the picture of an earlier run.
  file.deleteFile();
  juce::FileOutputStream out(file);
  juce::PNGImageFormat().writeImageToStream(image, out);
}

// Gives the tests a workspace whose focus question is answered by a flag, plus shortcuts to load
// sounds, build a pad's menu and read pad 1's edit. Sounds are adopted straight into the session,
// so a test starts from a known kit.
class PadMenusTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // Whether the window really has the focus depends on the desktop, so the workspace asks the
    // flag instead.
    workspace->windowHasFocus = [this] { return windowFocused; };
  }
  void TearDown() override {
    juce::PopupMenu::dismissAllActiveMenus();
    // The appearance is shared by the whole process, so a test that ends in the light one must not
    // pass it on to the next.
    ui::setAppearance(ui::Appearance::Dark);
    WorkspaceTest::TearDown();
  }
  // Keys are pad slots from 0. The sounds are added to the session's present state, and the
  // buttons are refreshed by hand because the state was put in place directly.
  void load(const std::map<int, TestSound>& sounds) {
    adopt(stateWithSounds(*workspace->session().state(), sounds));
    workspace->refreshPadButtons(false);
  }
  // Builds the menu from the pad's present entries without showing it, so an earlier menu does not
  // follow a later kit change.
  juce::PopupMenu menuOf(int pad) {
    return prototype::popupMenuOf(workspace->padMenu().entries(pad), &workspace->getLookAndFeel());
  }
  // Pad 1's edit as the next one builds on it: the unapplied one, else the
  // kit's.
  domain::SampleEditSettings editOf() const {
    const auto& staged = workspace->session().sampleEdits().staged(0);
    return staged ? *staged : workspace->session().state()->kit.pad(0).layers().front().edit();
  }
  // A marker move is finished once the workspace is idle; the next move builds on the edit it
  // left.
  bool settle() {
    return pumpUntil([this] { return idle(); });
  }
  // A test may clear this to act as a window in the background.
  bool windowFocused = true;
};

TEST_F(PadMenusTest, ALoadedPadOffersItsActions) {
  startOutput();
  load({{0, {48000, 4800, {}}}, {2, {48000, 4800, {}}}});
  auto state = std::make_shared<workspace_state::State>(*workspace->session().state());
  // Fifty characters are longer than the menu shows: the copy list below expects the name cut to
  // 40.
  state->samples[2]->displayName = juce::String::repeatedString("x", 50);
  adopt(state);
  const auto menu = menuOf(0);
  std::vector<juce::String> texts;
  // Rows with a component of their own are listed by item ID, the others by text, so one list
  // checks the order of both kinds.
  for (const auto* item : topItems(menu))
    texts.push_back(item->customComponent != nullptr ? juce::String(item->itemID) : item->text);
  EXPECT_THAT(texts, testing::ElementsAre("220000", "200000", "210000", "Replace sound...", "Bounce...", "Copy to Pad",
                                          "Swap with pad", "Clear pad (Undo available)", "Export edited WAV..."));
  EXPECT_TRUE(itemWithText(menu, "Export edited WAV...")->isEnabled);
  EXPECT_TRUE(itemWithText(menu, "Replace sound...")->isEnabled);

  const auto& copy = *itemWithText(menu, "Copy to Pad")->subMenu;
  const auto* bank1 = itemWithText(copy, "Bank 1");
  ASSERT_NE(bank1, nullptr);
  EXPECT_NE(bank1->image, nullptr);
  struct Case {
    int id;
    juce::String text;
    bool enabled;
  };
  // An ID is a base plus the pad's slot: 30000 and up for copying, 40000 and up for swapping. So
  // 30127 is slot 127, shown as pad 128, and 40001 swaps with pad 2. The pad's own entry is there
  // but disabled.
  const std::vector<Case> cases{
      {30000, "Pad 1: pad0  " + emDash + " Replace (Undo available)", false}, // its own pad
      {30001, "Pad 2: empty  " + emDash + " Free", true},
      {30002, "Pad 3: " + juce::String::repeatedString("x", 40) + "  " + emDash + " Replace (Undo available)", true},
      {40001, "Pad 2: empty", true},
      {30127, "Pad 128: empty  " + emDash + " Free", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto* item = itemWithId(menu, c.id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text, c.text);
    EXPECT_EQ(item->isEnabled, c.enabled);
    EXPECT_NE(item->image, nullptr);
  }
  // A copy that would replace a sound is coloured as a warning; a free pad keeps the default,
  // which is the empty colour.
  EXPECT_EQ(itemWithId(menu, 30002)->colour, ui::currentAppearanceColour(juce::Colour(0xffd4a666)));
  EXPECT_EQ(itemWithId(menu, 30001)->colour, juce::Colour());
}

// A chooser row has one item ID for several choices, so the answer is that ID plus the choice:
// 200000 with choice 3 gives 200003. The cases share one menu, so in the third the reset replaces
// the earlier choice of 3 in the same row.
TEST_F(PadMenusTest, AChooserAnswerResolvesToItsChoice) {
  auto menu = menuOf(0);
  struct Case {
    int id;
    int choice;
    int resolved;
  };
  for (const auto& c : std::vector<Case>{{200000, 3, 200003}, {210000, 12, 210012}, {200000, 10, 200010}}) {
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
      if (auto* choices = dynamic_cast<ui::PadIdentityChoices*>(it.getItem().customComponent.get());
          choices != nullptr && it.getItem().itemID == c.id) {
        if (c.choice == 10)
          choices->chooseReset();
        else
          choices->choose(c.choice);
      }
    EXPECT_EQ(prototype::resolvePadMenuResult(menu, c.id), c.resolved);
  }
  // An ordinary ID passes through unchanged. A chooser's ID without its row in the menu gives 0,
  // which is also what a dismissed menu answers.
  EXPECT_EQ(prototype::resolvePadMenuResult(menu, 60000), 60000);
  EXPECT_EQ(prototype::resolvePadMenuResult(juce::PopupMenu(), 200000), 0);
}

// Folded, the row has five places: the first four icons and one more. That last place goes to the
// selected icon if it lies further on, as 12 does; if the selected one is already among the four,
// as 2 is, it goes to index 4.
TEST_F(PadMenusTest, TheIconRowShowsTheSelectedIconOrCymbal) {
  struct Case {
    std::uint8_t icon;
    std::vector<int> shown;
  };
  for (const auto& c : std::vector<Case>{{12, {0, 1, 2, 3, 12}}, {2, {0, 1, 2, 3, 4}}}) {
    ui::PadIdentityChoices icons(false, {0, c.icon}, false, false);
    icons.setSize(312, 61);
    std::vector<int> shown;
    for (int i = 0; i < icons.choiceCount(); ++i)
      if (icons.choice(i).isVisible())
        shown.push_back(i);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(icons.choice(c.icon).getToggleState());
    EXPECT_TRUE(icons.expansionButton().isVisible());
    int w = 0, h = 0;
    icons.getIdealSize(w, h);
    EXPECT_EQ(h, 61);
  }
  // Unfolded, the row keeps its width of 312 and grows from 61 to 159 in height.
  ui::PadIdentityChoices expanded(false, {0, 2}, true, false);
  int w = 0, h = 0;
  expanded.getIdealSize(w, h);
  EXPECT_EQ(w, 312);
  EXPECT_EQ(h, 159);
  // Pads with different colours have no common choice, so the index is -1 although a colour was
  // passed in.
  ui::PadIdentityChoices mixed(true, {3, 0}, false, true);
  EXPECT_EQ(mixed.selectedIndex(), -1);
  EXPECT_EQ(mixed.getDescription(), "Selected pads have different colors.");
}

// Numbers below 100 are padded to two digits and get a label 26 wide; three digits need 32. Spaces
// around the name are dropped before it is offered for editing.
TEST_F(PadMenusTest, TheNameEntryShowsThePadNumber) {
  ui::PadNameEntry hundred(100, "  Long kick ", false);
  hundred.setSize(312, 44);
  EXPECT_EQ(hundred.numberLabel().getText(), "100");
  EXPECT_EQ(hundred.numberLabel().getWidth(), 32);
  EXPECT_EQ(hundred.initialName(), "Long kick");
  ui::PadNameEntry seven(7, "Snare", false);
  seven.setSize(312, 44);
  EXPECT_EQ(seven.numberLabel().getText(), "07");
  EXPECT_EQ(seven.numberLabel().getWidth(), 26);
  // Outside an open menu, or unchanged, Return does nothing.
  EXPECT_FALSE(seven.commit());
}

// Follows two answers from menu to kit. The capture is taken before the first answer and used
// again after it, when the rename has already changed the kit.
TEST_F(PadMenusTest, TheMenuAnswersRenameAndRecolourTheCapturedPad) {
  startOutput();
  load({{0, {}}});
  auto menu = menuOf(0);
  // Type into the menu's own name row without telling its listeners, so the name reaches the kit
  // through the answer alone. Its outer spaces must be gone by then.
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (auto* entry = dynamic_cast<ui::PadNameEntry*>(it.getItem().customComponent.get()))
      entry->nameEditor().setText("  Clap  ", juce::dontSendNotification);
  auto& pads = workspace->padMenu();
  const auto capture = pads.capture(0, {});
  pads.loadedPadChosen(capture, {PadMenu::renameId, prototype::nameFromMenu(menu)});
  EXPECT_EQ(workspace->session().state()->kit.pad(0).name(), "Clap");

  // A stale answer changes nothing and says why.
  pads.loadedPadChosen(capture, {PadMenu::colourId + 2, {}});
  EXPECT_EQ(workspace->lastErrorText(),
            "The kit or selected pad changed while choosing its appearance. Please choose again.");

  // The refused answer calls for a new menu and a new capture, both made from the renamed kit.
  menu = menuOf(0);
  // The colour row and the icon row are of the same type, so colourMode tells them apart.
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    if (auto* choices = dynamic_cast<ui::PadIdentityChoices*>(it.getItem().customComponent.get());
        choices != nullptr && choices->colourMode())
      choices->choose(4);
  pads.loadedPadChosen(pads.capture(0, {}), {prototype::resolvePadMenuResult(menu, PadMenu::colourId), {}});
  EXPECT_EQ(workspace->session().state()->kit.pad(0).appearance().colour, 4);
  EXPECT_EQ(workspace->session().undoHistory().entries().undo.back().label, "change appearance on pad 1");
  EXPECT_FALSE(workspace->isPadChoiceOpen());
}

// Runs through the ends a drag can have: dropped on its source, cancelled by Escape, and dropped
// on another pad. After that come the cases in which a drag must not start at all.
TEST_F(PadMenusTest, ADragMovesThePadAndEscapeOrTheSourceCancelSilently) {
  startOutput();
  load({{2, {}}});
  workspace->setBounds(0, 0, 1060, 800);
  const auto centre = [this](int slot) { return padBounds(slot).getCentre(); };

  ASSERT_TRUE(workspace->startPadDrag(2));
  EXPECT_FALSE(workspace->startPadDrag(2)) << "one drag at a time";
  EXPECT_EQ(workspace->padDragMoved(centre(2), false), -1) << "the source is no destination";
  // A destination of -1 means nowhere: the gesture ends, and no error is reported because the kit
  // was not touched.
  workspace->dropPadTransfer(-1, false);
  EXPECT_FALSE(workspace->padDragGesture().active());
  EXPECT_TRUE(workspace->lastErrorText().isEmpty());

  ASSERT_TRUE(workspace->startPadDrag(2));
  EXPECT_TRUE(workspace->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey), workspace.get()));
  EXPECT_FALSE(workspace->padDragGesture().active());

  ASSERT_TRUE(workspace->startPadDrag(2));
  const int destination = workspace->padDragMoved(centre(6), false);
  EXPECT_EQ(destination, 6);
  EXPECT_TRUE(workspace->padButton(6).isDropTarget);
  workspace->dropPadTransfer(destination, false);
  // The move goes through a preparation, so the state and the undo entry are read once it is done.
  // Slots 2 and 6 appear in the label as pads 3 and 7.
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->session().undoHistory().entries().undo.back().label, "move pad 3 to pad 7");
  EXPECT_FALSE(workspace->session().state()->padLoaded(2));

  EXPECT_FALSE(workspace->startPadDrag(2)) << "an empty pad";
  // Keep the selection and its mode, so that they can be put back after the check with several
  // pads.
  const auto selection = workspace->session().padSelection().pads();
  const bool mode = workspace->session().padSelection().active();
  auto several = selection;
  workspace->session().padSelection().assign(several.set(6).set(7), mode);
  EXPECT_FALSE(workspace->startPadDrag(6)) << "several pads selected";
  // Without this the next refusal could come from the selection and not from the stopped output.
  workspace->session().padSelection().assign(selection, mode);
  // Calling the engine's device callback directly acts as a lost output, with no device having to
  // fail.
  workspace->session().engineAudio().audioDeviceStopped();
  EXPECT_FALSE(workspace->startPadDrag(6)) << "no output";
}

// Both appearances go through the same drag. The output is stopped at the end of each round and
// started again at the beginning of the next.
TEST_F(PadMenusTest, TheDragImageIsScaledIntoItsBoxAndShowsTheBadge) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    startOutput();
    load({{0, {}}});
    workspace->setBounds(0, 0, 1060, 800);
    ASSERT_TRUE(workspace->startPadDrag(0));
    auto& drag = workspace->padDragGesture();
    EXPECT_TRUE(drag.picture().isValid()) << "a snapshot of the pad";
    // A flat blue picture of known size takes the place of the pad's snapshot. Scaled by 0.4, its
    // 400 by 300 become 160 by 120, placed 14 pixels right of and below the pointer at (300, 300).
    juce::Image picture(juce::Image::ARGB, 400, 300, true);
    juce::Graphics(picture).fillAll(juce::Colour(0xff3060c0));
    drag.setPicture(picture);
    workspace->padDragMoved({300, 300}, true);
    EXPECT_EQ(drag.pictureArea(), juce::Rectangle<int>(314, 314, 160, 120));
    EXPECT_TRUE(drag.copies());

    auto image = workspace->createComponentSnapshot(workspace->getLocalBounds());
    const auto area = drag.pictureArea();
    const auto inside = image.getPixelAt(area.getCentreX(), area.getCentreY());
    EXPECT_GT(inside.getBlue(), inside.getRed()) << "the dragged picture";
    // The badge sits over the picture's upper right corner. With the right edge at 474 and the top
    // at 314, this reads (466, 332), clear of the plus sign.
    const auto badge = image.getPixelAt(area.getRight() - 22 + 14, area.getY() - 6 + 24);
    EXPECT_GT(badge.getGreen(), badge.getRed()) << "the green badge";
    // The exact pixels of the plus depend on smoothing, so look for the brightest one in a 20 by
    // 20 field over the corner.
    float brightest = 0.0f;
    for (int y = area.getY() - 2; y < area.getY() + 18; ++y)
      for (int x = area.getRight() - 18; x < area.getRight() + 2; ++x)
        brightest = std::max(brightest, image.getPixelAt(x, y).getBrightness());
    if (appearance == ui::Appearance::Dark) {
      EXPECT_GT(brightest, 0.75f) << "the light plus on the dark badge";
    }
    writeSnapshot(image, appearance == ui::Appearance::Dark ? "pad-drag-dark" : "pad-drag-light");
    // Reporting no modifier keys must turn the copy back into a move while the drag goes on.
    workspace->modifierKeysChanged(juce::ModifierKeys()); // Alt let go
    EXPECT_FALSE(drag.copies());
    workspace->dropPadTransfer(-1, false);
    workspace->session().engineAudio().audioDeviceStopped();
  }
}

// Stacks the name, colour and icon rows in a plain frame at the heights they have when unfolded,
// 44, 76 and 159, so they can be drawn without opening a menu.
TEST_F(PadMenusTest, TheIdentityMenuExpandedIsDrawn) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    juce::Component frame;
    frame.setSize(312, 44 + 76 + 159);
    ui::PadNameEntry name(3, "Snare", false);
    ui::PadIdentityChoices colours(true, {2, 2}, true, false);
    ui::PadIdentityChoices icons(false, {2, 2}, true, false);
    name.setBounds(0, 0, 312, 44);
    colours.setBounds(0, 44, 312, 76);
    icons.setBounds(0, 120, 312, 159);
    for (auto* c : std::initializer_list<juce::Component*>{&name, &colours, &icons})
      frame.addAndMakeVisible(c);
    auto image = juce::Image(juce::Image::ARGB, frame.getWidth(), frame.getHeight(), true);
    {
      // The block ends the graphics context, so its drawing is complete before pixels are read.
      juce::Graphics g(image);
      g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff1b1f27)));
      frame.paintEntireComponent(g, true);
    }
    // Fifteen icons in three rows of five.
    EXPECT_EQ(icons.choice(14).getBounds().getY() + 120, 120 + 6 + 2 * (147 / 3));
    // A choice's bounds count from the icon row, which begins at 120 in the frame. Rows are 49
    // high, so a point 20 above the centre is still inside the cell but off the icon's middle,
    // which differs between two icons anyway.
    const auto selected = icons.choice(2).getBounds().translated(0, 120).getCentre();
    const auto other = icons.choice(3).getBounds().translated(0, 120).getCentre();
    EXPECT_NE(image.getPixelAt(selected.x, selected.y - 20), image.getPixelAt(other.x, other.y - 20))
        << "the selected icon is toggled";
    writeSnapshot(image, appearance == ui::Appearance::Dark ? "pad-identity-dark" : "pad-identity-light");
  }
}

TEST_F(PadMenusTest, TheLoadedPadMenuIsShownWithItsCopySubmenu) {
  startOutput();
  load({{0, {}}, {1, {}}, {5, {}}});
  // This window is a local and goes before the workspace does, so it holds the workspace without
  // owning it and lets go of it at the end.
  juce::DocumentWindow window("Workspace", juce::Colours::black, 0, true);
  window.setContentNonOwned(workspace.get(), true);
  window.setVisible(true);
  // A menu of its own window closes at once while no window of the process
  // has the focus: a bare X server gives none unless asked, and test
  // processes sharing the display take it from each other.
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    workspace->choosePadContextMenu(0);
    ASSERT_TRUE(workspace->isPadChoiceOpen());
    // The copy submenu and its first bank, as a separate menu beside it.
    const auto& copy = *itemWithText(workspace->lastPadMenu(), "Copy to Pad")->subMenu;
    // A copy, because the bank is shown on its own here, outside the menu it belongs to; for that
    // it also needs the workspace's look.
    juce::PopupMenu bank(*itemWithText(copy, "Bank 1")->subMenu);
    bank.setLookAndFeel(&workspace->getLookAndFeel());
    // The pad menu lies inside the window; the bank menu is a window of its own.
    const auto bankWindow = [&]() -> juce::Component* {
      for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent(i); c != nullptr && c != &window && c->isVisible())
          return c;
      return nullptr;
    };
    juce::Component* shown = nullptr;
    // Up to five tries: each brings the window to the front again, since another process may have
    // taken the focus and closed the menu.
    for (int attempt = 0; attempt < 5 && shown == nullptr; ++attempt) {
      bringToForeground(window);
      bank.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({700, 100, 1, 1}).withMinimumWidth(324));
      pumpUntil([] { return false; }, 200);
      shown = bankWindow();
    }
    // Skipped only when another process holds the focus. If this one has it and no menu came up,
    // the check below fails as it should.
    if (shown == nullptr && !juce::Process::isForegroundProcess())
      GTEST_SKIP() << "another process kept the keyboard focus";
    ASSERT_NE(shown, nullptr);
    // The picture stands for the screen: each visible window is painted at its screen position, so
    // window, menu and bank menu can be seen together. Restoring the state undoes the shift before
    // the next one.
    auto image = juce::Image(juce::Image::RGB, 1500, 900, true);
    {
      juce::Graphics g(image);
      for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;) {
        auto* c = juce::Desktop::getInstance().getComponent(i);
        if (c == nullptr || !c->isVisible())
          continue;
        g.saveState();
        g.setOrigin(c->getScreenPosition());
        c->paintEntireComponent(g, true);
        g.restoreState();
      }
    }
    int menus = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
      if (auto* c = juce::Desktop::getInstance().getComponent(i); c != nullptr && c != &window && c->isVisible())
        ++menus;
    EXPECT_GE(menus, 1) << "the pad menu";
    // A new RGB image is black, so another colour in the middle of the menu shows that it was
    // painted.
    const auto at = shown->getScreenBounds().getCentre();
    EXPECT_NE(image.getPixelAt(at.x, at.y), juce::Colour(0xff000000)) << "the submenu is drawn";
    writeSnapshot(image, appearance == ui::Appearance::Dark ? "pad-menu-copy-dark" : "pad-menu-copy-light");
    juce::PopupMenu::dismissAllActiveMenus();
    // The workspace learns of the closing through a message, and the next round can open its menu
    // only after that.
    pumpUntil([this] { return !workspace->isPadChoiceOpen(); }, 1000);
    EXPECT_FALSE(workspace->isPadChoiceOpen());
  }
  window.clearContentComponent();
}

// The Edit page's identity button opens the name, colour and icon menu of
// the pad the page shows, beside the button.
TEST_F(PadMenusTest, TheEditPagesIdentityButtonOpensItsPadsIdentityMenu) {
  // Two pads are loaded and slot 5 is selected, so a menu opened for the first pad by mistake
  // would show another number.
  startOutput();
  load({{0, {}}, {5, {}}});
  juce::DocumentWindow window("Workspace", juce::Colours::black, 0, true);
  window.setContentNonOwned(workspace.get(), true);
  window.setVisible(true);
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  workspace->selectPadWhenIdle(5);
  ASSERT_EQ(workspace->session().selectedPad(), 5);
  juce::Button* identity = nullptr;
  // The button is found by its tooltip, searching the component tree from the workspace down. The
  // lambda calls itself, which is why it is held in a std::function.
  std::function<void(juce::Component&)> find = [&](juce::Component& c) {
    if (auto* button = dynamic_cast<juce::Button*>(&c);
        button != nullptr && button->getTooltip() == "Rename this sample or choose its colour and icon.")
      identity = button;
    for (auto* child : c.getChildren())
      find(*child);
  };
  find(*workspace);
  ASSERT_NE(identity, nullptr);
  // The page enables the button in its own time, and a click on a disabled button would do
  // nothing.
  pumpUntil([&] { return identity->isShowing() && identity->isEnabled(); }, 5000);
  ASSERT_TRUE(identity->isShowing() && identity->isEnabled());
  ASSERT_FALSE(workspace->isPadChoiceOpen());
  bringToForeground(window);

  identity->triggerClick();
  pumpUntil([this] { return workspace->isPadChoiceOpen(); }, 5000);
  ASSERT_TRUE(workspace->isPadChoiceOpen());
  ui::PadNameEntry* name = nullptr;
  bool choices = false;
  // The rows are looked up in the menu last built, submenus included. The number then ties the
  // menu to its pad: slot 5 reads \"06\".
  for (juce::PopupMenu::MenuItemIterator it(workspace->lastPadMenu(), true); it.next();) {
    if (auto* entry = dynamic_cast<ui::PadNameEntry*>(it.getItem().customComponent.get()))
      name = entry;
    choices = choices || dynamic_cast<ui::PadIdentityChoices*>(it.getItem().customComponent.get()) != nullptr;
  }
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->numberLabel().getText(), "06") << "the pad the Edit page shows";
  EXPECT_TRUE(choices) << "its colours and icons";

  pumpUntil([] { return false; }, 200);
  auto image = juce::Image(juce::Image::RGB, 1500, 900, true);
  juce::Component* menu = nullptr;
  {
    juce::Graphics g(image);
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;) {
      auto* c = juce::Desktop::getInstance().getComponent(i);
      if (c == nullptr || !c->isVisible())
        continue;
      if (c != &window)
        menu = c;
      g.saveState();
      g.setOrigin(c->getScreenPosition());
      c->paintEntireComponent(g, true);
      g.restoreState();
    }
  }
  writeSnapshot(image, "edit-identity-menu");
  // A menu lying inside the window is no desktop component of its own; then there is nothing
  // separate to probe and the picture alone is written.
  if (menu != nullptr) {
    const auto at = menu->getScreenBounds().getCentre();
    EXPECT_NE(image.getPixelAt(at.x, at.y), juce::Colour(0xff000000)) << "the menu is drawn";
  }
  juce::PopupMenu::dismissAllActiveMenus();
  pumpUntil([this] { return !workspace->isPadChoiceOpen(); }, 1000);
  window.clearContentComponent();
}

// A page that counts its calls, attached as the controller view.
struct RecordingView : juce::Component {
  // JUCE components do not ask for the keyboard focus by default, and a page has to be able to
  // take it.
  RecordingView() { setWantsKeyboardFocus(true); }
};

// One table walks through the pages and names the shared controls each shows. Play comes first and
// last: the second visit shows that its controls return after the Controller page hid them, and it
// leaves Play open for the refusals below.
TEST_F(PadMenusTest, PagesShowTheirControlsAndRefuseWhileAPromptIsOpen) {
  workspace->setBounds(0, 0, 1060, 800);
  struct Row {
    WorkspaceView view;
    bool pads, kit, master, loadSample;
  };
  RecordingView controller;
  workspace->attachControllerView(&controller);
  EXPECT_TRUE(workspace->viewButton(4).isVisible());
  for (const auto& row : std::vector<Row>{{WorkspaceView::Play, true, true, true, false},
                                          {WorkspaceView::Edit, true, true, true, true},
                                          {WorkspaceView::Sampler, false, false, true, false},
                                          {WorkspaceView::Controller, false, false, false, false},
                                          {WorkspaceView::Play, true, true, true, false}}) {
    SCOPED_TRACE(static_cast<int>(row.view));
    workspace->showView(static_cast<int>(row.view));
    EXPECT_EQ(workspace->page(), static_cast<int>(row.view));
    EXPECT_EQ(workspace->padButton(0).isVisible(), row.pads);
    EXPECT_EQ(workspace->mixer().isVisible(), row.kit);
    EXPECT_EQ(workspace->selectAll().isVisible(), row.pads);
    EXPECT_EQ(workspace->stopAll().isVisible(), row.master);
    EXPECT_EQ(workspace->master().isVisible(), row.master);
    EXPECT_TRUE(workspace->banks().isVisible());
    EXPECT_EQ(controller.isVisible(), row.view == WorkspaceView::Controller);
    EXPECT_EQ(workspace->loadSample().getWidth() > 0, row.loadSample);
    EXPECT_EQ(workspace->loadSample().isVisible(), row.loadSample);
  }
  // An open prompt must hold the page still for both ways of changing it, the direct call and the
  // controller's action. The same action works again once the prompt is gone, so the refusal came
  // from the prompt.
  workspace->session().document().setConfirmationOpen(true);
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  EXPECT_EQ(workspace->page(), static_cast<int>(WorkspaceView::Play));
  controllerPage(*workspace).perform(ControllerAction::showEdit);
  EXPECT_EQ(workspace->page(), static_cast<int>(WorkspaceView::Play));
  workspace->session().document().setConfirmationOpen(false);
  controllerPage(*workspace).perform(ControllerAction::showEdit);
  EXPECT_EQ(workspace->page(), static_cast<int>(WorkspaceView::Edit));
  // The view is a local of this test, and the workspace outlives it until TearDown.
  workspace->attachControllerView(nullptr);
}

TEST_F(PadMenusTest, TheControllerPageReleasesAHeldPadAndEditGetsItsFocusBack) {
  startOutput();
  load({{0, {}}});
  // Keyboard focus needs a component that is showing on the desktop, so the workspace is made a
  // window here.
  workspace->addToDesktop(0);
  workspace->setVisible(true);
  RecordingView controller;
  workspace->attachControllerView(&controller);
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  juce::TextEditor field;
  workspace->addAndMakeVisible(field);
  field.setBounds(600, 300, 100, 24);
  field.grabKeyboardFocus();
  ASSERT_TRUE(field.hasKeyboardFocus(false));

  // A token other than 0 marks a pad held down by its button. There is no release after this
  // press; leaving for the Controller page has to bring the token back to 0.
  workspace->padButton(0).onPress();
  EXPECT_NE(workspace->padTriggers().buttonToken(0), 0u);
  workspace->showView(static_cast<int>(WorkspaceView::Controller));
  EXPECT_EQ(workspace->padTriggers().buttonToken(0), 0u);
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  // Move the focus to a pad on another page, so that finding it in the field again shows that Edit
  // remembered it.
  workspace->padButton(3).grabKeyboardFocus();
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  EXPECT_TRUE(field.hasKeyboardFocus(false));
  workspace->removeChildComponent(&field);
  workspace->attachControllerView(nullptr);
}

// Banks run from 0 to 7, so going back from 0 lands on 7 and going on from 7 on 0; bank4 is index
// 3. With a prompt open the bank stays at 3, but stopping the sounds still works.
TEST_F(PadMenusTest, ControllerActionsWrapBanksAndStopAllAlways) {
  startOutput();
  workspace->selectBank(0);
  controllerPage(*workspace).perform(ControllerAction::previousBank);
  EXPECT_EQ(workspace->visibleBank(), 7);
  controllerPage(*workspace).perform(ControllerAction::nextBank);
  EXPECT_EQ(workspace->visibleBank(), 0);
  controllerPage(*workspace).perform(ControllerAction::bank4);
  EXPECT_EQ(workspace->visibleBank(), 3);

  workspace->session().document().setConfirmationOpen(true);
  controllerPage(*workspace).perform(ControllerAction::nextBank);
  EXPECT_EQ(workspace->visibleBank(), 3);
  controllerPage(*workspace).perform(ControllerAction::stopAllSounds);
  EXPECT_EQ(workspace->statusText(), "All sounds stopped.");
  workspace->session().document().setConfirmationOpen(false);
}

// Each step works on the markers left by the one before, so the order matters: the start goes 0,
// 2, 3, the end from unset to 4, and the start then has no room left.
TEST_F(PadMenusTest, ControllerMarkerMovesStepAtLeastOneFrame) {
  startOutput();
  load({{0, {48000, 10000, {}}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));

  controllerPage(*workspace).moveBoundary(ControllerAction::moveStart, 0.001);
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf().trimStart, 2u) << "0.001 x 0.16 x 10000 frames rounds up to one frame or more";
  // A share of 0.000001 gives 0.016 frames, which would round to nothing; the marker still moves
  // one frame, from 2 to 3.
  controllerPage(*workspace).moveBoundary(ControllerAction::moveStart, 0.000001);
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf().trimStart, 3u) << "one frame at the least";

  controllerPage(*workspace).moveBoundary(ControllerAction::moveEndFast, 0.5);
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf().trimEnd, std::optional<std::uint64_t>()) << "past the end: still unset";
  // A full turn back would go 10000 frames down, past the start at 3, so the end stops one frame
  // above it.
  controllerPage(*workspace).moveBoundary(ControllerAction::moveEndFast, -1.0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf().trimEnd, std::optional<std::uint64_t>(4)) << "never down to the start";
  // The same limit from the other side: the end is at 4, so the start cannot pass 3.
  controllerPage(*workspace).moveBoundary(ControllerAction::moveStartFast, 1.0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf().trimStart, 3u) << "the start stays below the end";

  // A pick-up target is given for the fast action on the Edit page. The fine action has none, and
  // neither has the fast one once Play is shown.
  const auto target = controllerPage(*workspace).boundaryTarget(ControllerAction::moveEndFast);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->markerFrame, 4u);
  EXPECT_EQ(target->rangeEnd, 10000u);
  EXPECT_FALSE(controllerPage(*workspace).boundaryTarget(ControllerAction::moveStart).has_value());
  workspace->showView(static_cast<int>(WorkspaceView::Play));
  EXPECT_FALSE(controllerPage(*workspace).boundaryTarget(ControllerAction::moveEndFast).has_value());
}

TEST_F(PadMenusTest, ControllerMarkersFollowTheEditViewsZoomedWaveform) {
  startOutput();
  load({{0, {48000, 10000, {}}}});
  workspace->showView(static_cast<int>(WorkspaceView::Edit));
  auto& view =
      dynamic_cast<prototype::EditPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Edit))).view;
  ASSERT_NE(view.sound, nullptr);
  // Zoom to a tenth of the sound, so a step taken from the whole length would come out ten times
  // too large.
  view.setSourceView(2000, 3000);
  ASSERT_EQ(std::make_pair(view.viewStart, view.viewEnd), std::make_pair(std::uint64_t{2000}, std::uint64_t{3000}));

  // A Move steps by a share of the 1000 frames shown, not of the whole sound.
  controllerPage(*workspace).moveBoundary(ControllerAction::moveStartFast, 0.5);
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf().trimStart, 500u);
  // The fine action takes 0.16 of the share: 0.5 x 0.16 x 1000 is 80 frames, from 500 to 580.
  controllerPage(*workspace).moveBoundary(ControllerAction::moveStart, 0.5);
  ASSERT_TRUE(settle());
  EXPECT_EQ(editOf().trimStart, 580u) << "a sixth and a bit of half the view";

  // A pick-up brings its marker into view first and answers that view.
  struct Case {
    ControllerAction action;
    std::uint64_t marker, first, end;
  };
  // The view keeps its 1000 frames and is centred on the marker where there is room: 580 gives 80
  // to 1080. Around 10000 it would run past the end of the sound, so it stops at 9000 to 10000.
  for (const auto& c : {Case{ControllerAction::moveEndFast, 10000, 9000, 10000},
                        Case{ControllerAction::moveStartFast, 580, 80, 1080}}) {
    const auto target = controllerPage(*workspace).boundaryTarget(c.action);
    ASSERT_TRUE(target.has_value()) << c.marker;
    EXPECT_EQ(target->markerFrame, c.marker);
    EXPECT_EQ(std::make_pair(target->rangeStart, target->rangeEnd), std::make_pair(c.first, c.end));
    EXPECT_EQ(std::make_pair(view.viewStart, view.viewEnd), std::make_pair(c.first, c.end)) << "the waveform scrolled";
  }

  // With the effects shown the waveform cannot scroll: no pick-up.
  ASSERT_TRUE(view.showEffects());
  EXPECT_FALSE(controllerPage(*workspace).boundaryTarget(ControllerAction::moveEndFast).has_value());
  // Still the view the last case left, so the refused request did not scroll it.
  EXPECT_EQ(view.viewStart, 80u);
  ASSERT_TRUE(view.showEditPage());
}

// Taking the hint away must not wipe a newer message. The first half clears a hint that is still
// showing; in the second, another status has replaced it and has to stay.
TEST_F(PadMenusTest, ThePickupHintIsClearedOnlyWhileItIsShown) {
  const juce::String hint = "Move Start (fast): move the knob or slider to 64 to pick up the marker.";
  controllerPage(*workspace).showPickupHint(ControllerAction::moveStartFast, 64);
  EXPECT_EQ(workspace->statusText(), juce::String(std::string(domain::controllerActionLabel(16))) +
                                         ": move the knob or slider to 64 to pick up the marker.");
  controllerPage(*workspace).showPickupHint(ControllerAction::moveStartFast, std::nullopt);
  EXPECT_TRUE(workspace->statusText().isEmpty());

  controllerPage(*workspace).showPickupHint(ControllerAction::moveStartFast, 64);
  workspace->setStatus("All sounds stopped.", false);
  controllerPage(*workspace).showPickupHint(ControllerAction::moveStartFast, std::nullopt);
  EXPECT_EQ(workspace->statusText(), "All sounds stopped.");
}

} // namespace
} // namespace sorvane::test
