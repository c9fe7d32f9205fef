/*
 * Checks which text ContextHelpWindow gives for a control as the hover preference and the
 * dismissed control change. The test hands made-up mouse events straight to the window's handlers
 * and asks for tips itself, so no pointer has to move, though a window of the process must have
 * the focus. The steps build on each other, because asking for a tip can itself end a dismissal.
 */
#include "app/ui/ContextHelpWindow.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

class ContextHelpWindowTest : public GuiTest {
protected:
  void TearDown() override {
    // Runs after a skipped or failed test too, so the false stored near the end of the test
    // doesn't reach later ones.
    auto& file = ui::ContextHelpWindow::Preferences::get().file();
    file.removeValue("hoverHints");
    GuiTest::TearDown();
  }
};

// The component is both the event's target and its origin, and the modifiers stay empty even where
// the event stands for a press.
juce::MouseEvent eventOn(juce::Component& component) {
  auto source = juce::Desktop::getInstance().getMainMouseSource();
  return juce::MouseEvent(source, {5.0f, 5.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                          juce::Time::getCurrentTime(), {5.0f, 5.0f}, juce::Time::getCurrentTime(), 1, false);
}

TEST_F(ContextHelpWindowTest, TipsFollowThePreferenceAndStayAwayFromAClickedControl) {
  juce::Component root;
  root.setSize(300, 200);
  juce::TextButton load("Load"), other("Other");
  load.setTooltip("Load\nLoads sounds onto pads");
  other.setTooltip("Other");
  root.addAndMakeVisible(load);
  root.addAndMakeVisible(other);
  ui::ContextHelpWindow help(&root, 850);
  // JUCE gives tips only while a window of the process has the focus.
  root.setWantsKeyboardFocus(true);
  root.addToDesktop(0);
  root.setVisible(true);
  // Other test processes' windows may take the X focus for a moment.
  for (int attempt = 0; attempt < 30 && !juce::Process::isForegroundProcess(); ++attempt) {
    // Up to 30 rounds of 100 ms, about three seconds; pumping lets the focus change arrive before
    // the next look.
    root.toFront(true);
    root.grabKeyboardFocus();
    pumpMessages(100);
  }
  if (!juce::Process::isForegroundProcess()) {
    root.removeFromDesktop();
    GTEST_SKIP() << "another process kept the keyboard focus";
  }
  EXPECT_FALSE(help.isOpaque());
  EXPECT_FALSE(help.getWantsKeyboardFocus());

  EXPECT_EQ(help.getTipFor(load), "Load\nLoads sounds onto pads") << "the key absent means hints are on";
  help.mouseDown(eventOn(load));
  EXPECT_EQ(help.dismissedComponent(), &load);
  EXPECT_EQ(help.getTipFor(load), "") << "a clicked control keeps its tip hidden";
  // This query is what ends the dismissal of the first button. Asked in the other order, that
  // button would still give an empty tip.
  EXPECT_EQ(help.getTipFor(other), "Other") << "resting on another control brings tips back";
  EXPECT_EQ(help.getTipFor(load), "Load\nLoads sounds onto pads");

  help.mouseWheelMove(eventOn(other), {});
  EXPECT_EQ(help.getTipFor(other), "");
  help.mouseExit(eventOn(other));
  EXPECT_EQ(help.getTipFor(other), "Other") << "leaving the control clears the dismissal";

  // Clicks outside the root view dismiss nothing.
  juce::TextButton elsewhere("Elsewhere");
  elsewhere.setTooltip("Elsewhere");
  // This button has no parent, so it lies outside the root. The exit above already cleared the
  // dismissal, so null means that this press recorded nothing.
  help.mouseDown(eventOn(elsewhere));
  EXPECT_EQ(help.dismissedComponent(), nullptr);

  ui::ContextHelpWindow::Preferences::get().file().setValue("hoverHints", false);
  EXPECT_EQ(help.getTipFor(load), "");
  EXPECT_TRUE(ui::ContextHelpWindow::Preferences::get().file().getFile().getFullPathName().endsWith(
      "config/Sorvane/Sorvane.settings"));
  root.removeFromDesktop();
}

} // namespace
} // namespace sorvane::test
