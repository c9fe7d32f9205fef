#include "tests/app/WidgetGallery.h"
#include "tests/app/GuiFixture.h"

namespace sorvane::test {
namespace {

class WidgetGalleryTest : public GuiTest {};

juce::Point<int> centreOf(const juce::Component& c) {
  return c.getBounds().getCentre();
}

TEST_F(WidgetGalleryTest, EveryWidgetDrawsInDarkLightAndRetro) {
  for (const auto appearance : {ui::Appearance::Dark, ui::Appearance::Light, ui::Appearance::Retro}) {
    ui::setAppearance(appearance);
    WidgetGallery gallery;
    gallery.resized();
    // Twice: the second paint blits the cached waveform.
    paintComponent(gallery);
    const auto image = paintComponent(gallery);
    writeSnapshot(std::string("widget-gallery-") + appearanceName(appearance), image);
    const auto at = [&image](juce::Point<int> p) { return image.getPixelAt(p.x, p.y); };
    const auto name = appearanceName(appearance);

    // The pointer of the knob at its detent points straight up; the knob
    // off the detent has its top clear of the dot.
    const auto detent = centreOf(gallery.knobs[0]);
    const auto pointer = at(detent.translated(0, -12));
    EXPECT_TRUE(near(pointer, ui::currentAppearanceColour(juce::Colour(0xffff7565)), 40)) << name;
    EXPECT_FALSE(near(at(centreOf(gallery.knobs[1]).translated(0, -12)), pointer, 20)) << name;

    // The tempo body between the minus button and the number.
    const auto body = gallery.tempo.getBounds().getTopLeft().translated(36, 6);
    EXPECT_TRUE(near(at(body), ui::currentAppearanceColour(juce::Colour(0xff1b2029)), 3)) << name;

    // The waveform: a clipping column in the clip colour, an ordinary one in
    // the wave colour, both through the raster cache's image.
    const auto lane = gallery.waveform.getBounds();
    EXPECT_TRUE(gallery.waveform.cache.storedImage().isValid()) << name;
    EXPECT_TRUE(near(at({lane.getX() + GalleryWaveform::clipFrom + 5, lane.getY() + 8}),
                     ui::currentAppearanceColour(juce::Colour(GalleryWaveform::clipDesign)), 6))
        << name;
    EXPECT_TRUE(near(at({lane.getX() + 100, lane.getCentreY()}),
                     ui::currentAppearanceColour(juce::Colour(GalleryWaveform::waveDesign)), 6))
        << name;

    // A toggled transport button keeps its face and draws its glyph amber,
    // so the glyph stands out from the face.
    const auto transport = gallery.transport[0].getBounds();
    const auto glyph = at(transport.getCentre());
    EXPECT_TRUE(near(glyph, ui::currentAppearanceColour(juce::Colour(0xfff0a83a)), 40)) << name;
    EXPECT_FALSE(near(at({transport.getX() + 6, transport.getCentreY()}), glyph, 60)) << name;

    // The background shows between the widgets.
    EXPECT_EQ(at({540, 100}), ui::appearancePalette(appearance).background()) << name;
  }
}

} // namespace
} // namespace sorvane::test
