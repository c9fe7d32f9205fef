/*
 * Draws the frequency spectra and the output level meter, and applies the choices that shape them.
 * The source curve comes from sourceAnalyzer; the post curve is the points in postSpectrum while
 * listenAudio exists, and otherwise the source combined with the equalizer's total response.
 * Channel and speed are passed on to the analyzers, whereas tilt is just stored and repainted.
 * Meter readings arrive through updateMeter and stay in fields that paintMeter reads and
 * resetMeterPeak clears.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/AppearanceState.h"
#include "app/ui/ParameterSlider.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

const juce::Colour accent(0xffe4cb62);
const juce::Colour mutedColour(0xff8f949d);
// Both tables are indexed by analyzerChannel, 0 to 4, so their order must agree: the first feeds
// the painted label, the second the menu.
const char* const channelLabels[] = {"STEREO", "LEFT", "RIGHT", "MID", "SIDE"};
const char* const channelNames[] = {"Stereo", "Left", "Right", "Mid", "Side"};

juce::Colour themed(juce::Colour design) {
  return ui::currentAppearanceColour(design);
}

const juce::String separator = juce::String(juce::CharPointer_UTF8(" \xc2\xb7 "));

// In milliseconds. resetMeterPeak sets its deadline from this counter, so the time passed to
// updateMeter must come from the same clock.
double now() {
  return juce::Time::getMillisecondCounterHiRes();
}

} // namespace

bool SampleEqualizerPanel::sourceHasData() const {
  return sourceAnalyzer->averagedSegments() > 0 || sourceAnalyzer->live();
}

// Empty when nothing would be drawn. Frozen, with both spectra shown, no listenAudio, channel 3
// and no tilt, it gives "FROZEN · SOURCE / ESTIMATED POST · MID". Channel 0, stereo, goes unnamed.
juce::String SampleEqualizerPanel::spectrumLabel() const {
  if (!analyzerVisible || !(sourceSpectrumVisible || postSpectrumVisible))
    return {};
  const juce::String post = listenAudio != nullptr ? "PROCESSED" : "ESTIMATED POST";
  juce::String text;
  if (sourceSpectrumVisible && postSpectrumVisible)
    text = "SOURCE / " + post;
  else if (sourceSpectrumVisible)
    text = playPosition ? "SOURCE" : "SOURCE OVERVIEW";
  else
    text = post;
  if (frozen)
    text = "FROZEN" + separator + text;
  if (analyzerChannel != 0 && analyzerChannel < 5)
    text << separator << channelLabels[analyzerChannel];
  // Of the tilts setAnalyzerTilt accepts, only 4.5 needs a decimal place.
  if (analyzerTilt != 0.0)
    text << separator << ui::formatParameterNumber(analyzerTilt, analyzerTilt == 4.5 ? 1 : 0) << " dB/oct";
  return text;
}

// Interpolates linearly over the logarithm of frequency, so xs must be positive and ascending.
// With xs 100 and 1000 and ys 0 and 6, f = 316.2 lies halfway and gives about 3. Frequencies
// beyond either end take the end value, and empty or mismatched tables give 0, which leaves an
// estimated curve equal to the source.
double SampleEqualizerPanel::interpolateCurve(const std::vector<double>& xs, const std::vector<double>& ys, double f) {
  if (xs.size() != ys.size() || xs.empty() || !std::isfinite(f))
    return 0.0;
  const auto i = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), f) - xs.begin());
  if (i == 0)
    return ys.front();
  if (i >= xs.size())
    return ys.back();
  const double denominator = std::log(xs[i] / xs[i - 1]);
  // Written as a negated comparison so that a NaN, as well as two equal neighbours, ends here
  // before the division.
  if (!(denominator > 0.0))
    return ys[i];
  const double t = std::log(f / xs[i - 1]) / denominator;
  return t >= 1.0 ? ys[i] : ys[i - 1] + (ys[i] - ys[i - 1]) * t;
}

void SampleEqualizerPanel::paintSpectrum(juce::Graphics& g) {
  // Measured post points do not depend on the source analyzer, so listenAudio alone is enough to
  // go on without source data.
  if (!analyzerVisible || !(sourceSpectrumVisible || postSpectrumVisible) ||
      !(sourceHasData() || listenAudio != nullptr))
    return;
  const auto p = plot();
  const float X = plotArea.getX(), Y = plotArea.getY(), W = plotArea.getWidth(), H = plotArea.getHeight();
  const auto& points = sourceAnalyzer->display();
  juce::Path source, estimated;
  const bool estimate = postSpectrumVisible && listenAudio == nullptr;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double f = points[i].frequency;
    const float x = xForFrequency(p, f);
    if (sourceSpectrumVisible) {
      const float y = yForSpectrumLevel(p, f, points[i].level, 0.0);
      i == 0 ? source.startNewSubPath(x, y) : source.lineTo(x, y);
    }
    if (estimate) {
      // The response at this point's frequency takes the place of the 0.0 passed for the source
      // curve, so the two curves differ by the equalizer alone.
      const float y =
          yForSpectrumLevel(p, f, points[i].level, interpolateCurve(displayFrequencies, totalResponseDb, f));
      i == 0 ? estimated.startNewSubPath(x, y) : estimated.lineTo(x, y);
    }
  }
  if (sourceSpectrumVisible && !source.isEmpty()) {
    // The fill is closed along the bottom of the plot on a copy; closing the original would make
    // the stroke below draw those sides too.
    juce::Path fill = source;
    fill.lineTo(X + W, Y + H);
    fill.lineTo(X, Y + H);
    fill.closeSubPath();
    g.setGradientFill(juce::ColourGradient(themed(juce::Colour(0xffa0a5b2)).withAlpha(0.24f), 0.0f, Y,
                                           themed(juce::Colour(0xff6b7280)).withAlpha(0.04f), 0.0f, Y + H, false));
    g.fillPath(fill);
    g.setColour(themed(juce::Colour(0xffa8aeb9)).withAlpha(0.5f));
    g.strokePath(source, juce::PathStrokeType(1.1f));
  }
  if (postSpectrumVisible) {
    if (listenAudio != nullptr) {
      juce::Path post;
      // After a channel change postSpectrum is empty, so no post line appears until new points
      // arrive.
      for (std::size_t i = 0; i < postSpectrum.size(); ++i) {
        const auto [f, level] = postSpectrum[i];
        const float x = xForFrequency(p, f), y = yForSpectrumLevel(p, f, level, 0.0);
        i == 0 ? post.startNewSubPath(x, y) : post.lineTo(x, y);
      }
      g.setColour(themed(accent).withAlpha(0.6f));
      g.strokePath(post, juce::PathStrokeType(1.3f));
    } else if (!estimated.isEmpty()) {
      g.setColour(themed(accent).withAlpha(0.25f));
      g.strokePath(estimated, juce::PathStrokeType(1.0f));
    }
  }
  g.setColour(themed(mutedColour).withAlpha(0.65f));
  g.setFont(juce::Font(9.0f));
  g.drawText(spectrumLabel(), juce::Rectangle<float>(X + 4.0f, Y + 4.0f, W, 15.0f), juce::Justification::topLeft, true);
}

void SampleEqualizerPanel::setAnalyzerChannel(int channel) {
  if (channel < 0 || channel >= 5 || channel == analyzerChannel)
    return;
  analyzerChannel = static_cast<std::uint8_t>(channel);
  // The peak marker and the stored post points belong to the previous channel, so both are
  // dropped.
  peakMarkerVisible = false;
  peakHoverDeadline = 0.0;
  sourceAnalyzer->setChannelView(analyzerChannel);
  if (listenAnalyzer != nullptr)
    listenAnalyzer->setChannelView(analyzerChannel);
  postSpectrum.clear();
  if (frozen && sound != nullptr) {
    if (playPosition) {
      // A frozen source spectrum is computed again for the new channel at the current play
      // position: 1001 frames at position 0.5 give frame 500. The test for zero frames keeps the
      // unsigned subtraction from wrapping.
      const auto frames = sound->frameCount();
      sourceAnalyzer->update(
          static_cast<std::uint64_t>(static_cast<double>(frames > 0 ? frames - 1 : 0) * *playPosition), -1.0);
    } else {
      // The frozen overview is the whole-sound average, window by window.
      while (sourceAnalyzer->averagedSegments() == 0 ||
             sourceAnalyzer->averagedSegments() < sourceAnalyzer->segmentCount()) {
        // The count is compared around each update because an analyzer that stops adding segments
        // would otherwise keep this loop running forever.
        const auto before = sourceAnalyzer->averagedSegments();
        sourceAnalyzer->update(std::nullopt, -1.0);
        if (sourceAnalyzer->averagedSegments() == before)
          break;
      }
    }
  }
  syncControls();
  rebuildCurves();
  repaint();
}

void SampleEqualizerPanel::setAnalyzerSpeed(int speed) {
  if (speed < 0 || speed > 2 || speed == analyzerSpeed)
    return;
  analyzerSpeed = speed;
  sourceAnalyzer->setSpeed(static_cast<unsigned>(speed));
  if (listenAnalyzer != nullptr)
    listenAnalyzer->setSpeed(static_cast<unsigned>(speed));
}

void SampleEqualizerPanel::setAnalyzerTilt(double tilt) {
  // Exact comparison works because all four values are exactly representable as doubles. A NaN
  // matches none of them and is rejected.
  if (!(tilt == 0.0 || tilt == 3.0 || tilt == 4.5 || tilt == 6.0) || tilt == analyzerTilt)
    return;
  analyzerTilt = tilt;
  repaint(plotArea.getSmallestIntegerContainer());
}

void SampleEqualizerPanel::setSourceSpectrumVisible(bool visible) {
  if (visible == sourceSpectrumVisible)
    return;
  sourceSpectrumVisible = visible;
  if (!visible) {
    peakMarkerVisible = false;
    peakHoverDeadline = 0.0;
  }
  repaint();
}

void SampleEqualizerPanel::showAnalyzerChannel() {
  juce::PopupMenu menu;
  menu.addSectionHeader("Spectrum and response");
  // Item ids start at 1 because the menu reports 0 when it is dismissed; the callback subtracts 1
  // and ignores the resulting -1.
  for (int channel = 0; channel < 5; ++channel)
    menu.addItem(channel + 1, channelNames[channel], true, channel == analyzerChannel);
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&channelButton), [self](int result) {
    if (self != nullptr && result - 1 >= 0 && result - 1 < 5)
      self->setAnalyzerChannel(result - 1);
  });
}

// The output meter.

juce::Rectangle<float> SampleEqualizerPanel::meterBounds() const {
  return {static_cast<float>(getWidth() - 13), plotArea.getY(), 6.0f, plotArea.getHeight()};
}

juce::String SampleEqualizerPanel::formatLevel(double db) {
  // resetMeterPeak writes -120 as the maximum, so a freshly reset peak reads "-inf dBFS".
  if (db <= -120.0)
    return "-inf dBFS";
  return (db > 0.0 ? "+" : "") + ui::formatParameterNumber(db, 1) + " dBFS";
}

// Rises show at once while falls are limited: from -10, a peak of -30 gives -11.3 and a peak of -5
// gives -5. The fall is counted per call, so its speed follows the calling rate.
void SampleEqualizerPanel::updateMeter(float peak, float rms, double time) {
  // An infinite peak let through would stay in meterMaximumPeak until the next reset.
  if (!std::isfinite(peak) || !std::isfinite(rms) || !std::isfinite(time))
    return;
  meterRms = rms;
  meterHasData = true;
  // The bar falls 1.3 dB per measurement.
  meterLevel = std::max(meterLevel - 1.3f, peak);
  meterMaximumPeak = std::max(meterMaximumPeak, peak);
  meterClipped = meterClipped || peak > 0.0f;
  // A level reaching the marker moves it and restarts the 1200 ms hold. Once that has passed, the
  // marker sinks 0.5 dB per call, more slowly than the bar, and never below it.
  if (meterLevel >= meterPeakHold) {
    meterPeakHold = meterLevel;
    meterHoldDeadline = time + 1200.0;
  } else if (time > meterHoldDeadline) {
    meterPeakHold = std::max(meterPeakHold - 0.5f, meterLevel);
  }
}

void SampleEqualizerPanel::resetMeterPeak() {
  // The marker drops to the current bar, which keeps its level. With meterHasData cleared and no
  // listenAudio, paintMeter draws only the empty track until the next measurement.
  meterPeakHold = meterLevel;
  meterMaximumPeak = -120.0f;
  meterClipped = false;
  meterHasData = false;
  meterHoldDeadline = now() + 1200.0;
}

void SampleEqualizerPanel::paintMeter(juce::Graphics& g) {
  const auto bounds = meterBounds();
  const float mx = bounds.getX(), Y = bounds.getY(), H = bounds.getHeight();
  if (H <= 0.0f)
    return;
  g.setColour(themed(juce::Colour(0xff101114)));
  g.fillRoundedRectangle(bounds, 2.0f);
  const bool processed = listenAudio != nullptr;
  // Readings left over from stopped listening are not live: the bar is omitted, but the popup can
  // still report the last peak.
  const bool live = processed || (meterHasData && listening);
  if (!processed && !meterHasData)
    return;
  // Maps -60 dB to the bottom and 0 dB to the top, clamping beyond both. With H = 200, -15 dB lies
  // 50 pixels below Y.
  const auto yFor = [&](float db) { return Y + H - H * std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f); };
  if (live) {
    const float y = yFor(meterLevel);
    g.setGradientFill(juce::ColourGradient(themed(juce::Colour(0xffe47863)), 0.0f, Y, themed(juce::Colour(0xff64c7a5)),
                                           0.0f, Y + H, false));
    g.fillRect(juce::Rectangle<float>(mx, y, 6.0f, Y + H - y));
    const float rmsY = yFor(meterRms);
    g.setColour(themed(juce::Colour(0xffb5e1b0)).withAlpha(0.85f));
    g.fillRect(juce::Rectangle<float>(mx + 1.5f, rmsY, 3.0f, std::max(Y + H - rmsY, 0.0f)));
    g.setColour(themed(juce::Colour(meterPeakHold >= 0.0f ? 0xffee8174 : 0xffe5cf76)));
    g.fillRect(juce::Rectangle<float>(mx - 1.0f, yFor(meterPeakHold), 8.0f, 2.0f));
  }
  // Drawn outside the live branch, so the clip mark remains after playback stops, until the peak
  // is reset.
  if (meterClipped) {
    g.setColour(themed(juce::Colour(0xffee8174)));
    g.fillRoundedRectangle(mx - 1.5f, Y, 9.0f, 5.0f, 1.5f);
  }
  if (!meterHovered)
    return;
  // Places the 144 pixel popup 7 pixels left of the bar, but no closer than 4 pixels to the
  // panel's left edge.
  const float bx = std::max(mx - 151.0f, 4.0f), by = Y + 8.0f;
  g.setColour(themed(juce::Colour(0xff25272c)));
  g.fillRoundedRectangle(bx, by, 144.0f, 72.0f, 5.0f);
  g.setColour(themed(juce::Colours::white).withAlpha(0.14f));
  g.drawRoundedRectangle(bx, by, 144.0f, 72.0f, 5.0f, 1.0f);
  const auto row = [&](float top, float height) { return juce::Rectangle<float>(bx + 8.0f, top, 128.0f, height); };
  g.setColour(themed(juce::Colour(meterClipped ? 0xffee8174 : 0xff8f949d)));
  g.setFont(juce::Font(9.0f, juce::Font::bold));
  g.drawText(live ? (meterClipped ? "OUTPUT ABOVE 0 dBFS" : "OUTPUT SAMPLE LEVEL") : "LAST OUTPUT",
             row(by + 5.0f, 14.0f), juce::Justification::centredLeft, true);
  g.setColour(themed(juce::Colour(0xffe6e7ea)));
  g.setFont(juce::Font(11.0f));
  g.drawText("Peak  " + formatLevel(meterMaximumPeak), row(by + 19.0f, 18.0f), juce::Justification::centredLeft, true);
  g.drawText(live           ? "RMS   " + formatLevel(meterRms)
             : meterClipped ? juce::String("Clipped above 0 dBFS")
                            : juce::String("Playback stopped"),
             row(by + 37.0f, 18.0f), juce::Justification::centredLeft, true);
  g.setColour(themed(mutedColour));
  g.setFont(juce::Font(9.0f));
  g.drawText("Click meter to reset peak", row(by + 55.0f, 12.0f), juce::Justification::centredLeft, true);
}

} // namespace sorvane::prototype
