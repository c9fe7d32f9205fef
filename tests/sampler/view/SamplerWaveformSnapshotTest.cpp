#include "tests/sampler/view/SamplerWaveformFixture.h"

#include "app/ui/AdaptedColour.h"
#include "app/ui/AppearanceState.h"

#include <cmath>

namespace sorvane::test {
namespace {

using prototype::SamplerView;

juce::Colour design(juce::uint32 argb) {
  return ui::adaptColourToTheme(juce::Colour(argb));
}

// The page in a window of its own on the display, painted in every
// appearance.
class SamplerWaveformSnapshotTest : public SamplerWaveformTest {
protected:
  void SetUp() override {
    SamplerWaveformTest::SetUp();
    view->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    view->setVisible(true);
  }
  void TearDown() override {
    view->removeFromDesktop();
    SamplerWaveformTest::TearDown();
  }

  juce::Image shoot(const std::string& name, ui::Appearance look) {
    ui::setAppearance(look);
    view->updateControls();
    auto image = paintComponent(*view);
    writeSnapshot(name + "-" + appearanceName(look), image);
    return image;
  }

  // The sine source with three cues, the second selected, a range and the
  // playhead.
  void showCuedSource() {
    install(480000, [](std::uint64_t f) {
      return 0.7f * std::sin(static_cast<float>(f) * 0.003f) * (f % 48000 < 24000 ? 1.0f : 0.4f);
    });
    view->cues = {{0, 48000, 0, 0, domain::StretchEngine::Signalsmith},
                  {1, 144000, 220000, 0, domain::StretchEngine::Signalsmith},
                  {2, 300000, 0, 0, domain::StretchEngine::Signalsmith}};
    view->selectedPad = 1;
    view->rangeSelection = {340000, 420000, true};
    view->playheadFrame = 250000;
  }
};

TEST_F(SamplerWaveformSnapshotTest, ASourceWithCuesASelectionAndThePlayhead) {
  showCuedSource();
  for (const auto look : allAppearances) {
    const auto image = shoot("sampler-waveform-source", look);
    const auto area = view->waveformArea;
    SCOPED_TRACE(appearanceName(look));
    EXPECT_TRUE(near(image.getPixelAt(4, 4), ui::currentAppearanceColour(juce::Colour(0xff111319)), 3));
    // The selected cue's flag in the accent.
    const int flagX = static_cast<int>(view->frameToX(144000));
    EXPECT_TRUE(near(image.getPixelAt(flagX + 4, area.getY() + 6), design(0xfff0a83a), 3));
    // An unselected flag in the primary text colour.
    const int otherX = static_cast<int>(view->frameToX(48000));
    EXPECT_TRUE(near(image.getPixelAt(otherX + 4, area.getY() + 6), design(0xfff3f1ea), 3));
    // The range band over the panel, above the waveform and between marks.
    const int bandX = static_cast<int>(view->frameToX(380000)) + 7;
    const auto band = design(0xff171b23).overlaidWith(design(0xff6fc89d).withAlpha(0.24f));
    EXPECT_TRUE(near(image.getPixelAt(bandX, area.getY() + 26), band, 8))
        << image.getPixelAt(bandX, area.getY() + 26).toDisplayString(true) << " vs " << band.toDisplayString(true);
    // The playhead's foot.
    const int headX = static_cast<int>(std::round(view->frameToX(250000)));
    EXPECT_TRUE(near(image.getPixelAt(headX, area.getBottom() - 20), design(0xfff3f1ea), 24));
    // The selected cue's end handle.
    const float endX = view->frameToX(220000);
    EXPECT_TRUE(near(image.getPixelAt(static_cast<int>(endX) - 3, area.getBottom() - 28), design(0xfff0a83a), 24));
  }
}

// The last cues of a source sit where the applied stems show at the top
// right; their flags make way below the stem badges or the "Muted" box, and
// the badges stay whole.
TEST_F(SamplerWaveformSnapshotTest, CueFlagsNearTheEndKeepClearOfTheStemBadges) {
  install(480000);
  view->cues = {{0, 48000, 0, 0, domain::StretchEngine::Signalsmith},
                {29, 416000, 0, 0, domain::StretchEngine::Signalsmith},
                {30, 432500, 0, 0, domain::StretchEngine::Signalsmith},
                {31, 449000, 0, 0, domain::StretchEngine::Signalsmith}};
  view->selectedPad = 31;
  struct Case {
    const char* name;
    int mask;
    int badgesWidth;
  };
  for (const Case c : {Case{"four-stems", 15, 4 * 28 + 3 * 5}, Case{"muted", 0, 62}}) {
    view->setStemMask(c.mask);
    ASSERT_NE(view->appliedStemSolo, 0);
    const auto image = shoot(std::string("sampler-waveform-cues-under-stems-") + c.name, ui::Appearance::Dark);
    SCOPED_TRACE(c.name);
    const auto area = view->waveformArea;
    const juce::Rectangle<int> badges(area.getRight() - 8 - c.badgesWidth, area.getY() + 8, c.badgesWidth, 28);
    const auto flagPixels = [&](juce::Rectangle<int> r, juce::Colour flag) {
      int count = 0;
      for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
          count += near(image.getPixelAt(x, y), flag, 3) ? 1 : 0;
      return count;
    };
    const auto primary = design(0xfff3f1ea), accent = design(0xfff0a83a);
    EXPECT_EQ(flagPixels(badges, primary) + flagPixels(badges, accent), 0) << "no flag inside the badges";
    // Every flag still shows whole in its marker's column: 31 x 21 less its
    // number and rounded corners.
    for (const auto& cue : view->cues) {
      const int x = std::min(static_cast<int>(view->frameToX(cue.startFrame)), area.getRight() - 32);
      const juce::Rectangle<int> column(x, area.getY(), 31, 80);
      EXPECT_GT(flagPixels(column, cue.pad == 31 ? accent : primary), 31 * 21 * 6 / 10) << "cue " << cue.pad + 1;
    }
    // The first badge's outline (or the box's) is drawn whole over its top.
    EXPECT_FALSE(near(image.getPixelAt(badges.getX() + 14, badges.getY()), design(0xff171b23), 8));
  }
}

// Many cues close together, flags 30 to 32 among them where the stem badges
// show: no two flags overlap in any row, each stays on its marker's line,
// shows whole with its number, and a press on it takes its cue.
TEST_F(SamplerWaveformSnapshotTest, NoTwoCueFlagsOverlap) {
  install(480000);
  view->cues.clear();
  for (int pad = 0; pad < 29; ++pad)
    view->cues.push_back({pad, static_cast<std::uint64_t>(6000 + pad * 9000 + (pad % 3) * 700), 0, 0,
                          domain::StretchEngine::Signalsmith});
  for (const auto& [pad, frame] : {std::pair{29, 416000}, std::pair{30, 432500}, std::pair{31, 449000}})
    view->cues.push_back({pad, static_cast<std::uint64_t>(frame), 0, 0, domain::StretchEngine::Signalsmith});
  view->cues.push_back({40, 6100, 0, 0, domain::StretchEngine::Signalsmith});   // on top of pad 1's marker
  view->cues.push_back({41, 479000, 0, 0, domain::StretchEngine::Signalsmith}); // held at the right edge
  view->selectedPad = 31;
  view->setStemMask(15);
  ASSERT_NE(view->appliedStemSolo, 0);
  const auto image = shoot("sampler-waveform-many-cue-flags", ui::Appearance::Dark);

  const auto area = view->waveformArea.toFloat();
  const auto badges = view->stemBadgeArea();
  ASSERT_FALSE(badges.isEmpty());
  const auto flags = view->cueFlags();
  ASSERT_EQ(flags.size(), view->cues.size());
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const auto& flag = flags[i];
    SCOPED_TRACE("flag " + std::to_string(flag.pad + 1));
    ASSERT_TRUE(flag.shown);
    for (std::size_t j = i + 1; j < flags.size(); ++j)
      EXPECT_FALSE(flag.box.intersects(flags[j].box)) << "covers flag " << flags[j].pad + 1;
    EXPECT_FALSE(flag.box.intersects(badges));
    EXPECT_TRUE(area.contains(flag.box));
    EXPECT_LE(flag.box.getBottom(), area.getBottom() - 23.0f) << "above the time labels";
    const auto cue =
        std::find_if(view->cues.begin(), view->cues.end(), [&](const auto& c) { return c.pad == flag.pad; });
    const float x = view->frameToX(cue->startFrame);
    EXPECT_EQ(flag.box.getX(), std::min(x, area.getRight() - 32.0f)) << "on its marker's line";
    // Whole in its colour, less its number and rounded corners.
    const auto colour = design(flag.pad == 31 ? 0xfff0a83a : 0xfff3f1ea);
    const auto box = flag.box.toNearestInt();
    int pixels = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
      for (int px = box.getX(); px < box.getRight(); ++px)
        pixels += near(image.getPixelAt(px, y), colour, 3) ? 1 : 0;
    EXPECT_GT(pixels, 31 * 21 * 6 / 10);
  }
  // Flag 31, dropped below the badges beside flag 32, is pressed where it
  // shows.
  const auto thirtyOne = SamplerView::cueFlagBox(flags, 30, false);
  ASSERT_TRUE(thirtyOne.has_value());
  EXPECT_GT(thirtyOne->getY(), badges.getBottom());
  press(thirtyOne->getCentreX(), thirtyOne->getCentreY());
  EXPECT_EQ(view->selectedPad, 30);
  release(thirtyOne->getCentreX(), thirtyOne->getCentreY());

  // Twenty cues on one frame: the flags without room above the time labels
  // are not drawn; their lines and the others stay.
  for (int pad = 50; pad < 70; ++pad)
    view->cues.push_back({pad, 300000, 0, 0, domain::StretchEngine::Signalsmith});
  const auto crowded = view->cueFlags();
  for (std::size_t i = 0; i < crowded.size(); ++i)
    for (std::size_t j = i + 1; j < crowded.size(); ++j)
      if (crowded[i].shown && crowded[j].shown) {
        EXPECT_FALSE(crowded[i].box.intersects(crowded[j].box)) << crowded[i].pad + 1 << " " << crowded[j].pad + 1;
      }
  EXPECT_TRUE(std::any_of(crowded.begin(), crowded.end(), [](const auto& f) { return !f.shown; }));
  EXPECT_TRUE(std::any_of(crowded.begin(), crowded.end(), [](const auto& f) { return f.shown; }));
}

TEST_F(SamplerWaveformSnapshotTest, AHalfDecodedLoadingDisplay) {
  view->beginSourceReplacement(5, "Long take");
  const int width = view->waveformArea.getWidth() - 2;
  std::vector<prototype::StreamingPreview::Peak> peaks(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const float level = 0.3f + 0.5f * std::abs(std::sin(static_cast<float>(i) * 0.05f));
    peaks[i] = {-level, level};
  }
  view->setLoadingPeaks(5, peaks, 240000, 480000);
  view->setLoadingPlayback(5, constantPreview(480000));
  for (const auto look : allAppearances) {
    const auto image = shoot("sampler-waveform-loading", look);
    SCOPED_TRACE(appearanceName(look));
    const auto area = view->waveformArea;
    const int x0 = area.getX() + 1, y0 = area.getY() + 32;
    const int h = area.getHeight() - 64;
    const auto panel = design(0xff171b23);
    // The decoded half shows its peaks; the rest is shaded.
    EXPECT_TRUE(
        near(image.getPixelAt(x0 + 100, y0 + h / 2), panel.overlaidWith(design(0xfff0a83a).withAlpha(0.7f)), 8));
    // Off the texture's lines: rows 4 px apart (12 in Studio), columns 24.
    int shadedX = x0 + width * 3 / 4 + 7;
    if ((shadedX - area.getX()) % 24 == 0)
      ++shadedX;
    const int shadedY = y0 + (h / 2 / 4) * 4 + 6;
    const auto shaded = image.getPixelAt(shadedX, shadedY);
    EXPECT_TRUE(near(shaded, panel.overlaidWith(design(0xffaeb4c0).withAlpha(0.06f)), 5))
        << shaded.toDisplayString(true);
    EXPECT_FALSE(view->loadingIndicator.isVisible());
  }
}

TEST_F(SamplerWaveformSnapshotTest, TheEmptyDropZoneUnderThePointer) {
  const auto centre = view->waveformArea.getCentre().toFloat();
  view->mouseMove(pointerAt(*view, centre, {}, centre, false));
  ASSERT_TRUE(view->dropZoneHover);
  for (int tick = 0; tick < 40 && view->dropZonePulse < 1.0f; ++tick)
    view->timerCallback();
  ASSERT_FLOAT_EQ(view->dropZonePulse, 1.0f);
  for (const auto look : allAppearances) {
    const auto image = shoot("sampler-waveform-dropzone", look);
    SCOPED_TRACE(appearanceName(look));
    const auto layout = SamplerView::dropZoneLayout(view->waveformArea, 1.0f);
    ASSERT_TRUE(layout.bars);
    const auto plus =
        ui::currentAppearanceColour(juce::Colour(0xfff0a83a)).interpolatedWith(juce::Colour(0xffffdea0), 0.4f);
    const auto tileCentre = layout.tile.getCentre().toInt();
    EXPECT_TRUE(near(image.getPixelAt(tileCentre.x, tileCentre.y), plus, 6))
        << image.getPixelAt(tileCentre.x, tileCentre.y).toDisplayString(true);
    // The tile's face differs from the panel around it.
    const auto face =
        image.getPixelAt(static_cast<int>(layout.tile.getX()) + 8, static_cast<int>(layout.tile.getY()) + 8);
    const auto outside = image.getPixelAt(static_cast<int>(layout.tile.getX()) - 200, tileCentre.y - 60);
    EXPECT_FALSE(near(face, outside, 10));
  }
}

TEST_F(SamplerWaveformSnapshotTest, TheNarrowLayout) {
  view->setSize(820, 640);
  showCuedSource();
  ASSERT_TRUE(view->isNarrowLayout());
  for (const auto look : allAppearances) {
    const auto image = shoot("sampler-waveform-narrow", look);
    SCOPED_TRACE(appearanceName(look));
    EXPECT_EQ(view->detectActionButton.getButtonText(), "Cues");
    const auto area = view->waveformArea;
    EXPECT_EQ(area.getRight(), 820 - 18);
    const int flagX = static_cast<int>(view->frameToX(144000));
    EXPECT_TRUE(near(image.getPixelAt(flagX + 4, area.getY() + 6), design(0xfff0a83a), 3));
  }
}

} // namespace
} // namespace sorvane::test
