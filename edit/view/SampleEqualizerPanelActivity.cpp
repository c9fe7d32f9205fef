/*
 * Shows how far the dynamic bands move during a listen preview, and sets thresholds from the
 * levels measured in it. setBandActivity accepts or rejects a result and rebuilds the activity
 * curve, which paintDynamicActivity then draws with a marker for each moving band. setBandLevels
 * stores measured levels until learnThresholds turns them into thresholds for the selected bands.
 * Both paths start with the same test against the settings on screen, and both keep a snapshot so
 * that a later edit makes the result invalid.
 */
#include "edit/view/EqualizerDisplayFrequencies.h"
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ParameterSlider.h"
#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

// A band that is bypassed or switched off has no movement to show and no threshold to learn, even
// if it is set to dynamic.
bool activeDynamic(const domain::SampleEqualizerBand& band) {
  return band.enabled && !band.bypass && band.isDynamicCapable();
}

} // namespace

// A preview result counts only for what the user hears and sees now.
bool SampleEqualizerPanel::previewBelongsToScreen(const Settings& snapshot) const {
  // Solo and bypass rule a result out because the sound heard then does not come from the full set
  // of bands. The settings are compared by value, so a result that was on its way during an edit
  // is dropped.
  return listening && listenAudio != nullptr && sound != nullptr && isEnabled() && !solo && !settings.bypass &&
         snapshot == settings;
}

void SampleEqualizerPanel::clearActivity() {
  // Read before the reset, so that clearing an idle display again causes no repaint.
  const bool was = activityActive;
  activityActive = false;
  bandActivity.fill(0.0f);
  activityResponse.reset();
  activityBaseFrequencies.clear();
  activityFrequencies.clear();
  activityPath.clear();
  if (was)
    repaint(plotArea.getSmallestIntegerContainer());
}

void SampleEqualizerPanel::setBandActivity(const Settings& snapshot, const BandActivity& activity) {
  // One amount that is not finite rejects the whole set, because clamping would let a NaN through
  // into the path coordinates.
  const bool accepted =
      activity.active && previewBelongsToScreen(snapshot) &&
      std::any_of(settings.bands.begin(), settings.bands.end(), activeDynamic) &&
      std::all_of(activity.amounts.begin(), activity.amounts.end(), [](float a) { return std::isfinite(a); });
  if (!accepted) {
    clearActivity();
    return;
  }
  auto amounts = activity.amounts;
  for (auto& amount : amounts)
    amount = std::clamp(amount, 0.0f, 1.0f);
  // Compares the clamped amounts, so changes beyond the limits, such as 1.2 after 1.0, cause no
  // rebuild.
  if (activityActive && amounts == bandActivity && activitySnapshot == snapshot)
    return;
  // While the snapshot stays the same only the amounts change, so the response and the grid are
  // kept. After clearActivity the response is null, which forces a new one even for an equal
  // snapshot.
  if (activityResponse == nullptr || !(activitySnapshot == snapshot)) {
    const double rate = soundSampleRate();
    // The sound cannot be null here, because previewBelongsToScreen has checked it.
    activityResponse = std::make_unique<engine::EqualizerResponse>(snapshot, rate, 0.0, sound->channelCount());
    activityBaseFrequencies = makeDisplayFrequencies(snapshot, rate, 512);
    // The extra 360 matches the size of the features array in rebuildActivityCurve, so adding the
    // features does not reallocate.
    activityFrequencies.reserve(activityBaseFrequencies.size() + 360);
  }
  activitySnapshot = snapshot;
  bandActivity = amounts;
  activityActive = true;
  rebuildActivityCurve();
  repaint(plotArea.getSmallestIntegerContainer());
}

void SampleEqualizerPanel::rebuildActivityCurve() {
  activityPath.clear();
  if (!activityActive || activityResponse == nullptr)
    return;
  // Stale once the settings moved on, listening ended or a band is soloed.
  if (!(activitySnapshot == settings) || !listening || listenAudio == nullptr || solo) {
    // The inactive default value leads straight to clearActivity, which does not call back into
    // this method, so there is no recursion.
    setBandActivity({}, {});
    return;
  }
  if (plotArea.getWidth() <= 0.0f || plotArea.getHeight() <= 0.0f ||
      (shownOnce && (!isShowing() || isWindowMinimised())))
    return;
  // Has to come before featureFrequencies and responseDb, so that both describe the bands as moved
  // and not at rest.
  activityResponse->applyDynamicAmounts(bandActivity.data());
  activityFrequencies.assign(activityBaseFrequencies.begin(), activityBaseFrequencies.end());
  std::array<double, 360> features{};
  const auto count = activityResponse->featureFrequencies(features.data(), features.size());
  for (std::size_t i = 0; i < count; ++i)
    if (std::isfinite(features[i]) && features[i] > 10.0 && features[i] < 30000.0)
      activityFrequencies.push_back(features[i]);
  std::sort(activityFrequencies.begin(), activityFrequencies.end());
  // Compacts the sorted list in place and drops neighbours that are equal but for rounding. At
  // 1000 Hz, entries within 0.0000001 Hz of the last kept one are merged.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < activityFrequencies.size(); ++i)
    if (kept == 0 || activityFrequencies[i] - activityFrequencies[kept - 1] > 1e-10 * activityFrequencies[kept - 1])
      activityFrequencies[kept++] = activityFrequencies[i];
  activityFrequencies.resize(kept);
  const auto p = plot();
  const float Y = plotArea.getY(), H = plotArea.getHeight();
  for (std::size_t i = 0; i < activityFrequencies.size(); ++i) {
    const double f = activityFrequencies[i];
    const float x = xForFrequency(p, f);
    // The margin of 10 pixels lets the curve leave the plot visibly while keeping extreme gains
    // from producing huge coordinates.
    const float y = std::clamp(yForGain(p, activityResponse->responseDb(f, analyzerChannel)), Y - 10.0f, Y + H + 10.0f);
    if (i == 0)
      activityPath.startNewSubPath(x, y);
    else
      activityPath.lineTo(x, y);
  }
}

void SampleEqualizerPanel::paintDynamicActivity(juce::Graphics& g) {
  if (!activityActive || activityPath.isEmpty())
    return;
  const juce::Colour glow(0xffffedaf);
  g.setColour(ui::currentAppearanceColour(glow).withAlpha(0.12f));
  g.strokePath(activityPath, juce::PathStrokeType(4.5f));
  g.setColour(ui::currentAppearanceColour(glow).withAlpha(0.95f));
  g.strokePath(activityPath, juce::PathStrokeType(1.7f));
  const auto p = plot();
  const float X = plotArea.getX(), Y = plotArea.getY(), W = plotArea.getWidth(), H = plotArea.getHeight();
  const auto background = ui::currentAppearanceColour(juce::Colour(0xff17191d));
  for (int i = 0; i < static_cast<int>(Settings::bandCount); ++i) {
    const auto& band = settings.bands[static_cast<std::size_t>(i)];
    const float amount = bandActivity[static_cast<std::size_t>(i)];
    if (!activeDynamic(band) || amount <= 0.001f)
      continue;
    const auto colour = ui::currentAppearanceColour(bandColour(i));
    const auto h = bandHandlePosition(p, band);
    // Places the marker at the band's momentary gain: gain 2 dB, range -8 dB and amount 0.25 give
    // 2 - 2 = 0 dB. The clamp keeps the dot inside the plot.
    const float y = std::clamp(yForGain(p, band.range / 1000.0 * amount + band.gain / 1000.0), Y + 3.0f, Y + H - 3.0f);
    g.setColour(colour.withAlpha(0.85f));
    g.drawLine(h.x, h.y, h.x, y, 3.0f);
    g.setColour(background);
    g.fillEllipse(h.x - 4.0f, y - 4.0f, 8.0f, 8.0f);
    g.setColour(colour);
    g.drawEllipse(h.x - 3.0f, y - 3.0f, 6.0f, 6.0f, 1.7f);
  }
  if (const auto* band = focusedBandValues(); band != nullptr && activeDynamic(*band)) {
    const double moved = band->range / 1000.0 * bandActivity[static_cast<std::size_t>(focusedBand)];
    const bool referenceLine = analyzerVisible && showMatchReference && !matchReference.empty() && analyzerChannel == 0;
    // The text moves down by 16 pixels, its own height, when the reference line is shown.
    const float o = referenceLine ? 36.0f : 20.0f;
    g.setColour(ui::currentAppearanceColour(bandColour(focusedBand)).withAlpha(0.9f));
    g.setFont(juce::Font(10.0f));
    g.drawText("DYNAMIC  " + juce::String(moved > 0.0 ? "+" : "") + ui::formatParameterNumber(moved, 1) + " dB",
               juce::Rectangle<float>(X + 5.0f, Y + o, std::max(W - 10.0f, 0.0f), 16.0f), juce::Justification::topRight,
               true);
  }
}

void SampleEqualizerPanel::setBandLevels(const Settings& snapshot,
                                         const std::array<float, Settings::bandCount>& levels) {
  if (!previewBelongsToScreen(snapshot))
    return;
  // Stored together with the snapshot and the generation, since canLearnThresholds needs all three
  // to tell whether the levels still apply.
  bandLevels = levels;
  hasLevels = true;
  levelsSnapshot = snapshot;
  levelsGeneration = contextGeneration;
  autoThresholdButton.setEnabled(canLearnThresholds());
}

// One selected, active dynamic band with a finite level is enough; learnThresholds skips the
// others one by one.
bool SampleEqualizerPanel::canLearnThresholds() const {
  if (!isEnabled() || sound == nullptr || solo || settings.bypass || !hasLevels ||
      levelsGeneration != contextGeneration || !(levelsSnapshot == settings))
    return false;
  for (std::size_t slot = 0; slot < Settings::bandCount; ++slot)
    if ((selection & (1u << slot)) != 0 && activeDynamic(settings.bands[slot]) && std::isfinite(bandLevels[slot]))
      return true;
  return false;
}

void SampleEqualizerPanel::learnThresholds() {
  finishGestures();
  // Tested only after the gestures have ended, because ending one can change the settings and so
  // make the levels outdated.
  if (!canLearnThresholds())
    return;
  for (std::size_t slot = 0; slot < Settings::bandCount; ++slot) {
    auto& band = settings.bands[slot];
    const double level = bandLevels[slot];
    if ((selection & (1u << slot)) == 0 || !activeDynamic(band) || !std::isfinite(level))
      continue;
    // The threshold sits up to 4 dB below the measured level for a wide
    // range, and above it for a tiny one.
    const double a = std::min(std::abs(band.range / 1000.0) * 0.5, 3.0);
    // Both branches give 3 dB at a = 2.25, so the offset has no jump. A range of -6 dB gives a = 3
    // and an offset of 4, so a level of -20 dB sets the threshold to -24 dB. A range of 0 gives
    // -3, which puts it 3 dB above the level.
    const double offset = a > 2.25 ? a / 0.75 : 4.0 * std::sqrt(a) - 3.0;
    band.threshold =
        static_cast<std::int32_t>(platform::roundHalfAwayFromZero(std::clamp(level - offset, -90.0, 0.0) * 1000.0));
  }
  syncControls();
  rebuildCurves();
  commitEdit();
  repaint();
}

} // namespace sorvane::prototype
