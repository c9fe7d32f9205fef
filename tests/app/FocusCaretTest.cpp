#include "app/ui/FocusCaret.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

class FocusCaretTest : public GuiTest {};

ui::FocusCaret* caretOf(juce::Component& editor) {
  for (int i = 0; i < editor.getNumChildComponents(); ++i) {
    if (auto* caret = dynamic_cast<ui::FocusCaret*>(editor.getChildComponent(i)))
      return caret;
    if (auto* inner = caretOf(*editor.getChildComponent(i)))
      return inner;
  }
  return nullptr;
}

TEST_F(FocusCaretTest, OnlyTheFocusedFieldsCaretBlinksAndItStopsHiddenWhenTheFocusLeaves) {
  ui::SorvaneLookAndFeel lookAndFeel;
  juce::Component window;
  window.setLookAndFeel(&lookAndFeel);
  window.setSize(300, 100);
  juce::TextEditor name, tempo;
  name.setBounds(10, 10, 200, 24);
  tempo.setBounds(10, 50, 200, 24);
  window.addAndMakeVisible(name);
  window.addAndMakeVisible(tempo);
  window.addToDesktop(0);
  window.setVisible(true);
  auto* nameCaret = caretOf(name);
  auto* tempoCaret = caretOf(tempo);
  ASSERT_NE(nameCaret, nullptr);
  ASSERT_NE(tempoCaret, nullptr);
  EXPECT_FALSE(nameCaret->isBlinking()) << "a field without the focus wakes nothing";
  EXPECT_FALSE(nameCaret->isVisible());

  if (!focusOn(window, name)) {
    window.removeFromDesktop();
    window.setLookAndFeel(nullptr);
    GTEST_SKIP() << "another process kept the keyboard focus";
  }
  EXPECT_TRUE(nameCaret->isBlinking());
  EXPECT_FALSE(tempoCaret->isBlinking());
  bool shown = false, hidden = false;
  pumpMessagesUntil([&] {
    (nameCaret->isVisible() ? shown : hidden) = true;
    return shown && hidden;
  });
  EXPECT_TRUE(shown && hidden) << "the focused caret blinks";

  name.setText("Kick", juce::dontSendNotification);
  name.moveCaretToEnd();
  EXPECT_TRUE(nameCaret->isVisible()) << "a moved caret shows at once";

  ASSERT_TRUE(focusOn(window, tempo));
  EXPECT_FALSE(nameCaret->isBlinking());
  EXPECT_FALSE(nameCaret->isVisible()) << "the caret the focus left is hidden";
  EXPECT_TRUE(tempoCaret->isBlinking());
  EXPECT_TRUE(tempoCaret->isVisible());

  window.removeFromDesktop();
  window.setLookAndFeel(nullptr);
}

} // namespace
} // namespace sorvane::test
