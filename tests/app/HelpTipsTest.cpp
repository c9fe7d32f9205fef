/*
 * Checks the keyboard help window and the tips component inside it, from key handling to painted
 * pixels. The window tests pass an owning pointer by reference to a toggle function, send keys
 * straight to the window, then pump messages until the pointer is null. The other tests build the
 * tips component on its own and read its label, switch, cards and image. Pad key bindings and the
 * hover hint preference outlive a single test, so both are put back after use.
 */
#include "app/ui/ContextHelpWindow.h"
#include "app/ui/KeyboardHelpWindow.h"
#include "tests/app/GuiFixture.h"
#include "workspace/WavExportPreferences.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::PadKeyLayout;

class HelpTipsTest : public GuiTest {
protected:
  // The bindings sit outside the fixture object, so a layout set by one test would carry over into
  // the next. They are reset while the base fixture is still up.
  void TearDown() override {
    ui::setPadKeyBindings(ui::defaultPadKeyBindings());
    GuiTest::TearDown();
  }
};

TEST_F(HelpTipsTest, F1TogglesTheTipsAndOtherKeysDoNotCloseThem) {
  juce::Component workspace;
  workspace.setSize(900, 700);
  workspace.addToDesktop(0);
  workspace.setVisible(true);
  std::unique_ptr<ui::KeyboardHelpWindow> help;
  int closed = 0;
  ui::toggleKeyboardHelp(help, workspace, [&] { ++closed; });
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->getName(), "Sorvane tips");
  EXPECT_TRUE(help->isCurrentlyModal());
  EXPECT_EQ(help->tips().getWidth(), 820);

  // F1 with Shift and an ordinary letter must both be reported as unhandled, and the window must
  // stay modal after them.
  EXPECT_FALSE(help->keyPressed(juce::KeyPress(juce::KeyPress::F1Key, juce::ModifierKeys::shiftModifier, 0)));
  EXPECT_FALSE(help->keyPressed(juce::KeyPress('a')));
  EXPECT_TRUE(help->isCurrentlyModal());
  EXPECT_TRUE(help->keyPressed(juce::KeyPress(juce::KeyPress::F1Key)));
  // The count is read only once the pointer is null, which leaves room for the close to finish on
  // the message loop.
  ASSERT_TRUE(pumpMessagesUntil([&] { return help == nullptr; }));
  EXPECT_EQ(closed, 1);

  ui::toggleKeyboardHelp(help, workspace, [&] { ++closed; });
  ASSERT_NE(help, nullptr);
  ui::toggleKeyboardHelp(help, workspace, [&] { ++closed; }); // the workspace's F1 while open
  ASSERT_TRUE(pumpMessagesUntil([&] { return help == nullptr; }));
  EXPECT_EQ(closed, 2);

  for (int key : {(int)juce::KeyPress::escapeKey, (int)juce::KeyPress::returnKey}) {
    // An empty callback is passed this time, so closing has to work with nothing to call.
    ui::toggleKeyboardHelp(help, workspace, {});
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->keyPressed(juce::KeyPress(key)));
    ASSERT_TRUE(pumpMessagesUntil([&] { return help == nullptr; })) << key;
  }
}

TEST_F(HelpTipsTest, KeyboardLabelFollowsTheLayoutWhileOpen) {
  ui::HelpTips tips;
  EXPECT_EQ(tips.keyboardHint().getComponentID(), "keyboard-layout-hint");
  EXPECT_EQ(tips.keyboardHint().getText(), "Keyboard: Current  /  Settings > Keyboard");
  for (auto [layout, name] : {std::pair{PadKeyLayout::Numpad, "Numpad"}, std::pair{PadKeyLayout::Wide, "Wide"},
                              std::pair{PadKeyLayout::Custom, "Custom"}}) {
    // Only the preset changes in this copy, and an empty string from the setter counts as
    // acceptance. The same tips object lives through all three rounds, so its label must update
    // without being rebuilt.
    auto bindings = ui::padKeyBindingsState().bindings;
    bindings.preset = layout;
    ASSERT_EQ(ui::setPadKeyBindings(bindings), "");
    EXPECT_EQ(tips.keyboardHint().getText(), juce::String("Keyboard: ") + name + "  /  Settings > Keyboard");
  }
}

TEST_F(HelpTipsTest, HoverHintSwitchIsSavedInThePreferences) {
  auto& preferences = ui::ContextHelpWindow::Preferences::get();
  // Set before the tips are built, so that the switch starts from a known state.
  preferences.file().setValue("hoverHints", true);
  ui::HelpTips tips;
  EXPECT_TRUE(tips.hoverHints().getToggleState());
  // With dontSendNotification the state changes silently, so the click handler is called by hand
  // to store it.
  tips.hoverHints().setToggleState(false, juce::dontSendNotification);
  tips.hoverHints().onClick();
  EXPECT_FALSE(preferences.hoverHints());
  const auto saved = juce::parseXML(preferences.file().getFile());
  ASSERT_NE(saved, nullptr);
  EXPECT_THAT(saved->toString().toStdString(), ::testing::HasSubstr("hoverHints")) << "written to disk at once";
  preferences.file().setValue("hoverHints", true);
  preferences.file().saveIfNeeded();
}

TEST_F(HelpTipsTest, LayoutAndSnapshot) {
  ui::HelpTips tips;
  // Two columns with 14 px gaps: 28 + 375 + 14 = 417 across, and rows 146 + 14 = 160 apart. Card 5
  // is in row 2, column 1, so its top is 104 + 320 = 424.
  EXPECT_EQ(tips.card(0).getBounds(), juce::Rectangle<int>(28, 104, 375, 146));
  EXPECT_EQ(tips.card(5).getBounds(), juce::Rectangle<int>(417, 104 + 2 * 160, 375, 146));
  EXPECT_EQ(tips.done().getBounds(), juce::Rectangle<int>(696, 606, 96, 30));
  EXPECT_EQ(tips.card(2).title.getText(), "Make hats cut each other");
  EXPECT_EQ(tips.card(4).keys.getText(), "Project  /  Export edited samples");
  // The export tip says what the options dialog includes by default: what
  // it names before "but" goes in, what it names after stays out.
  EXPECT_EQ(tips.card(4).title.getText(), "Know what your WAV contains");
  const auto exportTip = tips.card(4).body.getText();
  ASSERT_TRUE(exportTip.contains(" but "));
  const auto included = exportTip.upToFirstOccurrenceOf(" but ", false, false);
  const auto left = exportTip.fromFirstOccurrenceOf(" but ", false, false).upToFirstOccurrenceOf(".", false, false);
  const auto defaults = defaultWavExportOptions();
  for (const auto& [name, on] :
       {std::pair{"sample edits", defaults.includeEdits}, std::pair{"effects", defaults.includeEffects},
        std::pair{"pad envelope", defaults.includePadEnvelope}, std::pair{"balance", defaults.includePadBalance},
        std::pair{"Master level", defaults.includeMaster}}) {
    // Each name must stand in exactly the half its default flag picks, so changing a default
    // without rewording the tip fails here.
    EXPECT_EQ(included.contains(name), on) << name;
    EXPECT_EQ(left.contains(name), !on) << name;
  }

  const auto image = paintComponent(tips);
  writeSnapshot("help-tips", image);
  EXPECT_TRUE(near(image.getPixelAt(400, 90), juce::Colour(0xff111319), 0));
  EXPECT_TRUE(near(image.getPixelAt(400, 650 - 59), juce::Colour(0xff30353e), 0)) << "the line above the buttons";
  // The corner mark: a diagonal square bright, an off-diagonal one faint.
  const auto lit = image.getPixelAt(820 - 76 + 3, 30 + 3);
  // The neighbouring square starts 11 px to the right; both samples are taken 3 px in from their
  // square's corner.
  const auto faint = image.getPixelAt(820 - 76 + 11 + 3, 30 + 3);
  EXPECT_GT(lit.getBrightness(), faint.getBrightness() + 0.3f);
  const auto card = tips.card(0).getBounds();
  const auto glyph = image.getPixelAt(card.getX() + 18 + 1, card.getY() + 19 + 4);
  EXPECT_GT(glyph.getRed(), 150) << "the first card's glyph in its amber accent";
  EXPECT_LT(glyph.getBlue(), 120);

  // At this height the cards must collapse to nothing.
  tips.setSize(820, 200);
  EXPECT_EQ(tips.card(0).getHeight(), 0) << "no room for the cards below 210 px";
}

} // namespace
} // namespace sorvane::test
