/*
 * Draws browser buttons into images and checks their names, icon sizes and pixels. Each test
 * builds a button on its own, sizes it, and passes it to the fixture's paint, which lends it the
 * look and feel for a single drawing. State changes such as a new size or toggle therefore show
 * only in the next image painted, and tests compare images taken before and after.
 */
#include "app/ui/BrowserButton.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::BrowserButton;

class BrowserButtonTest : public GuiTest {
protected:
  ui::SorvaneLookAndFeel lookAndFeel;

  // The button does not own the look and feel, so the loan ends before returning; later colour
  // lookups on the button no longer go through it.
  juce::Image paint(BrowserButton& button) {
    button.setLookAndFeel(&lookAndFeel);
    auto image = paintComponent(button);
    button.setLookAndFeel(nullptr);
    return image;
  }
};

TEST_F(BrowserButtonTest, IsAQuietButtonNamedAfterItsText) {
  BrowserButton button("Refresh", BrowserButton::refresh);
  EXPECT_TRUE(static_cast<bool>(button.getProperties()["quiet"]));
  EXPECT_EQ(button.getTitle(), "Refresh");
  EXPECT_EQ(button.getName(), "Refresh");
  EXPECT_EQ(button.getTooltip(), "Refresh");
  EXPECT_EQ(button.getButtonText(), "Refresh");
}

TEST_F(BrowserButtonTest, IconSizeFollowsTheButtonAndVanishesWhenTooSmall) {
  BrowserButton button("Play", BrowserButton::play);
  button.setSize(25, 25);
  EXPECT_EQ(button.iconSize(), 15);
  const auto square = paint(button);
  writeSnapshot("browser-button-play-25", square);
  // The filled triangle covers the centre in the quiet secondary text colour.
  EXPECT_TRUE(near(square.getPixelAt(12, 12), juce::Colour(0xffaeb4c0), 3));
  EXPECT_TRUE(clearOutside(square, {0, 0, 25, 25}));

  // The height decides here: 60 px of width does not help when only 10 px are left vertically.
  button.setSize(60, 10);
  EXPECT_EQ(button.iconSize(), 0);
  const auto flat = paint(button);
  EXPECT_TRUE(clearOutside(flat, {})) << "a quiet button with no room for its icon draws nothing in Dark";

  // The icon does not grow in step with the button: a shorter side of 25 gives 15, but 40 gives
  // 20.
  button.setSize(80, 40);
  EXPECT_EQ(button.iconSize(), 20);
}

TEST_F(BrowserButtonTest, FavouriteStarIsAnOutlineWhileOffAndFilledInTheAccentWhileOn) {
  BrowserButton star("Favourite", BrowserButton::favourite);
  star.setSize(34, 34);
  const auto off = paint(star);
  // The same button is painted twice, so the toggle state is the only difference between the
  // images.
  star.setToggleState(true, juce::dontSendNotification);
  const auto on = paint(star);
  writeSnapshot("browser-button-favourite-off", off);
  writeSnapshot("browser-button-favourite-on", on);
  const auto accent = juce::Colour(0xfff0a83a);
  // The star's centre: empty while off, accent while on (over the toggled-on plate).
  EXPECT_FALSE(near(off.getPixelAt(17, 17), juce::Colour(0xffaeb4c0), 40));
  EXPECT_TRUE(near(on.getPixelAt(17, 17), accent, 3));
}

TEST_F(BrowserButtonTest, EveryIconInEveryAppearance) {
  for (auto appearance : allAppearances) {
    // The appearance is shared state, so it is set before the sheet's background is looked up and
    // the buttons are painted.
    ui::setAppearance(appearance);
    // Eleven cells of 30 px hold icons 0 to 10, icon 3 starting at x 90; a higher icon number
    // would fall off the right edge.
    juce::Image sheet(juce::Image::ARGB, 11 * 30, 30, true);
    juce::Graphics g(sheet);
    g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff111319)));
    for (int icon = 0; icon <= BrowserButton::remove; ++icon) {
      BrowserButton button(icon == 0 ? "Go" : "", icon);
      button.setSize(30, 30);
      const auto image = paint(button);
      EXPECT_TRUE(clearOutside(image, {0, 0, 30, 30}));
      if (icon != 0) {
        bool drawn = false;
        for (int y = 0; y < 30 && !drawn; ++y)
          for (int x = 0; x < 30 && !drawn; ++x)
            drawn = image.getPixelAt(x, y).getAlpha() > 0;
        EXPECT_TRUE(drawn) << icon << " in " << appearanceName(appearance);
      }
      g.drawImageAt(image, 30 * icon, 0);
    }
    writeSnapshot(std::string("browser-buttons-") + appearanceName(appearance), sheet);
  }
}

} // namespace
} // namespace sorvane::test
