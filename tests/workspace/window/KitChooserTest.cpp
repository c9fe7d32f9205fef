/*
 * Operates the factory kit chooser as a user does and checks its items, its text and when it can
 * be used. Choices go through the combo box with a synchronous notification, a question that
 * follows is answered by a key press on its dialog, and settled() then waits for loading and
 * preparation to end. Tests that choose or load one kit after another depend on that wait. The
 * last test places the workspace in a real window and paints the open menu in both appearances.
 */
#include "app/ui/ProjectSaveDialog.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "decoding/FactoryKits.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/window/WorkspaceFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <typeinfo>

namespace sorvane::test {
namespace {

class KitChooserTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // Keyboard focus and an open menu both need a component that is showing on the desktop.
    workspace->addToDesktop(0);
    workspace->setVisible(true);
  }

  juce::ComboBox& chooser() { return workspace->kitMenu(); }

  static ui::ProjectSaveDialog* openDialog() {
    // Index 0 is the frontmost modal component, so with several open the topmost save dialog is
    // the one returned.
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
      if (auto* dialog = dynamic_cast<ui::ProjectSaveDialog*>(juce::Component::getCurrentlyModalComponent(i)))
        return dialog;
    return nullptr;
  }

  void answer(int key) {
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Becomes null when the dialog is deleted, which makes its closing observable without touching
    // a dangling pointer.
    juce::Component::SafePointer<juce::Component> shown(dialog);
    static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress(key));
    // Both conditions are needed: the dialog can be gone while the document still counts its
    // question as open.
    ASSERT_TRUE(pumpUntil([&] { return shown == nullptr && !workspace->session().document().isConfirmationOpen(); }));
  }

  // A choice in the chooser, as the user makes it.
  void choose(int id) { chooser().setSelectedId(id, juce::sendNotificationSync); }

  // The open menu's window, on the desktop or inside the window.
  static juce::Component* menuWindow(juce::Component& window) {
    // JUCE keeps the menu's window class out of its public headers, so it is recognised by its
    // type name. A std::function, because the lambda calls itself.
    std::function<juce::Component*(juce::Component&)> find = [&](juce::Component& c) -> juce::Component* {
      if (c.isVisible() && juce::String(typeid(c).name()).contains("MenuWindow"))
        return &c;
      for (auto* child : c.getChildren())
        if (auto* found = find(*child))
          return found;
      return nullptr;
    };
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
      if (auto* c = juce::Desktop::getInstance().getComponent(i))
        if (auto* found = find(*c))
          return found;
    return find(window);
  }

  // A factory kit goes in unprepared and the heartbeat then prepares it for
  // the output; until that is done another kit is refused as an operation
  // under way, so settling waits for it too.
  bool settled() {
    return pumpUntil(
        [&] {
          auto& session = workspace->session();
          const int rate = session.engineOutputRate();
          // Done in three cases: no output runs (rate 0), preparation for this rate has failed and
          // so gives nothing to wait for, or the kit is prepared for this rate and the engine is
          // ready. At 48000 Hz, for example, a kit still prepared for 44100 does not count.
          const bool followed = rate == 0 || rate == session.preparations().failedRate() ||
                                (rate == session.preparations().preparedRate() && session.engineOutputReady());
          return !workspace->projectOperationRunning() && !session.preparations().inFlight() && followed;
        },
        20000);
  }
};

TEST_F(KitChooserTest, OffersEmptyFirstWithItsIconThenTheSixKits) {
  EXPECT_EQ(chooser().getTitle(), "Factory drum kit");
  std::vector<std::pair<int, juce::String>> items;
  bool separatorAfterEmpty = false;
  const juce::Image* icon = nullptr;
  for (juce::PopupMenu::MenuItemIterator it(*chooser().getRootMenu()); it.next();) {
    const auto& item = it.getItem();
    if (item.isSeparator) {
      // Set again at every separator, so it ends true only if the last one comes straight after
      // the first item.
      separatorAfterEmpty = items.size() == 1;
      continue;
    }
    items.emplace_back(item.itemID, item.text);
    // Empty has the id 7 although it comes first; ids 1 to 6 belong to the kits.
    if (item.itemID == 7)
      if (auto* drawable = dynamic_cast<juce::DrawableImage*>(item.image.get()))
        icon = &drawable->getImage();
    EXPECT_TRUE(item.isEnabled) << item.text;
    EXPECT_FALSE(item.isTicked) << item.text;
  }
  const std::vector<std::pair<int, juce::String>> expected = {
      {7, "Empty"}, {1, "Modern Trap"}, {2, "Boom Bap"}, {3, "Lo-fi"}, {4, "House"}, {5, "Techno"}, {6, "Drum & Bass"}};
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(separatorAfterEmpty);
  // Four outlined pads: their edges drawn, their insides and the gaps clear.
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->getWidth(), 20);
  EXPECT_GT(icon->getPixelAt(3, 6).getAlpha(), 100) << "left edge of the first pad";
  EXPECT_GT(icon->getPixelAt(14, 17).getAlpha(), 100) << "bottom edge of the last pad";
  EXPECT_EQ(icon->getPixelAt(6, 6).getAlpha(), 0) << "inside a pad";
  EXPECT_EQ(icon->getPixelAt(10, 10).getAlpha(), 0) << "between the pads";
  EXPECT_TRUE(near(icon->getPixelAt(3, 6).withAlpha(1.0f), juce::Colour(0xffbec9d5), 40));
}

TEST_F(KitChooserTest, ShowsTheKitWithItsMarkAndWaitsForOperations) {
  EXPECT_EQ(chooser().getText(), "Personal kit");
  EXPECT_EQ(chooser().getSelectedId(), 0);
  EXPECT_TRUE(chooser().isEnabled());

  startOutput();
  adopt(stateWithSounds(*workspace->session().state(), {{0, {}}}));
  workspace->refreshProjectTitle();
  EXPECT_EQ(chooser().getText(), "Personal kit *");

  // Cancel in the question keeps the project and the chooser as they were.
  const auto before = workspace->session().state();
  // The notification is synchronous, so the question is already open when this returns and the
  // next line needs no pumping.
  choose(2);
  EXPECT_FALSE(chooser().isEnabled()) << "disabled while the question is open";
  answer(juce::KeyPress::escapeKey);
  EXPECT_EQ(workspace->session().state(), before);
  EXPECT_EQ(chooser().getText(), "Personal kit *");
  EXPECT_EQ(chooser().getSelectedId(), 0);
  EXPECT_TRUE(chooser().isEnabled());

  // Disabled while a project operation runs.
  std::atomic<bool> hold{true};
  // Occupies the queue for project work, so the save below cannot finish before the chooser has
  // been checked. The flag is atomic because the work reads it while this thread changes it.
  workspace->session().document().queueProjectWork([&hold] {
    while (hold)
      juce::Thread::sleep(5);
  });
  TempFolder temp;
  workspace->saveProjectFile(juce::File((temp / "Set.sorvane").string()));
  // An EXPECT and not an ASSERT: leaving the test here would leave `hold` true and the queued work
  // looping on a variable that is gone.
  EXPECT_FALSE(chooser().isEnabled());
  hold = false;
  ASSERT_TRUE(settled());
  EXPECT_TRUE(chooser().isEnabled());
  EXPECT_EQ(chooser().getText(), "Personal kit") << "saved under another name, the kit keeps its own";
}

TEST_F(KitChooserTest, AChoiceLoadsAKitOrStartsAnEmptyProject) {
  startOutput();
  // Menu ids are one higher than the indexes loadFactoryKit() takes, so 6 stands for index 5.
  choose(6);
  EXPECT_EQ(workspace->statusText(), juce::String::fromUTF8("Drum & Bass loaded. Play the pads or use 1\xe2\x80\x93"
                                                            "4, Q\xe2\x80\x93R, A\xe2\x80\x93"
                                                            "F and Z\xe2\x80\x93V."));
  // Pad index 15 is the last of the first bank, so the kit reaches the bank's end.
  EXPECT_TRUE(workspace->session().state()->padLoaded(15));
  EXPECT_EQ(chooser().getSelectedId(), 0) << "the choice is cleared again";
  EXPECT_EQ(chooser().getText(), "Drum & Bass") << "the kit's name, not the untitled project's";
  ASSERT_TRUE(settled());
  EXPECT_EQ(chooser().getText(), "Drum & Bass");

  // Shown, the kit's name is not its item chosen: the same kit chosen again
  // loads afresh.
  const auto first = workspace->session().state();
  // JUCE's combo box reports a choice only if the id differs from the selected one. Because the
  // selection went back to 0, choosing 6 is a change again.
  choose(6);
  ASSERT_TRUE(settled());
  EXPECT_NE(workspace->session().state(), first);
  EXPECT_EQ(chooser().getSelectedId(), 0);
  EXPECT_EQ(chooser().getText(), "Drum & Bass");

  // A change marks it; a changed factory kit asks first, and Discard then
  // starts an empty project.
  adopt(stateWithSounds(*workspace->session().state(), {{20, {}}}));
  EXPECT_EQ(chooser().getText(), "Drum & Bass *");
  choose(7);
  answer('d');
  ASSERT_TRUE(settled());
  EXPECT_EQ(workspace->statusText(), "New project. Controller mapping kept. Load sounds to start a new kit.");
  // Pad 0 came from the factory kit and pad 20 from the change made above; an empty project keeps
  // neither.
  EXPECT_FALSE(workspace->session().state()->padLoaded(0));
  EXPECT_FALSE(workspace->session().state()->padLoaded(20));
  EXPECT_EQ(chooser().getText(), "Personal kit");
}

// A kit chosen with the focus in the window leaves it on the chooser, or on
// the Controller button while the Controller page is shown.
TEST_F(KitChooserTest, AfterALoadTheFocusGoesBackToTheChooserOrTheControllerButton) {
  startOutput();
  juce::Component controllerPage;
  workspace->attachControllerView(&controllerPage);
  for (const bool controller : {false, true}) {
    SCOPED_TRACE(controller ? "Controller page" : "Play page");
    workspace->showView(
        static_cast<int>(controller ? prototype::WorkspaceView::Controller : prototype::WorkspaceView::Play));
    // On the second round the kit loaded in the first may still be in preparation, and a load
    // would then be refused.
    ASSERT_TRUE(settled());
    if (!focusOn(*workspace, *workspace))
      GTEST_SKIP() << "another process kept the keyboard focus";
    workspace->loadFactoryKit(controller ? 1 : 0);
    ASSERT_TRUE(workspace->statusText().contains(" loaded. ")) << workspace->statusText();
    auto& wanted = controller ? static_cast<juce::Component&>(
                                    workspace->viewButton(static_cast<int>(prototype::WorkspaceView::Controller)))
                              : static_cast<juce::Component&>(chooser());
    // True also when a child of the component holds the focus.
    EXPECT_TRUE(wanted.hasKeyboardFocus(true));
  }
  workspace->showView(static_cast<int>(prototype::WorkspaceView::Play));
  workspace->attachControllerView(nullptr);
}

TEST_F(KitChooserTest, SnapshotsOfTheOpenKitMenu) {
  startOutput();
  // The look the program's window gives the workspace.
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::DocumentWindow window("Workspace", juce::Colours::black, 0, true);
  window.setLookAndFeel(&lookAndFeel);
  // SetUp() made the workspace a desktop window of its own; it has to stop being one before it
  // becomes this window's content. The window does not own it, since the fixture deletes it.
  workspace->removeFromDesktop();
  window.setContentNonOwned(workspace.get(), true);
  window.setVisible(true);
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    workspace->refreshKitChooser();
    // The window first, then the menu's own window above it.
    const auto paintDesktop = [&window, this] {
      juce::Image image(juce::Image::RGB, 1100, 860, true);
      juce::Graphics g(image);
      g.saveState();
      // Screen positions are taken relative to the window's corner, so the workspace and the menu
      // land in the image as they lie on screen. A menu 40 pixels right of the window's left edge
      // is painted at x = 40.
      g.setOrigin(workspace->getScreenPosition() - window.getScreenPosition());
      workspace->paintEntireComponent(g, true);
      g.restoreState();
      for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* c = juce::Desktop::getInstance().getComponent(i); c != nullptr && c != &window && c->isVisible()) {
          g.saveState();
          g.setOrigin(c->getScreenPosition() - window.getScreenPosition());
          c->paintEntireComponent(g, true);
          g.restoreState();
        }
      return image;
    };
    pumpMessages(50);
    // Painted before the menu opens, as the picture that the open one is compared with.
    const auto closed = paintDesktop();
    bool open = false;
    // Another program taking the foreground can close the menu at once, so it is tried up to five
    // times, 300 ms each. Only if this process is then not in the foreground is the test skipped;
    // otherwise a menu that stays shut is a failure.
    for (int attempt = 0; attempt < 5 && !open; ++attempt) {
      bringToForeground(window);
      chooser().showPopup();
      open = pumpUntil([&] { return chooser().isPopupActive() && menuWindow(window) != nullptr; }, 300);
    }
    if (!open && !juce::Process::isForegroundProcess())
      GTEST_SKIP() << "another process kept the keyboard focus";
    ASSERT_TRUE(open);
    pumpMessages(100);
    const auto image = paintDesktop();
    writeSnapshot(std::string("kit-menu-") + appearanceName(appearance), image);
    // The menu opens below the chooser over what was there.
    auto* menu = menuWindow(window);
    ASSERT_NE(menu, nullptr);
    // The menu's centre on screen, turned into a position in the image by the same offset that
    // paintDesktop() uses.
    const auto inside = menu->getScreenBounds().getCentre() - window.getScreenPosition();
    EXPECT_NE(image.getPixelAt(inside.x, inside.y), closed.getPixelAt(inside.x, inside.y));
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu has to be gone before the next round, or it would show in that round's closed
    // picture.
    pumpUntil([&] { return !chooser().isPopupActive(); }, 1000);
  }
  // The window lets go of the fixture's workspace and of the look before these locals are
  // destroyed.
  window.clearContentComponent();
  window.setLookAndFeel(nullptr);
}

} // namespace
} // namespace sorvane::test
