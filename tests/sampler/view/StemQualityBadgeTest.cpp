/*
 * Checks the stem quality badges and stem tiles by driving their state directly and reading the
 * pixels they paint. Time and hover are supplied by the tests through advanceAnimation() and the
 * replaceable mouseIsOver function, so the results do not depend on a clock or a real pointer.
 * Alpha checks work on the painted image and allow for layers lying over each other; the Retro
 * test measures how far each colour strays from the theme's line. The last test paints the widgets
 * together in each appearance and writes a snapshot.
 */
#include "sampler/view/StemQualityBadge.h"
#include "app/ui/AppearancePalette.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "sampler/view/StemTile.h"
#include "tests/app/GuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>

namespace sorvane::test {
namespace {

using sampler_view_controls::StemQualityBadge;
using sampler_view_controls::StemTile;

class StemWidgetsTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  }
  void TearDown() override {
    // The default look and feel points at a member of this fixture, so it is reset before that
    // member is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    GuiTest::TearDown();
  }
  // The most opaque pixel inside `area`.
  static int peakAlpha(const juce::Image& image, juce::Rectangle<int> area) {
    int peak = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        peak = std::max(peak, static_cast<int>(image.getPixelAt(x, y).getAlpha()));
    return peak;
  }

  ui::SorvaneLookAndFeel lookAndFeel;
};

TEST_F(StemWidgetsTest, TheAnimationStepsByTheTickWithAFirstTickAndACap) {
  StemQualityBadge badge(StemQualityBadge::high);
  badge.setSize(140, 60);
  badge.mouseIsOver = [] { return true; };
  struct Step {
    double now, elapsed;
  };
  double glow = 0.0, sweep = 0.0;
  // The first tick has no predecessor and counts as a thirtieth of a second. The jump from 5050 to
  // 6050 is capped at 100 ms, and the step back to 6040 counts as 0. The sweep therefore goes
  // 0.044, 0.111, 0.244 and stays there.
  for (const auto& step : std::vector<Step>{{5000, 1000.0 / 30.0}, {5050, 50}, {6050, 100}, {6040, 0}}) {
    badge.advanceAnimation(step.now);
    // The glow closes part of its remaining distance on each tick, with a time constant of 90 ms:
    // the first tick brings it to about 0.31 and the second to about 0.60.
    glow += (1.0 - glow) * (1.0 - std::exp(-step.elapsed / 90.0));
    if (std::abs(1.0 - glow) < 0.005)
      glow = 1.0;
    sweep = std::min(1.0, sweep + step.elapsed / 750.0);
    EXPECT_NEAR(badge.hoverGlow, glow, 1e-5) << step.now;
    EXPECT_NEAR(badge.sweep, sweep, 1e-5) << step.now;
    // The stored time follows the tick even when it runs backwards, so the next tick is measured
    // from 6040 and not from 6050.
    EXPECT_DOUBLE_EQ(badge.animationTime, step.now);
  }
  // Hovering again starts the sweep over.
  badge.mouseIsOver = [] { return false; };
  badge.advanceAnimation(6100);
  EXPECT_FALSE(badge.hovered);
  badge.mouseIsOver = [] { return true; };
  badge.advanceAnimation(6150);
  // The tick that notices the new hover already counts its own 50 ms, so the sweep restarts at
  // 50/750 and not at 0.
  EXPECT_NEAR(badge.sweep, 50.0 / 750.0, 1e-5);
}

TEST_F(StemWidgetsTest, ADisabledHighBadgeIsDimAndIgnoresTheMouse) {
  struct Case {
    bool enabled;
    float alpha; // of the sparkle beside the text
  };
  for (const auto& c : std::vector<Case>{{true, 0.7f}, {false, 0.7f * 0.55f}}) {
    StemQualityBadge badge(StemQualityBadge::high);
    badge.setSize(140, 60);
    badge.setEnabled(c.enabled);
    badge.mouseIsOver = [] { return true; };
    badge.advanceAnimation(1000);
    // The pointer is reported as over the badge in both cases, so only the disabled state can keep
    // hovered false.
    EXPECT_EQ(badge.hovered, c.enabled);
    if (!c.enabled) {
      EXPECT_EQ(badge.hoverGlow, 0.0f);
    }
    badge.hoverGlow = 0.0f; // the sparkle alone, without the glow
    const auto image = paintComponent(badge);
    const auto box = badge.badgeBox();
    const auto centre = image.getPixelAt(static_cast<int>(box.getX() + 19.0f), static_cast<int>(box.getCentreY()));
    // The sparkle lies over a faint fill of alpha 0.045, and what shows through is the fill times
    // one minus the sparkle's alpha. Enabled this gives 178.5 + 3.4, about 182; disabled both
    // layers are scaled by 0.55 and give about 102.
    EXPECT_NEAR(centre.getAlpha(), c.alpha * 255.0f + 0.045f * 255.0f * (c.enabled ? 1.0f : 0.55f) * (1.0f - c.alpha),
                6)
        << c.enabled;
  }
}

TEST_F(StemWidgetsTest, ABadgeNarrowerThanItsInsetsDrawsAnEmptyBox) {
  for (const auto variant : {StemQualityBadge::normal, StemQualityBadge::high}) {
    StemQualityBadge badge(variant);
    const int inset = variant == StemQualityBadge::high ? 10 : 6;
    // Three pixels less than both side insets together: 17 for the High badge and 9 for the Normal
    // one. A plain subtraction would give a width of -3, so the box has to stop at 0.
    badge.setSize(2 * inset - 3, 20);
    EXPECT_EQ(badge.badgeBox().getWidth(), 0.0f);
    EXPECT_EQ(badge.badgeBox().getHeight(), 0.0f);
    const auto image = paintComponent(badge);
    // At most the degenerate box itself: the text and the sparkle beside it
    // are clipped away.
    EXPECT_TRUE(clearOutside(image, {inset - 2, 10, 4, 4})) << static_cast<int>(variant);
  }
}

TEST_F(StemWidgetsTest, TilesNameTheirStemAndDimWhatIsNotRendered) {
  struct Case {
    int index;
    bool rendered, on, enabled;
    const char* status;
    float alpha;
  };
  const std::vector<Case> cases{
      {0, false, true, true, "Selected", 0.9f},
      {0, false, false, true, "Select", 0.9f},
      {2, false, false, false, "Not rendered", 0.45f},
      {1, true, true, true, "On", 0.9f},
      {4, true, false, true, "Off", 0.9f},
  };
  for (const auto& c : cases) {
    StemTile tile;
    tile.setIndex(c.index);
    tile.setRendered(c.rendered);
    tile.setToggleState(c.on, juce::dontSendNotification);
    tile.setEnabled(c.enabled);
    tile.setSize(104, 100);
    EXPECT_EQ(tile.statusText(), c.status) << c.index;
    const auto image = paintComponent(tile);
    // The status line's most opaque text pixel carries the status alpha
    // over the tile's fill.
    const float fill = c.on ? 0.19f : 0.055f;
    // Text of alpha 0.9 over the 0.19 fill of a tile that is on gives 0.919, about 234 of 255. The
    // unrendered tile has 0.45 over 0.055, about 122, so a tolerance of 8 still separates the two.
    EXPECT_NEAR(peakAlpha(image, {4, 77, 96, 14}), (c.alpha + fill * (1.0f - c.alpha)) * 255.0f, 8)
        << c.index << " " << c.status;
  }
  EXPECT_EQ(StemTile::nameOf(4), "Instruments");
  EXPECT_EQ(StemTile::accentOf(2), juce::Colour(0xffe9bd72));
}

// Retro maps every colour of the widgets onto the line from the palette's
// text-on-accent to its emphasis, so over a text-on-accent ground each
// pixel lies on that line; a raw white (a gloss, a sweep band, a sparkle)
// leaves it.
TEST_F(StemWidgetsTest, UnderRetroEveryColourOfTheWidgetsIsTheThemes) {
  ui::setAppearance(ui::Appearance::Retro);
  const auto& palette = ui::appearancePalette(ui::Appearance::Retro);
  const auto ground = palette[ui::PaletteRole::textOnAccent];
  const auto emphasis = palette[ui::PaletteRole::emphasis];
  using Rgb = std::array<float, 3>;
  const auto rgb = [](juce::Colour c) { return Rgb{float(c.getRed()), float(c.getGreen()), float(c.getBlue())}; };
  const auto minus = [](Rgb a, Rgb b) { return Rgb{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  const auto dot = [](Rgb a, Rgb b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const auto along = minus(rgb(emphasis), rgb(ground));
  // Gives the distance from a colour to the segment between the two theme colours. On a line from
  // black to (200, 0, 0), the colour (100, 30, 40) projects to t = 0.5 and lies 50 away. The clamp
  // measures colours beyond either end from that end.
  const auto offTheLine = [&](juce::Colour c) {
    const auto d = minus(rgb(c), rgb(ground));
    const float t = std::clamp(dot(d, along) / dot(along, along), 0.0f, 1.0f);
    const auto off = minus(d, Rgb{along[0] * t, along[1] * t, along[2] * t});
    return std::sqrt(dot(off, off));
  };
  struct Case {
    const char* what;
    std::function<std::unique_ptr<juce::Button>()> make;
  };
  // Returns a maker instead of a badge, so each widget is built only when its case runs. The
  // captures are copies because the arguments are gone by then.
  const auto badge = [](StemQualityBadge::Variant variant, bool on, float glow, float sweep) {
    return [=]() -> std::unique_ptr<juce::Button> {
      auto b = std::make_unique<StemQualityBadge>(variant);
      b->setSize(140, 60);
      b->setToggleState(on, juce::dontSendNotification);
      b->advanceAnimation(1300);
      // Glow and sweep are set after the tick, since advanceAnimation() computes both and would
      // overwrite them.
      b->hoverGlow = glow;
      b->sweep = sweep;
      return b;
    };
  };
  const std::vector<Case> cases{
      {"Normal on: the gloss", badge(StemQualityBadge::normal, true, 0.0f, 0.0f)},
      {"Normal off", badge(StemQualityBadge::normal, false, 0.0f, 0.0f)},
      {"High off, hovered: the sweep band", badge(StemQualityBadge::high, false, 1.0f, 0.5f)},
      {"High on, hovered: glow, gloss, band and sparkles", badge(StemQualityBadge::high, true, 1.0f, 0.5f)},
      {"a tile on",
       [] {
         auto tile = std::make_unique<StemTile>();
         tile->setIndex(1);
         tile->setRendered(true);
         tile->setToggleState(true, juce::dontSendNotification);
         tile->setSize(104, 100);
         return std::unique_ptr<juce::Button>(std::move(tile));
       }},
  };
  for (const auto& c : cases) {
    auto widget = c.make();
    juce::Image image(juce::Image::ARGB, widget->getWidth(), widget->getHeight(), true);
    {
      // The inner scope ends the drawing context before the pixels are read.
      juce::Graphics g(image);
      g.fillAll(ground);
      widget->paintEntireComponent(g, true);
    }
    float worst = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
      for (int x = 0; x < image.getWidth(); ++x)
        worst = std::max(worst, offTheLine(image.getPixelAt(x, y)));
    // Blending in 8-bit channels rounds colours slightly off the line, so a distance below 4 is
    // accepted.
    EXPECT_LT(worst, 4.0f) << c.what;
  }
  // A failed EXPECT_LT does not leave the test, so Dark is restored in that case too.
  ui::setAppearance(ui::Appearance::Dark);
}

TEST_F(StemWidgetsTest, SnapshotsOfTheBadgesAndTilesInEachAppearance) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light, ui::Appearance::Retro}) {
    ui::setAppearance(appearance);
    // The strip does not own its children. Declared first, it outlives the badges and tiles, which
    // detach from it when they are destroyed at the end of each round.
    juce::Component strip;
    strip.setSize(600, 180);
    StemQualityBadge normal(StemQualityBadge::normal), high(StemQualityBadge::high);
    normal.setBounds(10, 10, 120, 60);
    high.setBounds(140, 10, 140, 60);
    high.setToggleState(true, juce::dontSendNotification);
    // A fixed time gives the badge the same animation state in each appearance.
    high.advanceAnimation(1300);
    std::array<StemTile, 5> tiles;
    for (int i = 0; i < 5; ++i) {
      auto& tile = tiles[static_cast<std::size_t>(i)];
      tile.setIndex(i);
      tile.setRendered(i != 3);
      // The tiles show three states in one picture: 0, 1 and 4 are rendered and on, 2 is rendered
      // but off, and 3 is not rendered, off and disabled.
      tile.setToggleState(i != 2 && i != 3, juce::dontSendNotification);
      tile.setEnabled(i != 3);
      tile.setBounds(10 + i * 112, 76, 104, 100);
      strip.addAndMakeVisible(tile);
    }
    strip.addAndMakeVisible(normal);
    strip.addAndMakeVisible(high);
    juce::Image image(juce::Image::ARGB, 600, 180, true);
    {
      juce::Graphics g(image);
      g.fillAll(juce::Colour(appearance == ui::Appearance::Light ? 0xffeeeeee : 0xff1c1d21));
      strip.paintEntireComponent(g, true);
    }
    writeSnapshot(std::string("stem-badges-") + appearanceName(appearance), image);
    // The chosen High badge is filled; the Normal one around its text is not.
    const auto highFill = image.getPixelAt(140 + 60, 10 + 16);
    const auto normalFill = image.getPixelAt(10 + 60, 10 + 16);
    EXPECT_NE(highFill, normalFill) << appearanceName(appearance);
  }
}

} // namespace
} // namespace sorvane::test
