/*
 * Turns the equalizer settings into curve paths and paints them, mostly through cached layer
 * images. rebuildCurves does the calculation and stores the paths; the paint methods below draw
 * from those paths and evaluate no filter response. paintCurves chooses what a repaint costs: blit
 * a finished composite, rebuild it over a cached layer of the unhighlighted bands, or draw the
 * paths directly when caching is not possible. The images are guarded by key members compared at
 * paint time, and rebuildCurves drops the composite itself, so it has to run after a change to the
 * settings or to the plot's mapping.
 */
#include "edit/view/EqualizerDisplayFrequencies.h"
#include "edit/view/EqualizerLayerImage.h"
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/AppearanceState.h"
#include "decoding/WaveformImageBudget.h"
#include "edit/EqualizerResponse.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

const juce::Colour accent(0xffe4cb62);

juce::Colour themed(juce::Colour design) {
  return ui::currentAppearanceColour(design);
}

// Looks at the band's own bypass but not at the global one, so the dynamic curves are still built
// while the whole equalizer is bypassed.
bool activeDynamic(const domain::SampleEqualizerBand& band) {
  return band.enabled && !band.bypass && band.isDynamicCapable();
}

} // namespace

// The selection is a bit mask with bit n for band n: a value of 5 highlights bands 0 and 2. A
// negative hoveredBand means no hover and matches no index.
bool SampleEqualizerPanel::isHighlighted(int band) const {
  return (selection & (1u << band)) != 0 || band == hoveredBand;
}

void SampleEqualizerPanel::rebuildCurves() {
  // The composite holds the total curve and the highlighted bands, whose settings are not among
  // its keys, so it must be dropped here. inactiveImage may stay, because paintCurves compares its
  // settings separately.
  compositeImage = {};
  displayFrequencies.clear();
  totalResponseDb.clear();
  totalPath.clear();
  totalFillPath.clear();
  dynamicTotalPath.clear();
  for (std::size_t k = 0; k < Settings::bandCount; ++k) {
    bandPaths[k].clear();
    bandDynamicRegions[k].clear();
    bandDynamicY[k].clear();
  }
  const auto p = plot();
  const float X = plotArea.getX(), Y = plotArea.getY(), W = plotArea.getWidth(), H = plotArea.getHeight();
  // With no plot area the paths stay empty, which the paint methods test for before drawing.
  if (W <= 0.0f || H <= 0.0f) {
    rebuildActivityCurve();
    return;
  }
  const double rate = soundSampleRate();
  // About one point per pixel of width, within limits: a width of 640.3 asks for 641 points, a
  // width of 2500 for 1800. The loops below go by the size of the returned list, not by n.
  const int n = std::clamp(static_cast<int>(std::ceil(W)), 2, 1800);
  displayFrequencies = makeDisplayFrequencies(settings, rate, n);
  totalResponseDb.assign(displayFrequencies.size(), 0.0);

  const std::uint16_t channels = sound != nullptr ? sound->channelCount() : 2;
  const engine::EqualizerResponse resp(settings, rate, 0.0, channels);
  bool hasDynamic = false;
  bool someBandBypassed = false;
  for (const auto& band : settings.bands) {
    hasDynamic = hasDynamic || activeDynamic(band);
    someBandBypassed = someBandBypassed || (band.enabled && band.bypass);
  }
  // An amount of 1 for each band puts the dynamic bands at the far end of their range, which gives
  // the second edge of the dynamic regions and the dashed total.
  const std::array<float, Settings::bandCount> full = [] {
    std::array<float, Settings::bandCount> a{};
    a.fill(1.0f);
    return a;
  }();
  std::optional<engine::EqualizerResponse> respFull, respOpen, respOpenFull;
  if (hasDynamic) {
    respFull.emplace(resp);
    respFull->applyDynamicAmounts(full.data());
  }
  // A copy with the bypass flags cleared supplies the shape of bypassed bands, which are still
  // drawn, only fainter. The conditions here must cover the cases where the loop below
  // dereferences respOpen and respOpenFull.
  if (settings.bypass || someBandBypassed) {
    auto open = settings;
    open.bypass = false;
    for (auto& band : open.bands)
      band.bypass = false;
    respOpen.emplace(open, rate, 0.0, 2);
    if (settings.bypass && hasDynamic) {
      respOpenFull.emplace(*respOpen);
      respOpenFull->applyDynamicAmounts(full.data());
    }
  }
  const std::size_t count = displayFrequencies.size();
  for (std::size_t k = 0; k < Settings::bandCount; ++k)
    if (activeDynamic(settings.bands[k]))
      bandDynamicY[k].resize(count);

  // Steep cuts would otherwise run far off the plot. Ten pixels of overhang keep the clamped
  // stretch outside the visible area, where the clip set in paint() hides it.
  const auto clampY = [&](double gain) { return std::clamp(yForGain(p, gain), Y - 10.0f, Y + H + 10.0f); };
  std::array<double, Settings::bandCount> b{}, bf{};
  for (std::size_t j = 0; j < count; ++j) {
    const double f = displayFrequencies[j];
    const float x = xForFrequency(p, f);
    // One call yields the total and also fills b with the value of each band, which the inner loop
    // reads.
    const double total = resp.responseDbWithBands(f, b.data(), analyzerChannel);
    totalResponseDb[j] = total;
    if (j == 0)
      totalPath.startNewSubPath(x, clampY(total));
    else
      totalPath.lineTo(x, clampY(total));
    if (respFull) {
      const double totalFull = respFull->responseDbWithBands(f, bf.data(), analyzerChannel);
      if (j == 0)
        dynamicTotalPath.startNewSubPath(x, clampY(totalFull));
      else
        dynamicTotalPath.lineTo(x, clampY(totalFull));
    }
    for (std::size_t k = 0; k < Settings::bandCount; ++k) {
      const auto& band = settings.bands[k];
      if (!band.enabled)
        continue;
      const bool open = settings.bypass || band.bypass;
      const double value = open ? respOpen->bandResponseDb(k, f) : b[k];
      if (j == 0)
        bandPaths[k].startNewSubPath(x, clampY(value));
      else
        bandPaths[k].lineTo(x, clampY(value));
      if (!bandDynamicY[k].empty())
        bandDynamicY[k][j] = clampY(settings.bypass ? respOpenFull->bandResponseDb(k, f) : bf[k]);
    }
  }
  // The region runs left to right along the band's curve and back right to left along its fully
  // applied curve. The countdown tests before it decrements, so three points are visited as 2, 1,
  // 0 and the unsigned index is never used after wrapping.
  for (std::size_t k = 0; k < Settings::bandCount; ++k) {
    if (bandDynamicY[k].empty())
      continue;
    auto& region = bandDynamicRegions[k];
    region = bandPaths[k];
    for (std::size_t j = count; j-- > 0;)
      region.lineTo(xForFrequency(p, displayFrequencies[j]), bandDynamicY[k][j]);
    region.closeSubPath();
  }
  // Closing along the 0 dB line makes boosts fill downwards and cuts fill upwards.
  totalFillPath = totalPath;
  totalFillPath.lineTo(X + W, yForGain(p, 0.0));
  totalFillPath.lineTo(xForFrequency(p, displayFrequencies.front()), yForGain(p, 0.0));
  totalFillPath.closeSubPath();
  rebuildActivityCurve();
}

// Draws either the highlighted or the other bands, so that the second group can be cached as an
// image while the first changes.
void SampleEqualizerPanel::paintBandCurves(juce::Graphics& g, bool highlighted) {
  const auto p = plot();
  const float zeroY = yForGain(p, 0.0);
  const float X = plotArea.getX(), W = plotArea.getWidth();
  for (int i = 0; i < static_cast<int>(Settings::bandCount); ++i) {
    const auto& band = settings.bands[static_cast<std::size_t>(i)];
    if (!band.enabled || isHighlighted(i) != highlighted || bandPaths[static_cast<std::size_t>(i)].isEmpty())
      continue;
    const auto colour = themed(bandColour(i));
    const bool off = settings.bypass || band.bypass;
    const bool selected = (selection & (1u << i)) != 0;
    juce::Path fill = bandPaths[static_cast<std::size_t>(i)];
    fill.lineTo(X + W, zeroY);
    fill.lineTo(X, zeroY);
    fill.closeSubPath();
    g.setColour(colour.withAlpha(off ? 0.02f : highlighted ? 0.14f : 0.035f));
    g.fillPath(fill);
    if (!off && !bandDynamicRegions[static_cast<std::size_t>(i)].isEmpty()) {
      const auto handle = bandHandlePosition(p, band);
      const auto tip = dynamicHandlePosition(p, band);
      // The tint fades from the handle's height to the height of the dynamic handle, whichever of
      // the two is higher.
      juce::ColourGradient gradient(colour.withAlpha(selected ? 0.32f : 0.18f), 0.0f, handle.y, colour.withAlpha(0.06f),
                                    0.0f, tip.y, false);
      g.setGradientFill(gradient);
      g.fillPath(bandDynamicRegions[static_cast<std::size_t>(i)]);
    }
    g.setColour(colour.withAlpha(off ? 0.2f : selected ? 0.8f : 0.4f));
    g.strokePath(bandPaths[static_cast<std::size_t>(i)], juce::PathStrokeType(selected ? 1.5f : 1.0f));
  }
}

void SampleEqualizerPanel::paintTotalCurve(juce::Graphics& g) {
  if (totalPath.isEmpty())
    return;
  const auto colour = themed(accent);
  const bool off = settings.bypass;
  g.setColour(colour.withAlpha(off ? 0.02f : 0.055f));
  g.fillPath(totalFillPath);
  const auto stroke = [](float width) {
    return juce::PathStrokeType(width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
  };
  g.setColour(colour.withAlpha(off ? 0.3f : 0.1f));
  g.strokePath(totalPath, stroke(5.0f));
  g.setColour(colour.withAlpha(off ? 0.45f : 1.0f));
  g.strokePath(totalPath, stroke(2.1f));
  if (!off && !dynamicTotalPath.isEmpty()) {
    const float dashes[] = {4.0f, 4.0f};
    juce::Path dashed;
    // createDashedStroke returns the outline of the dashes, so the result is filled rather than
    // stroked.
    stroke(1.0f).createDashedStroke(dashed, dynamicTotalPath, dashes, 2);
    g.setColour(colour.withAlpha(0.45f));
    g.fillPath(dashed);
  }
}

void SampleEqualizerPanel::setMinimumFrequency(double frequency) {
  // Only 10 and 20 Hz are accepted; any other value, including NaN, leaves the panel unchanged.
  if (!(frequency == 10.0 || frequency == 20.0) || frequency == minimumFrequency)
    return;
  // Running gestures end first, while the old frequency mapping still applies.
  finishGestures();
  minimumFrequency = frequency;
  // The minimum frequency is not one of the keys in paintCurves, so the image has to be dropped by
  // hand or it would show the old mapping.
  inactiveImage = {};
  layerCacheFailed = false;
  rebuildCurves();
  updateBandControlVisibility();
  repaint();
}

// The layer cache.

void SampleEqualizerPanel::paintLayersDirectly(juce::Graphics& g) {
  // The order sets the stacking: highlighted bands cover the others and the total curve lies on
  // top.
  paintBandCurves(g, false);
  paintBandCurves(g, true);
  paintTotalCurve(g);
}

// Serves both the screen and the building of the composite. Without a valid inactive image it
// falls back to the paths, so the picture stays complete.
void SampleEqualizerPanel::paintCurveLayers(juce::Graphics& g, float scale) {
  if (inactiveImage.isValid())
    drawEqualizerLayerImage(g, inactiveImage, plotArea.getPosition(), scale);
  else
    paintBandCurves(g, false);
  paintBandCurves(g, true);
  paintTotalCurve(g);
}

void SampleEqualizerPanel::paintCurves(juce::Graphics& g) {
  if (plotArea.getWidth() <= 0.0f || plotArea.getHeight() <= 0.0f)
    return;
  // A panel that has been shown but is now hidden or minimised paints without creating images.
  if (shownOnce && (!isShowing() || isWindowMinimised())) {
    paintLayersDirectly(g);
    return;
  }
  auto& context = g.getInternalContext();
  const float scale =
      equalizerLayerScale(plotArea.getWidth(), plotArea.getHeight(), context.getPhysicalPixelScaleFactor());
  const bool software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context) != nullptr;
  juce::Rectangle<int> display;
  if (const auto* shown = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
    display = shown->totalArea;
  // Images are made for one plot position, scale, renderer and display. A change in any of them
  // releases the images and also allows a new attempt after a failure.
  if (plotArea != keyPlot || scale != layerScale || software != keySoftware || display != keyDisplay) {
    releaseLayerImages();
    layerCacheFailed = false;
    keyPlot = plotArea;
    layerScale = scale;
    keySoftware = software;
    keyDisplay = display;
  }
  if (selection != keySelection || hoveredBand != keyHovered) {
    compositeImage = {};
    keySelection = selection;
    keyHovered = hoveredBand;
  }
  // This returns before the settings are compared, so a settings change becomes visible only if
  // rebuildCurves has cleared the composite.
  if (compositeImage.isValid()) {
    drawEqualizerLayerImage(g, compositeImage, plotArea.getPosition(), layerScale);
    return;
  }

  // The key blanks the highlighted bands and neutralises the output gain. Dragging a selected band
  // from 3 to 4 dB therefore gives an equal key, and the layer with the other bands is reused.
  auto inactive = settings;
  for (int i = 0; i < static_cast<int>(Settings::bandCount); ++i)
    if (isHighlighted(i))
      inactive.bands[static_cast<std::size_t>(i)] = {};
  inactive.outputGain = 0;
  inactive.autoGain = false;
  if (!keyInactive || !(*keyInactive == inactive) || keyRange != displayRange || keySampleRate != soundSampleRate()) {
    inactiveImage = {};
    layerCacheFailed = false;
    keyInactive = inactive;
    keyRange = displayRange;
    keySampleRate = soundSampleRate();
  }
  const auto& budget = *WaveformImageBudget::shared().state();
  // After a failure the paths are drawn directly until the release counter moves: if it stood at
  // 7, painting stays direct at 7 and tries again at 8.
  if (layerCacheFailed && budget.flaggedReleases.load() == failedReleaseCount) {
    paintLayersDirectly(g);
    return;
  }
  if (!inactiveImage.isValid())
    inactiveImage = makeEqualizerLayerImage(plotArea, layerScale, software,
                                            [this](juce::Graphics& layer) { paintBandCurves(layer, false); });
  // A gesture keeps changing the curves, and each rebuild would discard the composite, so only the
  // inactive layer is cached meanwhile.
  if (gestureSnapshot) {
    paintCurveLayers(g, layerScale);
    return;
  }
  compositeImage = makeEqualizerLayerImage(plotArea, layerScale, software,
                                           [this](juce::Graphics& layer) { paintCurveLayers(layer, layerScale); });
  // The counter is noted for the retry test above, and this frame is still painted in full.
  if (!compositeImage.isValid()) {
    layerCacheFailed = true;
    failedReleaseCount = budget.flaggedReleases.load();
    paintCurveLayers(g, layerScale);
    return;
  }
  layerCacheFailed = false;
  drawEqualizerLayerImage(g, compositeImage, plotArea.getPosition(), layerScale);
}

} // namespace sorvane::prototype
