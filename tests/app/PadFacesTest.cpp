/*
 * Draws pad colours, icons, faces and the workspace backdrop into images and checks chosen pixels
 * against the rule of each appearance. The images start transparent, so paint outside the allowed
 * area shows up as a pixel that is not clear. The appearance is a global setting that the drawing
 * functions read, so a test sets it before it draws. Snapshots are written along the way for
 * viewing, while the pixel checks decide the result.
 */
#include "app/ui/PadFaces.h"
#include "tests/app/GuiFixture.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using ui::Appearance;

class PadFacesTest : public GuiTest {};

TEST_F(PadFacesTest, PadColourUsesTheLowByteAndFallsBackOutsideTheTable) {
  const auto fallback = juce::Colour(0xff123456);
  EXPECT_EQ(ui::padColour(2, fallback).getARGB(), 0xffe9bd72u);
  EXPECT_EQ(ui::padColour(0x0702, fallback).getARGB(), 0xffe9bd72u) << "the icon byte is ignored";
  EXPECT_EQ(ui::padColour(0, fallback), fallback);
  // Index 0 and an index past the table both give the caller's fallback, so a stored value without
  // a known colour still draws.
  EXPECT_EQ(ui::padColour(10, fallback), fallback);
  EXPECT_EQ(ui::padIdentityChoiceColour(domain::packPadAppearance(0, 8)).getARGB(), 0xffbec9d5u);
}

bool anyPixel(const juce::Image& image) {
  // With an empty rectangle the whole image counts as outside, so "clear outside" means that
  // nothing was drawn at all.
  return !clearOutside(image, {});
}

TEST_F(PadFacesTest, IconsDrawInsideTheirSquareAndIdenticallyEachTime) {
  const juce::Rectangle<float> area(10.0f, 4.0f, 60.0f, 40.0f); // a 40-pixel square centred at x 40
  juce::Image sheet(juce::Image::ARGB, 15 * 44, 44, true);
  juce::Graphics sheetGraphics(sheet);
  sheetGraphics.fillAll(juce::Colour(0xff1d212a));
  // Runs past both ends of the valid icons, 1 to 14, to check that 0, 15 and 16 draw nothing.
  for (int icon = 0; icon <= 16; ++icon) {
    auto draw = [&] {
      juce::Image image(juce::Image::ARGB, 80, 48, true);
      juce::Graphics g(image);
      ui::drawPadIcon(g, icon, area, juce::Colour(0xffbec9d5));
      return image;
    };
    const auto first = draw(), second = draw();
    if (icon == 0 || icon > 14) {
      EXPECT_FALSE(anyPixel(first)) << icon << " draws nothing";
      continue;
    }
    EXPECT_TRUE(anyPixel(first)) << icon;
    // The 40-pixel square runs from x 20 to 60; strokes may spill by half a line (1.5 px).
    EXPECT_TRUE(clearOutside(first, {18, 2, 44, 44})) << icon;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 80; ++x)
        ASSERT_EQ(first.getPixelAt(x, y), second.getPixelAt(x, y)) << icon;
    // Copies the same 44-pixel area into the icon's cell: icon 1 goes to x 0, icon 14 to 44 * 13 =
    // 572.
    sheetGraphics.drawImage(first, 44 * (icon - 1), 0, 44, 44, 18, 2, 44, 44);
  }
  writeSnapshot("pad-icons", sheet);
}

TEST_F(PadFacesTest, TinyIconsStillGetVisibleStrokes) {
  juce::Image image(juce::Image::ARGB, 8, 8, true);
  {
    // The graphics context ends with this block, so drawing is finished before the pixels are
    // read.
    juce::Graphics g(image);
    ui::drawPadIcon(g, 8, {0.0f, 0.0f, 8.0f, 8.0f}, juce::Colours::white);
  }
  // Sample bars at 8 px would be 0.6 px thick; the 1.1 px minimum makes the middle bar nearly solid.
  int strongest = 0;
  for (int x = 0; x < 8; ++x)
    strongest = std::max(strongest, (int)image.getPixelAt(x, 4).getAlpha());
  // A 0.6-pixel bar could cover a pixel to about 0.6 * 255 = 153 at most, so a value above 200
  // shows that the minimum thickness applied.
  EXPECT_GT(strongest, 200);
}

juce::Image face(juce::Colour colour, const ui::PadFaceFlags& flags) {
  // The pad is 80 x 60 at (10, 10) in a 100 x 80 image: the margin must stay clear.
  juce::Image image(juce::Image::ARGB, 100, 80, true);
  juce::Graphics g(image);
  ui::drawPadFace(g, {10.0f, 10.0f, 80.0f, 60.0f}, colour, flags);
  return image;
}

TEST_F(PadFacesTest, FacesInEveryAppearanceStayInsideTheirBoundsAndShowTheirMarks) {
  const auto coral = juce::Colour(0xffed9986);
  struct Variant {
    const char* name;
    ui::PadFaceFlags flags;
  };
  // The flags are given by position: sound, own colour, emphasised, lit, hover, selected.
  // Reordering the fields of PadFaceFlags would change what these rows test without a compile
  // error.
  const Variant variants[] = {
      {"empty", {}},
      {"empty-coloured", {false, true}},
      {"sound", {true}},
      {"sound-lit", {true, false, false, true}},
      {"sound-emphasised", {true, false, true}},
      {"sound-selected", {true, false, false, false, false, true}},
      {"sound-hover", {true, false, false, false, true}},
  };
  for (auto appearance : allAppearances) {
    ui::setAppearance(appearance);
    const auto& palette = ui::appearancePalette(appearance);
    juce::Image sheet(juce::Image::ARGB, 100 * (int)std::size(variants), 80, true);
    juce::Graphics g(sheet);
    g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff111319)));
    int column = 0;
    for (const auto& variant : variants) {
      const auto image = face(coral, variant.flags);
      const auto label = std::string(appearanceName(appearance)) + " " + variant.name;
      EXPECT_TRUE(clearOutside(image, {10, 10, 80, 60})) << label;
      EXPECT_TRUE(anyPixel(image)) << label;
      g.drawImageAt(image, 100 * column++, 0);
    }
    writeSnapshot(std::string("pad-faces-") + appearanceName(appearance), sheet);

    // The emphasised outline is the accent (the palette's in Retro and Studio).
    const auto emphasised = face(coral, {true, false, true});
    // (50, 10) is the middle of the pad's top edge: 10 + 80 / 2 across, in the first row.
    EXPECT_TRUE(near(emphasised.getPixelAt(50, 10), palette.accent(), 12))
        << appearanceName(appearance) << " " << emphasised.getPixelAt(50, 10).toDisplayString(true);
  }
}

TEST_F(PadFacesTest, DarkFacesMixThePadColourIntoTheSurface) {
  const auto coral = juce::Colour(0xffed9986);
  // No appearance is set here, so the test relies on Dark being in force when it starts.
  const auto withSound = face(coral, {true});
  const auto surface = juce::Colour(0xff1d212a);
  // Top-left is mixed 0.32 toward the pad colour, bottom-right 0.1.
  const auto topLeft = withSound.getPixelAt(16, 16), bottomRight = withSound.getPixelAt(84, 64);
  EXPECT_GT(topLeft.getRed(), bottomRight.getRed());
  // The pixel lies a little inside the corner, so the share is 0.11 and not quite 0.1. Its red
  // comes to 29 + 0.11 * (237 - 29), about 52.
  EXPECT_TRUE(near(bottomRight, surface.interpolatedWith(coral, 0.11f), 12)) << bottomRight.toDisplayString(true);
  const auto empty = face(coral, {});
  EXPECT_TRUE(near(empty.getPixelAt(50, 40), juce::Colour(0xff191d25), 1))
      << "an empty automatic pad ignores its colour";
}

// The lit face next to the resting one in each appearance, with the pixels
// each appearance's rule fixes: the pad is 80 x 60 at (10, 10).
TEST_F(PadFacesTest, LitFacesFollowTheirAppearancesRule) {
  const auto coral = juce::Colour(0xffed9986);
  const ui::PadFaceFlags resting{true}, lit{true, false, false, true};
  for (auto appearance : allAppearances) {
    ui::setAppearance(appearance);
    const auto name = std::string(appearanceName(appearance));
    // Both faces share one colour and differ in the lit flag alone, so a difference between their
    // pixels comes from the light.
    const auto off = face(coral, resting), on = face(coral, lit);
    juce::Image sheet(juce::Image::ARGB, 200, 80, true);
    {
      juce::Graphics g(sheet);
      g.fillAll(ui::currentAppearanceColour(juce::Colour(0xff111319)));
      g.drawImageAt(off, 0, 0);
      g.drawImageAt(on, 100, 0);
    }
    writeSnapshot("pad-face-lit-" + name, sheet);
    const auto top = on.getPixelAt(50, 10);

    switch (appearance) {
    case Appearance::Dark: {
      // Lit adds 0.08 of the pad colour over the whole body...
      const auto d = juce::Colour(0xff1d212a);
      const auto restingCorner = off.getPixelAt(84, 64), litCorner = on.getPixelAt(84, 64);
      // For red this is 0.08 * (237 - 29), about 16.6 steps; for blue, 0.08 * (134 - 42), about
      // 7.4.
      EXPECT_NEAR(litCorner.getRed() - restingCorner.getRed(), 0.08 * (coral.getRed() - d.getRed()), 3.0) << name;
      EXPECT_NEAR(litCorner.getBlue() - restingCorner.getBlue(), 0.08 * (coral.getBlue() - d.getBlue()), 3.0) << name;
      // ...and outlines it with one pixel of the pad colour at 0.85.
      const auto body = d.interpolatedWith(coral, 0.08f + 0.231f);
      // 0.231 is the resting share of the pad colour at this pixel, and the light adds its 0.08.
      // Red is then about 94 in the body, and about 215 once the outline covers it at 0.85.
      EXPECT_TRUE(near(top, body.overlaidWith(coral.withAlpha(0.85f)), 4)) << name << " " << top.toDisplayString(true);
      EXPECT_NEAR(on.getPixelAt(50, 11).getRed(), off.getPixelAt(50, 11).getRed(), 24)
          << name << ": the outline is one pixel, the rim inside it shows much as at rest";
      // An empty pad's face takes 0.18 of the accent.
      const auto empty = face(coral, {false, false, false, true}).getPixelAt(50, 40);
      // The surface's red of 25 moves 0.18 of the way to the accent's 240, giving about 64.
      EXPECT_TRUE(near(empty, juce::Colour(0xff191d25).interpolatedWith(juce::Colour(0xfff0a83a), 0.18f), 2))
          << name << " " << empty.toDisplayString(true);
      break;
    }
    case Appearance::Light: {
      // The base brightened by 0.12, down a body not shortened at the bottom.
      auto base = ui::retonedPadColour(coral).interpolatedWith(juce::Colours::white, 0.16f);
      // Each step covers 8% of the remaining way to white, so the brightness keeps rising and the
      // loop ends. A colour that is bright enough already skips it.
      while (base.getPerceivedBrightness() < 0.65f)
        base = base.interpolatedWith(juce::Colours::white, 0.08f);
      base = base.interpolatedWith(juce::Colours::white, 0.14f).brighter(0.12f);
      const float down = (40.5f - 11.0f) / 58.0f;
      const auto body = base.brighter(0.05f).interpolatedWith(base.darker(0.035f), down);
      // The pixel's centre is at y 40.5, and the gradient runs 58 pixels from y 11, so the
      // expected colour is about 0.51 of the way down.
      EXPECT_TRUE(near(on.getPixelAt(50, 40), body, 3)) << name << " " << on.getPixelAt(50, 40).toDisplayString(true);
      EXPECT_GT(on.getPixelAt(50, 40).getPerceivedBrightness(), off.getPixelAt(50, 40).getPerceivedBrightness())
          << name;
      EXPECT_TRUE(near(top, ui::currentAppearanceColour(juce::Colour(0xfff0a83a)), 12))
          << name << ": the accent outline " << top.toDisplayString(true);
      break;
    }
    // A newly added appearance would also land here and be held to the rule of Retro and Studio
    // until it gets a case of its own.
    default: {
      // Retro and Studio: outline, level bar and LED in the full re-toned colour.
      const auto mark = ui::retonedPadColour(coral);
      EXPECT_TRUE(near(top, mark, 2)) << name << " outline " << top.toDisplayString(true);
      EXPECT_TRUE(near(on.getPixelAt(19, 65), mark, 2)) << name << " level bar";
      EXPECT_TRUE(near(on.getPixelAt(81, 19), mark, 2)) << name << " LED";
      // The wide tolerance makes this check stricter: the resting LED has to differ clearly from
      // the full colour, not just by a shade.
      EXPECT_FALSE(near(off.getPixelAt(81, 19), mark, 40)) << name << ": the resting LED is dim";
      break;
    }
    }
  }
}

TEST_F(PadFacesTest, LightLiftsADarkPadColourUntilItIsBright) {
  ui::setAppearance(Appearance::Light);
  const auto darkBlue = juce::Colour(0xff102040);
  const auto image = face(darkBlue, {true, true});
  const auto body = image.getPixelAt(50, 40);
  EXPECT_GE(body.getPerceivedBrightness(), 0.65f) << body.toDisplayString(true);
  // Mixing toward white narrows the gap between the channels but keeps their order, so blue stays
  // above red.
  EXPECT_GT(body.getBlue(), body.getRed()) << "it stays blue";
}

TEST_F(PadFacesTest, BackdropAppearsOnlyInRetroAndStudio) {
  for (auto appearance : allAppearances) {
    ui::setAppearance(appearance);
    juce::Image image(juce::Image::ARGB, 400, 300, true);
    {
      juce::Graphics g(image);
      ui::paintWorkspaceBackdrop(g, {0, 0, 400, 300});
    }
    writeSnapshot(std::string("backdrop-") + appearanceName(appearance), image);
    const auto& palette = ui::appearancePalette(appearance);
    const auto name = appearanceName(appearance);
    // The plain appearances must leave the image untouched, and the pixel checks below do not
    // apply to them.
    if (appearance == Appearance::Dark || appearance == Appearance::Light) {
      EXPECT_FALSE(anyPixel(image)) << name;
      continue;
    }
    EXPECT_EQ(image.getPixelAt(25, 61), palette.accent()) << name;
    // Comparing the two truth values covers both appearances at once: the pixel must be the accent
    // in Studio and must not be in Retro.
    EXPECT_EQ(image.getPixelAt(150, 62) == palette.accent(), appearance == Appearance::Studio)
        << name << ": Studio's bar is 164 wide and 3 high";
    EXPECT_TRUE(near(image.getPixelAt(6, 150), palette.muted().withAlpha(0.35f), 2)) << name << ": left rail";
    // x 393 mirrors x 6 in a 400-pixel width: 399 - 6 = 393.
    EXPECT_TRUE(near(image.getPixelAt(393, 150), palette.muted().withAlpha(0.35f), 2)) << name << ": right rail";
    // The rails end at 300 - 20 = 280, so y 290 is below them.
    EXPECT_EQ(image.getPixelAt(6, 290).getAlpha(), 0) << name << ": rails stop 20 px above the bottom";
    if (appearance == Appearance::Retro) {
      // The pixel at x 170 shows the band without a block. Laying the accent over it at 0.46 gives
      // the colour expected at x 157, so the check does not depend on the band's own colour.
      EXPECT_TRUE(
          near(image.getPixelAt(157, 61), image.getPixelAt(170, 61).overlaidWith(palette.accent().withAlpha(0.46f)), 3))
          << "fourth block over the band";
    }
  }
}

} // namespace
} // namespace sorvane::test
