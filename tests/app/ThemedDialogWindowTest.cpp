/*
 * Opens a themed dialog window over simple content and checks its colours, its modal ending and
 * its scale. Each test builds its own window on the stack and hands it content through
 * setContentOwned, after which the window deletes that content. Colours are given as dark design
 * values, and after setAppearance the tests compare what the open window and its controls report,
 * and what it paints, with the palette of the new appearance.
 */
#include "app/ui/ThemedDialogWindow.h"
#include "app/ui/ThemeColours.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::Appearance;

class ThemedDialogWindowTest : public GuiTest {};

// The children get fixed bounds once here and there is no resized(), so the layout holds only at
// 360 by 160.
struct DialogContent : juce::Component {
  juce::TextButton button{"Apply"};
  juce::Label caption{"caption", "Detect cues"};
  DialogContent() {
    addAndMakeVisible(button);
    addAndMakeVisible(caption);
    ui::setThemeColour(caption, juce::Label::textColourId, juce::Colour(0xffaeb4c0));
    setSize(360, 160);
    caption.setBounds(20, 20, 200, 24);
    button.setBounds(20, 100, 100, 30);
  }
};

TEST_F(ThemedDialogWindowTest, FollowsAnAppearanceChangeWhileOpen) {
  ui::ThemedDialogWindow window("Sorvane Updates", juce::Colour(0xff1d212a), true, 1.0f, true);
  // The raw pointer stays usable because the window, which takes ownership on the next line, lives
  // to the end of the test.
  auto* content = new DialogContent;
  window.setContentOwned(content, true);
  window.setVisible(true);
  EXPECT_TRUE(window.isOnDesktop());
  EXPECT_EQ(window.getBackgroundColour().getARGB(), 0xff1d212au);
  EXPECT_NE(dynamic_cast<ui::SorvaneLookAndFeel*>(&content->button.getLookAndFeel()), nullptr);
  writeSnapshot("dialog-dark", paintComponent(window));

  ui::setAppearance(Appearance::Light);
  const auto& light = ui::appearancePalette(Appearance::Light);
  EXPECT_EQ(window.getBackgroundColour(), light.surface());
  EXPECT_EQ(content->caption.findColour(juce::Label::textColourId), light.secondaryText());
  EXPECT_EQ(content->button.findColour(juce::TextButton::buttonColourId), light.outline())
      << "controls take the look and feel's Light colours without reopening";
  const auto image = paintComponent(window);
  writeSnapshot("dialog-light", image);
  // Within the 360 by 160 content the button ends at x 120 and y 130, so a point this near the
  // bottom right corner shows nothing but background and can be compared with zero tolerance.
  EXPECT_TRUE(near(image.getPixelAt(window.getWidth() - 20, window.getHeight() - 10), light.surface(), 0));

  for (auto appearance : {Appearance::Retro, Appearance::Studio}) {
    ui::setAppearance(appearance);
    const auto shot = paintComponent(window);
    writeSnapshot(std::string("dialog-") + appearanceName(appearance), shot);
    EXPECT_TRUE(near(shot.getPixelAt(window.getWidth() - 20, window.getHeight() - 10),
                     ui::appearancePalette(appearance).surface(), 0));
  }
}

TEST_F(ThemedDialogWindowTest, CloseButtonAndEscapeEndTheModalStateWithZero) {
  for (bool escape : {false, true}) {
    ui::ThemedDialogWindow window("Stems", juce::Colour(0xff111319), true, 1.0f, true);
    window.setContentOwned(new DialogContent, true);
    window.setVisible(true);
    int result = -1;
    // The last argument keeps the modal manager from deleting the window, which is on the stack.
    window.enterModalState(true, juce::ModalCallbackFunction::create([&result](int r) { result = r; }), false);
    ASSERT_TRUE(window.isCurrentlyModal());
    if (escape)
      static_cast<juce::Component&>(window).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    else
      window.closeButtonPressed();
    // JUCE delivers the modal result through the message loop, so it must be pumped; -1 marks a
    // callback that has not run yet.
    EXPECT_TRUE(pumpMessagesUntil([&] { return result != -1; })) << (escape ? "escape" : "close button");
    EXPECT_EQ(result, 0) << (escape ? "escape" : "close button");
    EXPECT_FALSE(window.isCurrentlyModal());
  }
}

TEST_F(ThemedDialogWindowTest, DesktopScaleMultipliesTheGlobalScale) {
  ui::ThemedDialogWindow window("Tempo and key", juce::Colour(0xff111319), true, 1.5f, false);
  // Reading the global scale keeps the test valid on a scaled desktop: a global 2.0 would give
  // 3.0.
  EXPECT_FLOAT_EQ(window.getDesktopScaleFactor(), 1.5f * juce::Desktop::getInstance().getGlobalScaleFactor());
}

} // namespace
} // namespace sorvane::test
