#include "app/ui/AppearanceState.h"
#include "tests/app/GuiFixture.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

using Panel = prototype::SampleEqualizerPanel;

class SampleEqualizerPanelSnapshot : public GuiTest {};

// Six bands (two dynamic, one bypassed, one low cut) over a sound whose
// spectrum has been analysed, at three widths and in Dark and Light.
TEST_F(SampleEqualizerPanelSnapshot, SixBandsAtThreeWidths) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light}) {
    ui::setAppearance(appearance);
    for (const int width : {360, 600, 1000}) {
      const std::string name =
          std::string("equalizer-panel-") + appearanceName(appearance) + "-" + std::to_string(width);
      PanelUnderTest t(width, 430);
      t.load(sixBands());
      auto& p = t.panel;
      p.selectBands((1u << 1) | (1u << 2), 1);
      p.resized();
      const auto image = paintComponent(p);
      writeSnapshot(name, image);

      const auto plot = p.plotBounds();
      ASSERT_FALSE(plot.isEmpty()) << name;
      const auto themed = [](juce::uint32 design) { return ui::currentAppearanceColour(juce::Colour(design)); };
      // The top row's fill, clear of its buttons' text.
      EXPECT_TRUE(near(image.getPixelAt(2, 2), themed(0xff202226), 3)) << name;
      // The dynamic bell's handle at its gain, in its band colour.
      const auto handle = prototype::bandHandlePosition(p.plot(), p.workingSettings().bands[1]);
      // Beside the band number drawn on it.
      EXPECT_TRUE(near(image.getPixelAt(juce::roundToInt(handle.x) - 5, juce::roundToInt(handle.y)),
                       themed(Panel::bandColour(1).getARGB()), 12))
          << name;
      // The bypassed band's handle is a ring: its centre shows the panel behind.
      const auto ring = prototype::bandHandlePosition(p.plot(), p.workingSettings().bands[3]);
      EXPECT_FALSE(near(image.getPixelAt(juce::roundToInt(ring.x), juce::roundToInt(ring.y)),
                        themed(Panel::bandColour(3).getARGB()), 40))
          << name;
      // The summed curve crosses the plot in the accent colour: at 180 Hz
      // the boosted bell lifts it above 0 dB.
      const float x = prototype::xForFrequency(p.plot(), 180.0);
      bool accentFound = false;
      for (int y = static_cast<int>(plot.getY()); y < static_cast<int>(plot.getBottom()) && !accentFound; ++y)
        accentFound = near(image.getPixelAt(juce::roundToInt(x) + 12, y), themed(0xffe4cb62), 30);
      EXPECT_TRUE(accentFound) << name;
      // Above half the sample rate the plot is shaded.
      const float nyquist = prototype::xForFrequency(p.plot(), 22050.0);
      const int shadeX = juce::roundToInt((nyquist + plot.getRight()) / 2.0f);
      const int bottomY = static_cast<int>(plot.getBottom()) - 2;
      const auto shaded = image.getPixelAt(shadeX, bottomY);
      const auto open = image.getPixelAt(juce::roundToInt(nyquist) - 30, bottomY);
      EXPECT_LT(shaded.getBrightness(), open.getBrightness() + 0.001f) << name;
    }
  }
}

TEST_F(SampleEqualizerPanelSnapshot, EmptyStatesAndBypass) {
  PanelUnderTest t(600, 430);
  t.panel.setSettings({}, true, true);
  auto image = paintComponent(t.panel);
  writeSnapshot("equalizer-panel-no-sound", image);
  // No sound: the plot is dimmed under the panel background.
  const auto plot = t.panel.plotBounds().getSmallestIntegerContainer();
  EXPECT_LT(image.getPixelAt(plot.getX() + 3, plot.getY() + 3).getBrightness(), 0.15f);

  auto settings = sixBands();
  settings.bypass = true;
  t.load(settings);
  t.panel.setUpdating(true);
  image = paintComponent(t.panel);
  writeSnapshot("equalizer-panel-bypassed-updating", image);
  // The busy badge's box at the plot's top right.
  const auto p = t.panel.plotBounds();
  EXPECT_TRUE(near(image.getPixelAt(static_cast<int>(p.getRight() - 8), static_cast<int>(p.getY() + 8)),
                   juce::Colour(0xff25272c), 3));
}

} // namespace
} // namespace sorvane::test
