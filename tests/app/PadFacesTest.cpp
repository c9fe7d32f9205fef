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
  EXPECT_EQ(ui::padColour(10, fallback), fallback);
  EXPECT_EQ(ui::padIdentityChoiceColour(domain::packPadAppearance(0, 8)).getARGB(), 0xffbec9d5u);
}

bool anyPixel(const juce::Image& image) {
  return !clearOutside(image, {});
}

TEST_F(PadFacesTest, IconsDrawInsideTheirSquareAndIdenticallyEachTime) {
  const juce::Rectangle<float> area(10.0f, 4.0f, 60.0f, 40.0f); // a 40-pixel square centred at x 40
  juce::Image sheet(juce::Image::ARGB, 15 * 44, 44, true);
  juce::Graphics sheetGraphics(sheet);
  sheetGraphics.fillAll(juce::Colour(0xff1d212a));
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
    sheetGraphics.drawImage(first, 44 * (icon - 1), 0, 44, 44, 18, 2, 44, 44);
  }
  writeSnapshot("pad-icons", sheet);
}

TEST_F(PadFacesTest, TinyIconsStillGetVisibleStrokes) {
  juce::Image image(juce::Image::ARGB, 8, 8, true);
  {
    juce::Graphics g(image);
    ui::drawPadIcon(g, 8, {0.0f, 0.0f, 8.0f, 8.0f}, juce::Colours::white);
  }
  // Sample bars at 8 px would be 0.6 px thick; the 1.1 px minimum makes the middle bar nearly solid.
  int strongest = 0;
  for (int x = 0; x < 8; ++x)
    strongest = std::max(strongest, (int)image.getPixelAt(x, 4).getAlpha());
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
    EXPECT_TRUE(near(emphasised.getPixelAt(50, 10), palette.accent(), 12))
        << appearanceName(appearance) << " " << emphasised.getPixelAt(50, 10).toDisplayString(true);
  }
}

TEST_F(PadFacesTest, DarkFacesMixThePadColourIntoTheSurface) {
  const auto coral = juce::Colour(0xffed9986);
  const auto withSound = face(coral, {true});
  const auto surface = juce::Colour(0xff1d212a);
  // Top-left is mixed 0.32 toward the pad colour, bottom-right 0.1.
  const auto topLeft = withSound.getPixelAt(16, 16), bottomRight = withSound.getPixelAt(84, 64);
  EXPECT_GT(topLeft.getRed(), bottomRight.getRed());
  EXPECT_TRUE(near(bottomRight, surface.interpolatedWith(coral, 0.11f), 12)) << bottomRight.toDisplayString(true);
  const auto empty = face(coral, {});
  EXPECT_TRUE(near(empty.getPixelAt(50, 40), juce::Colour(0xff191d25), 1))
      << "an empty automatic pad ignores its colour";
}

// Mean per-channel difference of two faces over the pad's body.
double bodyDifference(const juce::Image& a, const juce::Image& b) {
  double sum = 0.0;
  int count = 0;
  for (int y = 20; y < 60; ++y)
    for (int x = 20; x < 80; ++x) {
      const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
      sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
             std::abs(p.getBlue() - q.getBlue());
      ++count;
    }
  return sum / (3.0 * count);
}

// A player sees a pad light while it sounds, the current pad as well: the
// lit face differs from the resting one across its body.
TEST_F(PadFacesTest, ASoundingPadLightsVisiblyInEveryAppearance) {
  const auto coral = juce::Colour(0xffed9986);
  for (auto appearance : allAppearances) {
    ui::setAppearance(appearance);
    const auto name = appearanceName(appearance);
    EXPECT_GT(bodyDifference(face(coral, {true}), face(coral, {true, false, false, true})), 15.0) << name;
    EXPECT_GT(bodyDifference(face(coral, {true, false, true}), face(coral, {true, false, true, true})), 15.0)
        << name << " current pad";
  }
}

TEST_F(PadFacesTest, LightLiftsADarkPadColourUntilItIsBright) {
  ui::setAppearance(Appearance::Light);
  const auto darkBlue = juce::Colour(0xff102040);
  const auto image = face(darkBlue, {true, true});
  const auto body = image.getPixelAt(50, 40);
  EXPECT_GE(body.getPerceivedBrightness(), 0.65f) << body.toDisplayString(true);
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
    if (appearance == Appearance::Dark || appearance == Appearance::Light) {
      EXPECT_FALSE(anyPixel(image)) << name;
      continue;
    }
    EXPECT_EQ(image.getPixelAt(25, 61), palette.accent()) << name;
    EXPECT_EQ(image.getPixelAt(150, 62) == palette.accent(), appearance == Appearance::Studio)
        << name << ": Studio's bar is 164 wide and 3 high";
    EXPECT_TRUE(near(image.getPixelAt(6, 150), palette.muted().withAlpha(0.35f), 2)) << name << ": left rail";
    EXPECT_TRUE(near(image.getPixelAt(393, 150), palette.muted().withAlpha(0.35f), 2)) << name << ": right rail";
    EXPECT_EQ(image.getPixelAt(6, 290).getAlpha(), 0) << name << ": rails stop 20 px above the bottom";
    if (appearance == Appearance::Retro) {
      EXPECT_TRUE(
          near(image.getPixelAt(157, 61), image.getPixelAt(170, 61).overlaidWith(palette.accent().withAlpha(0.46f)), 3))
          << "fourth block over the band";
    }
  }
}

} // namespace
} // namespace sorvane::test
