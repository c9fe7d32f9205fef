/*
 * Pins the numbers behind the equalizer plot: the mapping between frequency or gain and pixels,
 * where handles, grid lines and Q bars land, how frequencies and notes are written, and which
 * frequencies a curve is sampled at. The tests build a plot rectangle by hand and call free
 * functions on it, so no panel or window is involved. Stored band gains and Q values are in
 * thousandths, while the plot functions take plain dB.
 */
#include "edit/view/EqualizerPlotGeometry.h"
#include "edit/view/EqualizerDisplayFrequencies.h"
#include "tests/edit/view/EqualizerPanelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvane::prototype {
namespace {

using test::eqBand;

// The axis runs from fmin to 30 kHz, the gain scale from -range to +range, and the last field, the
// spectrum tilt, starts at 0.
EqualizerPlot plotOf(float x, float y, float w, float h, double fmin = 20.0, double range = 12.0) {
  return {{x, y, w, h}, fmin, range, 0.0};
}

TEST(EqualizerPlotGeometry, AxesMapBothWays) {
  const auto plot = plotOf(10, 20, 900, 300);
  EXPECT_FLOAT_EQ(xForFrequency(plot, 20.0), 10.0f);
  EXPECT_FLOAT_EQ(xForFrequency(plot, 30000.0), 910.0f);
  // 5 Hz is held at 10 Hz, not at the axis start: ln(10 / 20) / ln(30000 / 20) is -ln 2 / ln 1500,
  // so the point lies left of the plot.
  EXPECT_FLOAT_EQ(xForFrequency(plot, 5.0), 10.0f - 900.0f * std::log(2.0f) / std::log(1500.0f));
  EXPECT_NEAR(frequencyAtX(plot, xForFrequency(plot, 1234.0)), 1234.0, 0.01);
  // The inverse is stricter than the forward mapping: a pixel left of the plot reads as the axis
  // start.
  EXPECT_DOUBLE_EQ(frequencyAtX(plot, -50.0f), 20.0);
  EXPECT_FLOAT_EQ(yForGain(plot, 0.0), 170.0f);
  EXPECT_FLOAT_EQ(yForGain(plot, 12.0), 20.0f);
  EXPECT_FLOAT_EQ(yForGain(plot, -24.0), 470.0f); // not clamped
  EXPECT_NEAR(gainAtY(plot, yForGain(plot, 4.5)), 4.5, 1e-4);
  // Unclamped, this pixel would read about 414 dB; the result stops at 30 dB even though the plot
  // shows 12.
  EXPECT_DOUBLE_EQ(gainAtY(plot, -5000.0f), 30.0);
  const auto full = plotOf(0, 0, 1000, 100, 10.0);
  EXPECT_FLOAT_EQ(xForFrequency(full, 10.0), 0.0f);
  // Half the width of a logarithmic axis is the geometric mean of its ends, sqrt(10 * 30000),
  // about 548 Hz.
  EXPECT_NEAR(frequencyAtX(full, 500.0f), 10.0 * std::sqrt(3000.0), 1e-6);
}

TEST(EqualizerPlotGeometry, HandlesSitOnThePlot) {
  const auto plot = plotOf(10, 20, 900, 300);
  // A band below the axis start sits at the left edge.
  EXPECT_FLOAT_EQ(bandHandlePosition(plot, eqBand(0, 15, 3000)).x, 10.0f);
  // Cuts sit on the 0 dB line whatever gain is stored; gains are clamped 6 px in.
  EXPECT_FLOAT_EQ(bandHandlePosition(plot, eqBand(3, 100, 9000)).y, 170.0f);
  // 30 dB on a 12 dB plot would be at y = -205, so the handle stops at 20 + 6 = 26 and stays
  // within reach.
  EXPECT_FLOAT_EQ(bandHandlePosition(plot, eqBand(0, 100, 30000)).y, 26.0f);
  EXPECT_FLOAT_EQ(bandHandlePosition(plot, eqBand(0, 100, -30000)).y, 314.0f);
  auto dynamic = test::dynamicBand(1000, 3000, -6000);
  // The second handle sits at gain plus range: 3 + (-6) = -3 dB.
  EXPECT_FLOAT_EQ(dynamicHandlePosition(plot, dynamic).y, yForGain(plot, -3.0));
  // A plot without width or height gives the origin, which keeps a division by zero out of the
  // coordinates.
  EXPECT_EQ(bandHandlePosition(plotOf(0, 0, 0, 100), dynamic), juce::Point<float>());
  EXPECT_EQ(dynamicHandlePosition(plotOf(0, 0, 100, 0), dynamic), juce::Point<float>());
}

TEST(EqualizerPlotGeometry, SpectrumLevelsSpanTheLowerPlot) {
  const auto plot = plotOf(0, 0, 1000, 200);
  // The scale runs from -100 dB at the bottom edge to 6 dB at 88 % of the height, here y = 24.
  // Quieter levels and NaN rest on the bottom edge.
  EXPECT_FLOAT_EQ(yForSpectrumLevel(plot, 1000.0, 6.0, 0.0), 200.0f - 200.0f * 0.88f);
  EXPECT_FLOAT_EQ(yForSpectrumLevel(plot, 1000.0, -100.0, 0.0), 200.0f);
  EXPECT_FLOAT_EQ(yForSpectrumLevel(plot, 1000.0, -120.0, 0.0), 200.0f);
  EXPECT_FLOAT_EQ(yForSpectrumLevel(plot, std::nan(""), 0.0, 0.0), 200.0f);
  auto tilted = plot;
  tilted.tilt = 3.0;
  // A tilt of 3 adds 3 dB one octave above 1000 Hz, so -53 dB at 2000 Hz is drawn where -50 dB
  // would be without tilt.
  EXPECT_FLOAT_EQ(yForSpectrumLevel(tilted, 2000.0, -53.0, 0.0), yForSpectrumLevel(plot, 1000.0, -50.0, 0.0));
}

TEST(EqualizerPlotGeometry, GridLinesAndLabels) {
  const struct {
    double range;
    std::vector<double> lines;
  } cases[] = {
      {6, {-6, -4, -2, 0, 2, 4, 6}},
      {12, {-12, -9, -6, -3, 0, 3, 6, 9, 12}},
      {24, {-24, -18, -12, -6, 0, 6, 12, 18, 24}},
      {30, {-30, -24, -18, -12, -6, 0, 6, 12, 18, 24, 30}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gainGridLines(c.range), c.lines) << c.range;

  // Wide: every label; narrow: labels closer than 31 px to the last are skipped.
  const auto wide = frequencyGridLabels(plotOf(0, 0, 2000, 100));
  ASSERT_EQ(wide.size(), 13u);
  EXPECT_EQ(wide[7].text, "1k");
  EXPECT_EQ(wide[12].text, "20k");
  const auto narrow = frequencyGridLabels(plotOf(0, 0, 300, 100));
  ASSERT_LT(narrow.size(), 13u);
  for (std::size_t i = 1; i < narrow.size(); ++i)
    EXPECT_GE(narrow[i].x - narrow[i - 1].x, 31) << narrow[i].text;
  EXPECT_EQ(narrow.front().text, "20");

  const auto plot = plotOf(0, 0, 1000, 100);
  ASSERT_TRUE(nyquistShadeStart(plot, 44100.0).has_value());
  EXPECT_FLOAT_EQ(*nyquistShadeStart(plot, 44100.0), xForFrequency(plot, 22050.0));
  EXPECT_FALSE(nyquistShadeStart(plot, 96000.0).has_value());
  // Half of 60000 is exactly the right end of the axis, so there is nothing left to shade.
  EXPECT_FALSE(nyquistShadeStart(plot, 60000.0).has_value());
}

TEST(EqualizerPlotGeometry, BandEdgesAndQBar) {
  const auto band = eqBand(0, 1000, 6000, 1414);
  const auto [lower, upper] = bandEdgeFrequencies(band, 48000.0);
  EXPECT_LT(lower, 1000.0);
  EXPECT_GT(upper, 1000.0);
  // On a logarithmic axis a bell is about symmetrical, so its centre is the geometric mean of the
  // edges, not their average.
  EXPECT_NEAR(std::sqrt(lower * upper), 1000.0, 30.0);

  const auto plot = plotOf(0, 0, 1000, 300);
  // No band, or a shelf, gives an empty line at the origin.
  EXPECT_EQ(qBarGeometry(plot, nullptr, 48000.0).getStartX(), 0.0f);
  const auto shelf = eqBand(1, 1000, 6000);
  EXPECT_EQ(qBarGeometry(plot, &shelf, 48000.0).getEndX(), 0.0f);

  // A very narrow notch is widened to 16 px around its middle.
  const auto notch = eqBand(5, 1000, 0, 30000);
  // A Q of 30 at 1000 Hz spans about 33 Hz, under 5 px on this plot, hence the minimum width. The
  // bar's height of -3.0103 dB is the half-power level.
  const auto narrowBar = qBarGeometry(plot, &notch, 48000.0);
  EXPECT_NEAR(narrowBar.getEndX() - narrowBar.getStartX(), 16.0f, 1e-3f);
  EXPECT_NEAR((narrowBar.getStartX() + narrowBar.getEndX()) / 2.0f, xForFrequency(plot, 1000.0), 0.5f);
  EXPECT_FLOAT_EQ(narrowBar.getStartY(), yForGain(plot, -3.0103));
  // A bell's bar sits at half its gain; near the handle it reaches 15 px past it.
  const auto bell = eqBand(0, 1000, 2000, 30000);
  // The handle is at y = 125 for 2 dB and the bar at 137.5 for 1 dB, only 12.5 px apart, so the
  // bar must stick out on both sides of the handle to be seen.
  const auto bar = qBarGeometry(plot, &bell, 48000.0);
  const auto handle = bandHandlePosition(plot, bell);
  EXPECT_FLOAT_EQ(bar.getStartY(), yForGain(plot, 1.0));
  EXPECT_FLOAT_EQ(bar.getStartX(), handle.x - 15.0f);
  EXPECT_FLOAT_EQ(bar.getEndX(), handle.x + 15.0f);
  // Held inside the plot.
  const auto edge = eqBand(6, 29000, 0, 300);
  // The right end stops 7 px inside the plot, at 993, and the left end 16 px before that, at 977,
  // so the minimum width survives at the border.
  const auto clamped = qBarGeometry(plot, &edge, 96000.0);
  EXPECT_LE(clamped.getEndX(), 993.0f);
  EXPECT_LE(clamped.getStartX(), 977.0f);
}

TEST(EqualizerPlotGeometry, FrequencyAndNoteTexts) {
  // The unit is chosen before rounding, so 999.5 gives "1000 Hz" rather than "1 kHz". Notes round
  // to the nearest semitone. Zero has no logarithm and gets C-4, the note nearest to 1 Hz.
  const struct {
    double frequency;
    const char* text;
    const char* note;
  } cases[] = {
      {440.0, "440 Hz", "A4"},  {1500.0, "1.5 kHz", "F#6"},  {12000.0, "12 kHz", "F#9"}, {20.0, "20 Hz", "D#0"},
      {999.5, "1000 Hz", "B5"}, {30000.0, "30 kHz", "A#10"}, {261.63, "262 Hz", "C4"},   {0.0, "0 Hz", "C-4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFrequency(c.frequency), c.text) << c.frequency;
    EXPECT_EQ(noteNameForFrequency(c.frequency), c.note) << c.frequency;
  }
  EXPECT_EQ(formatFrequency(1500.0) + "  " + noteNameForFrequency(1500.0), "1.5 kHz  F#6");
}

TEST(EqualizerDisplayFrequencies, GridHoldsBandsAndFeatures) {
  domain::SampleEqualizerSettings settings;
  // One pixel of plot still gives both ends.
  auto grid = makeDisplayFrequencies(settings, 44100.0, 1);
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_DOUBLE_EQ(grid.front(), 10.0);
  EXPECT_DOUBLE_EQ(grid.back(), 30000.0);

  settings.bands[0] = eqBand(0, 1234, 6000, 30000);
  settings.bands[1] = eqBand(0, 5, 0); // clamped to 10 Hz, merged with the grid start
  settings.bands[1].bypass = true;
  grid = makeDisplayFrequencies(settings, 44100.0, 1);
  // The band's exact frequency must be a grid point, or the peak of a narrow bell could fall
  // between two samples and be drawn too low.
  EXPECT_TRUE(std::binary_search(grid.begin(), grid.end(), 1234.0));
  EXPECT_TRUE(std::is_sorted(grid.begin(), grid.end()));
  EXPECT_EQ(std::adjacent_find(grid.begin(), grid.end()), grid.end());
  EXPECT_GT(grid.size(), 3u);

  grid = makeDisplayFrequencies(settings, 44100.0, 5000);
  // The pixel-based part stops growing at 1800 points however wide the plot is; the rest of the
  // bound is room for points added around bands.
  EXPECT_LE(grid.size(), 1800u + 744u);
  EXPECT_GE(grid.size(), 1800u);
}

} // namespace
} // namespace sorvane::prototype
