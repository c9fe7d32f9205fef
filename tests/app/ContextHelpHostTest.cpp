/*
 * Checks when the tip window of a ContextHelpHost comes, shows a tip and goes again, using real
 * pointer moves and events sent through the window's peer. The fixture puts one button with a
 * tooltip and one without on a desktop component; send() delivers an event, and pumping messages
 * afterwards lets the timed behaviour happen. The stored hover preference outlives a test, so it
 * is removed before and after each one. Each test skips when the window can't get the keyboard
 * focus.
 */
#include "app/ui/ContextHelpHost.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using Mods = juce::ModifierKeys;

class ContextHelpHostTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    ui::ContextHelpWindow::Preferences::get().file().removeValue("hoverHints");
    root.setSize(300, 200);
    load.setTooltip("Load");
    // Covers y 10 to 49, so the points (40, 30), (44, 32) and (48, 34) used below all hit this
    // button, while (40, 120) hits the one without a tooltip.
    load.setBounds(10, 10, 120, 40);
    plain.setBounds(10, 100, 120, 40);
    root.addAndMakeVisible(load);
    root.addAndMakeVisible(plain);
    root.setWantsKeyboardFocus(true);
    root.setTopLeftPosition(200, 200);
    // The pointer starts away from the window, as a still mouse elsewhere.
    juce::Desktop::setMousePosition({1500, 900});
    root.addToDesktop(0);
    root.setVisible(true);
  }
  void TearDown() override {
    // send() writes its modifiers to this process-wide value, so a held button would otherwise
    // carry over into the next test.
    juce::ModifierKeys::currentModifiers = {};
    root.removeFromDesktop();
    ui::ContextHelpWindow::Preferences::get().file().removeValue("hoverHints");
    GuiTest::TearDown();
  }

  // The pointer really moves (JUCE's tip window asks the X server where it
  // is) and the event comes through the window's peer.
  void send(juce::Point<int> at, Mods mods = {}) {
    juce::ModifierKeys::currentModifiers = mods;
    juce::Desktop::setMousePosition(root.localPointToGlobal(at));
    // The root is itself the desktop window, so its local point serves as the peer's point. A
    // press is a call with the left button in the modifiers, and the next call without it is the
    // release. The rising time keeps the events in order.
    root.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                     juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation, ++eventTime);
  }
  bool tipShowing() const { return host.window() != nullptr && host.window()->isVisible(); }

  juce::Component root;
  juce::TextButton load{"Load"}, plain{"Plain"};
  // Declared after the root and the buttons, so it is destroyed before the components it watches.
  ui::ContextHelpHost host{root, 200};
  juce::int64 eventTime = 0;
};

TEST_F(ContextHelpHostTest, TheTipWindowComesWithTheMouseAndGoesOnceItRestsWithoutATip) {
  // JUCE gives tips only while a window of the process has the focus.
  if (!bringToForeground(root))
    GTEST_SKIP() << "another process kept the keyboard focus";
  pumpMessages(300);
  EXPECT_EQ(host.window(), nullptr) << "no tip window polls while the mouse is elsewhere";

  send({40, 30});
  // Checked without pumping messages: the window has to exist as soon as the event has been
  // handled.
  EXPECT_NE(host.window(), nullptr) << "the mouse moving over the view brings the window";
  EXPECT_TRUE(pumpMessagesUntil([this] { return tipShowing(); })) << "the tip shows after the delay";
  pumpMessages(2500);
  EXPECT_TRUE(tipShowing()) << "a showing tip stays while the mouse rests";

  send({40, 120});
  EXPECT_TRUE(pumpMessagesUntil([this] { return host.window() == nullptr; }))
      << "resting where no tip is lets the window go";
}

TEST_F(ContextHelpHostTest, AClickedControlStaysWithoutATipAcrossANewWindow) {
  if (!bringToForeground(root))
    GTEST_SKIP() << "another process kept the keyboard focus";
  send({40, 30});
  ASSERT_TRUE(pumpMessagesUntil([this] { return tipShowing(); }));
  send({40, 30}, Mods(Mods::leftButtonModifier));
  send({40, 30});
  EXPECT_TRUE(pumpMessagesUntil([this] { return !tipShowing(); })) << "the click hides the tip";
  EXPECT_TRUE(pumpMessagesUntil([this] { return host.window() == nullptr; }))
      << "resting on the clicked control lets the window go";

  send({44, 32});
  ASSERT_NE(host.window(), nullptr);
  // The press was recorded by a window that has since gone, so this shows that the dismissal
  // outlives the window.
  EXPECT_EQ(host.window()->dismissedComponent(), &load);
  // Gives an unwanted tip time to appear; without the wait the next check would prove nothing.
  pumpMessages(1000);
  EXPECT_FALSE(tipShowing()) << "the new window keeps the clicked control's tip away";

  // JUCE shows no tip where the mouse last went down.
  send({40, 120});
  send({48, 34});
  EXPECT_TRUE(pumpMessagesUntil([this] { return tipShowing(); })) << "leaving the control brings its tip back";
}

// A click that is the first event after a rest reaches the window it brings.
TEST_F(ContextHelpHostTest, AClickThatBringsTheWindowDismissesItsControl) {
  if (!bringToForeground(root))
    GTEST_SKIP() << "another process kept the keyboard focus";
  auto& preferences = ui::ContextHelpWindow::Preferences::get().file();
  preferences.setValue("hoverHints", false);
  send({40, 30});
  ASSERT_TRUE(pumpMessagesUntil([this] { return host.window() == nullptr; }));
  // Switched back on while the mouse rests, so that the press, not a move, is the event that
  // brings the window.
  preferences.setValue("hoverHints", true);
  send({40, 30}, Mods(Mods::leftButtonModifier));
  ASSERT_NE(host.window(), nullptr);
  EXPECT_EQ(host.window()->dismissedComponent(), &load);
  send({40, 30});
  pumpMessages(1000);
  EXPECT_FALSE(tipShowing());
}

} // namespace
} // namespace sorvane::test
