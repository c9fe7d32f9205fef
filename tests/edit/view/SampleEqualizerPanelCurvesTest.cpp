/*
 * Checks what the equalizer panel draws: the response curves as paths, the images it caches them
 * in, and the memory those images are charged for. Curves are compared in plot pixels, where y
 * grows downwards and more gain means a smaller y. Painting fills two caches, an inactive layer
 * and a composite, and the cache tests change one input at a time to see which of them survives. A
 * composite needs room in the shared image budget; when that is refused, the panel draws directly
 * instead.
 */
#include "decoding/WaveformImageBudget.h"
#include "decoding/images/WaveformImageCharge.h"
#include "edit/view/EqualizerLayerImage.h"
#include "tests/app/GuiFixture.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvane::test {
namespace {

using Panel = prototype::SampleEqualizerPanel;
using prototype::EqualizerPlot;

class SampleEqualizerPanelCurves : public GuiTest {};

// Gives the highest point on screen: the top edge of the bounds has the smallest y.
float lowestY(const juce::Path& path) {
  return path.getBounds().getY();
}

TEST_F(SampleEqualizerPanelCurves, ANarrowBellReachesItsGain) {
  PanelUnderTest t(1000, 430);
  domain::SampleEqualizerSettings settings;
  settings.bands[0] = eqBand(0, 1234, 12000, 30000);
  t.load(settings);
  const auto& f = t.panel.curveFrequencies();
  // The band's own frequency must be one of the sample points, because so narrow a peak could
  // otherwise fall between two of them and be drawn too low. The response values share the index
  // of the frequencies, which have to be sorted for this search.
  const auto at = std::lower_bound(f.begin(), f.end(), 1234.0);
  ASSERT_NE(at, f.end());
  EXPECT_DOUBLE_EQ(*at, 1234.0);
  const auto peak = t.panel.totalResponse()[static_cast<std::size_t>(at - f.begin())];
  EXPECT_NEAR(peak, 12.0, 0.05);
  EXPECT_NEAR(lowestY(t.panel.bandCurve(0)), prototype::yForGain(t.panel.plot(), 12.0), 0.5f);
}

TEST_F(SampleEqualizerPanelCurves, BypassAndDynamicRegions) {
  const struct {
    const char* what;
    bool bypassAll;
    std::int32_t range;
    bool region, dashed;
  } cases[] = {
      {"dynamic band", false, -6000, true, true},
      {"whole equalizer bypassed", true, -6000, true, true},
      {"dynamic band without range", false, 0, false, false},
  };
  for (const auto& c : cases) {
    PanelUnderTest t(1000, 430);
    domain::SampleEqualizerSettings settings;
    settings.bands[0] = dynamicBand(1000, 6000, c.range);
    settings.bands[1] = eqBand(0, 100, -9000);
    settings.bands[1].bypass = true;
    settings.bypass = c.bypassAll;
    t.load(settings);
    const auto& p = t.panel;
    EXPECT_EQ(!p.bandDynamicRegion(0).isEmpty(), c.region) << c.what;
    EXPECT_EQ(!p.dynamicTotalCurve().isEmpty(), c.dashed) << c.what;
    EXPECT_TRUE(p.bandDynamicRegion(1).isEmpty()) << c.what; // a bypassed band has none
    // A bypassed band still shows its own shape.
    EXPECT_GT(p.bandCurve(1).getBounds().getBottom(), prototype::yForGain(p.plot(), -8.0)) << c.what;
    const float zero = prototype::yForGain(p.plot(), 0.0);
    // Bypassing the whole equalizer flattens the total but leaves the curve of band 0 with its 6
    // dB shape, more than 20 pixels above the zero line.
    if (c.bypassAll) {
      const auto bounds = p.totalCurve().getBounds();
      EXPECT_NEAR(bounds.getY(), zero, 0.01f) << c.what; // flat at 0 dB
      EXPECT_NEAR(bounds.getBottom(), zero, 0.01f) << c.what;
      EXPECT_LT(lowestY(p.bandCurve(0)), zero - 20.0f) << c.what;
    } else {
      EXPECT_LT(lowestY(p.totalCurve()), zero - 20.0f) << c.what;
    }
  }
}

TEST_F(SampleEqualizerPanelCurves, CurvesStayWithinTenPixelsOfThePlot) {
  PanelUnderTest t(1000, 430);
  domain::SampleEqualizerSettings settings;
  settings.bands[0] = eqBand(3, 2000, 0, 700);
  // Steep enough for the curve to run out of the plot, so its bottom edge shows the clamp.
  settings.bands[0].slope = 96;
  t.load(settings);
  const auto plot = t.panel.plotBounds();
  EXPECT_NEAR(t.panel.totalCurve().getBounds().getBottom(), plot.getBottom() + 10.0f, 0.01f);
  // One pixel of plot width is too little for a plot at all.
  PanelUnderTest narrow(60, 430);
  narrow.load(settings);
  EXPECT_TRUE(narrow.panel.totalCurve().isEmpty());
}

TEST_F(SampleEqualizerPanelCurves, MinimumFrequencyAcceptsOnlyTenAndTwenty) {
  PanelUnderTest t(1000, 430);
  t.load(sixBands());
  // The axis runs from 20 to 30000 Hz, a factor of 1500, on a logarithmic scale. 10 Hz lies a
  // factor of 2 further left, which is log 2 / log 1500 or about 9.5% of the plot width.
  const auto plot = t.panel.plotBounds();
  // The curves start at 10 Hz, left of a 20 Hz axis.
  EXPECT_NEAR(t.panel.totalCurve().getBounds().getX(),
              plot.getX() - plot.getWidth() * std::log(2.0f) / std::log(1500.0f), 0.01f);
  // 15 is refused outright and leaves 20 in place.
  t.panel.setMinimumFrequency(15.0);
  EXPECT_EQ(t.panel.plot().minimumFrequency, 20.0);
  t.panel.setMinimumFrequency(10.0);
  EXPECT_EQ(t.panel.plot().minimumFrequency, 10.0);
  EXPECT_NEAR(t.panel.totalCurve().getBounds().getX(), plot.getX(), 0.01f);
}

TEST(EqualizerLayerImage, ScaleAndCharge) {
  EXPECT_FLOAT_EQ(prototype::equalizerLayerScale(800, 300, 2.0f), 2.0f);
  // At scale 2 this area would take 12 million pixels, so the scale is lowered until about 4.2
  // million remain. Requests below 1 or above 4 are pulled to those limits.
  EXPECT_NEAR(prototype::equalizerLayerScale(2000, 1500, 2.0f), 1.1826f, 1e-3f);
  EXPECT_FLOAT_EQ(prototype::equalizerLayerScale(100, 100, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(prototype::equalizerLayerScale(100, 100, 6.0f), 4.0f);

  // A software image takes 4 bytes a pixel without padding here: 1600 pixels give a stride of
  // 6400, and 600 such rows plus a fixed 4096 bytes make the charge.
  const auto software = prototype::equalizerLayerSize({10, 10, 800, 300}, 2.0f, true);
  ASSERT_TRUE(software);
  EXPECT_EQ(software->width, 1600);
  EXPECT_EQ(software->height, 600);
  EXPECT_EQ(software->lineStride, 6400u);
  EXPECT_EQ(software->bytes, 600u * 6400u + 4096u);
  const auto native = prototype::equalizerLayerSize({0, 0, 801, 300}, 1.0f, false);
  ASSERT_TRUE(native);
  EXPECT_EQ(native->lineStride, 3328u); // 3204 rounded up to 256
  // A native image is charged for one more row and three times over, here 301 x 3 x 3328 plus
  // 4096.
  EXPECT_EQ(native->bytes, 301u * 3u * 3328u + 4096u);
  EXPECT_FALSE(prototype::equalizerLayerSize({0, 0, 0, 300}, 1.0f, true));
  EXPECT_FALSE(prototype::equalizerLayerSize({0, 0, 10, 10}, std::nanf(""), true));
  // 600 million pixels at 4 bytes make a stride of 2.4 billion, more than a signed 32-bit number
  // holds.
  EXPECT_FALSE(prototype::equalizerLayerSize({0, 0, 600000000.0f, 1}, 1.0f, true));
  EXPECT_FALSE(prototype::equalizerLayerSize({0, 0, 100000, 100000}, 1.0f, true)); // rows x stride past 2^31

  // The callback draws in component coordinates; the origin at (5, 5) and the scale of 2 are
  // already applied to its graphics context.
  const auto image = prototype::makeEqualizerLayerImage({5, 5, 100, 50}, 2.0f, true, [](juce::Graphics& g) {
    g.setColour(juce::Colours::red);
    g.fillRect(5.0f, 5.0f, 10.0f, 10.0f);
  });
  ASSERT_TRUE(image.isValid());
  EXPECT_EQ(image.getWidth(), 200);
  const auto charge = prototype::WaveformImageCharge::find(image, prototype::WaveformImageCharge::equalizerProperty);
  ASSERT_NE(charge, nullptr);
  EXPECT_EQ(charge->bytes(), 100u * 800u + 4096u);
  EXPECT_EQ(image.getPixelAt(19, 19), juce::Colours::red); // component (5..15) maps to pixels 0..20
  EXPECT_EQ(image.getPixelAt(21, 21).getAlpha(), 0);
}

// Paints the panel as a window would, into an image of its size.
juce::Image paintPanel(Panel& panel) {
  return paintComponent(panel);
}

// Takes every byte the shared image budget has left, in reservations that
// count their release, and gives them back on request.
struct BudgetFiller {
  BudgetFiller() {
    auto& budget = prototype::WaveformImageBudget::shared();
    for (;;) {
      const auto& state = *budget.state();
      const auto left = state.totalLimit - state.usedBytes.load();
      prototype::WaveformImageBudget::Request request;
      // One request may not exceed the per-image limit, so the rest is taken in pieces until
      // nothing is left or the budget refuses.
      request.bytes = std::min<std::uint64_t>(left, state.perImageLimit);
      if (request.bytes == 0)
        break;
      auto reservation = budget.reserve(request, true);
      if (reservation == nullptr)
        break;
      reservation->markStoredImage();
      held.push_back(std::move(reservation));
    }
  }
  void releaseOne() {
    if (!held.empty())
      held.pop_back();
  }
  std::vector<std::shared_ptr<prototype::WaveformImageBudget::Reservation>> held;
};

TEST_F(SampleEqualizerPanelCurves, LayerCacheFollowsItsKeys) {
  PanelUnderTest t(1000, 430);
  t.load(sixBands());
  auto& p = t.panel;
  p.selectBands(1u << 1, 1);
  paintPanel(p);
  ASSERT_TRUE(p.compositeLayer().isValid());
  ASSERT_TRUE(p.inactiveLayer().isValid());
  EXPECT_EQ(p.cachedLayerScale(), 1.0f);

  // Hovering a band that is already highlighted: only the composite goes.
  const auto inactive = p.inactiveLayer();
  p.setHoveredBand(1);
  paintPanel(p);
  EXPECT_TRUE(p.inactiveLayer() == inactive);
  // A gain change of an inactive band, or the display range: both are made anew.
  auto changed = p.workingSettings();
  changed.bands[4].gain = -6000;
  p.applySettings(changed, true);
  paintPanel(p);
  EXPECT_FALSE(p.inactiveLayer() == inactive);
  const auto second = p.inactiveLayer();
  click(p.buttonTitled("EQ display range"));
  paintPanel(p);
  EXPECT_FALSE(p.inactiveLayer() == second);

  // During a gesture no composite is made; the next paint after it caches again.
  p.beginGesture();
  p.rebuildCurves();
  paintPanel(p);
  EXPECT_FALSE(p.compositeLayer().isValid());
  p.commitEdit();
  paintPanel(p);
  EXPECT_TRUE(p.compositeLayer().isValid());
}

TEST_F(SampleEqualizerPanelCurves, ARefusedCompositeStillDrawsAndWaitsForARelease) {
  PanelUnderTest t(1000, 430);
  t.load(sixBands());
  auto& p = t.panel;
  const auto reference = paintPanel(p); // cached
  ASSERT_TRUE(p.compositeLayer().isValid());
  p.rebuildCurves(); // drops the composite, keeps the inactive layer

  auto& state = *prototype::WaveformImageBudget::shared().state();
  {
    BudgetFiller filler;
    // Read after the filler is built, since filling may itself end in a refusal that must not
    // count here.
    const auto refusedBefore = state.refused.load();
    const auto drawn = paintPanel(p);
    EXPECT_FALSE(p.compositeLayer().isValid());
    EXPECT_EQ(state.refused.load(), refusedBefore + 1);
    // Drawn directly, the same picture.
    const auto plot = p.plotBounds().getSmallestIntegerContainer();
    int differing = 0;
    for (int y = plot.getY(); y < plot.getBottom(); y += 3)
      for (int x = plot.getX(); x < plot.getRight(); x += 3)
        differing += near(drawn.getPixelAt(x, y), reference.getPixelAt(x, y), 6) ? 0 : 1;
    EXPECT_LT(differing, 20);

    // No new request until a counted release.
    paintPanel(p);
    paintPanel(p);
    EXPECT_EQ(state.refused.load(), refusedBefore + 1);
    // Destroying the reservation returns its bytes and counts as a release, which lets the next
    // paint ask again.
    filler.releaseOne();
    paintPanel(p);
    EXPECT_TRUE(p.compositeLayer().isValid());
  }
}

} // namespace
} // namespace sorvane::test
