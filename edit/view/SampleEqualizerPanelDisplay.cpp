/*
 * Paints the panel from back to front: background, grid, spectra and curves, then handles, piano
 * ruler, control strips, meter and finally the messages. The order matters, since later parts
 * cover what earlier ones leave outside their area. Positions come from the geometry returned by
 * plot(), which maps frequency and gain to pixels, so grid, curves, handles and readouts line up.
 * The hover, drag and selection members are read here to choose emphasis and readouts, and are not
 * changed.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "app/ui/AppearanceState.h"
#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

// These are design values, not screen colours. They pass through themed() at each use, so a new
// appearance shows at the next paint.
const juce::Colour background(0xff17191d);
const juce::Colour plotTop(0xff22242a);
const juce::Colour rowColour(0xff202226);
const juce::Colour boxColour(0xff25272c);
const juce::Colour textColour(0xffe6e7ea);
const juce::Colour mutedColour(0xff8f949d);
const juce::Colour accent(0xffe4cb62);

juce::Colour themed(juce::Colour design) {
  return ui::currentAppearanceColour(design);
}

juce::Font font(float height, bool bold = false) {
  return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
}

void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, juce::Justification justification) {
  g.drawText(s, area, justification, true);
}

// Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The grid uses this to put its
// one-pixel lines on whole pixels, where they stay sharp.
int rounded(float value) {
  return static_cast<int>(platform::roundHalfAwayFromZero(value));
}

// Adds a plus sign above zero only; zero gets none, and a negative value is left to the formatter.
juce::String signedNumber(double value, int decimals) {
  return (value > 0.0 ? "+" : "") + ui::formatParameterNumber(value, decimals);
}

// Names the shapes that the band readout shows in place of a gain. Other values give an empty
// string.
const char* shapeName(std::uint8_t shape) {
  switch (shape) {
  case 3:
    return "Low cut";
  case 4:
    return "High cut";
  case 5:
    return "Notch";
  case 6:
    return "Band pass";
  default:
    return "";
  }
}

} // namespace

void SampleEqualizerPanel::paint(juce::Graphics& g) {
  // The appearance is compared at paint time. applyAppearance records the new one, so this branch
  // runs once per change and not at each repaint.
  if (lookAndFeel.appearance() != ui::currentAppearance()) {
    lookAndFeel.applyAppearance();
    // The children copy some colours when their look and feel changes; tell
    // them after this paint, not while it runs.
    juce::MessageManager::callAsync([self = juce::Component::SafePointer<SampleEqualizerPanel>(this)] {
      // The panel may be deleted before the message arrives; the SafePointer is null in that case.
      if (self != nullptr)
        self->sendLookAndFeelChange();
    });
  }
  g.fillAll(themed(background));
  const float X = plotArea.getX(), Y = plotArea.getY(), W = plotArea.getWidth(), H = plotArea.getHeight();
  // Besides leaving nothing to draw on, a zero height would be a divisor in the gradient below.
  if (W <= 0.0f || H <= 0.0f)
    return;

  // A vertical gradient from the plot top to its bottom, one solid row at a
  // time: the same picture as a gradient fill at a fraction of its cost.
  const auto around = plotArea.expanded(9.0f).getSmallestIntegerContainer();
  const auto top = themed(plotTop);
  const auto bottom = themed(background);
  for (int y = around.getY(); y < around.getBottom(); ++y) {
    // Samples at the middle of the row. With Y = 100 and H = 200, row 150 gives 50.5 / 200 =
    // 0.2525. Rows in the 9-pixel margin clamp to the top or bottom colour.
    const float t = std::clamp((static_cast<float>(y) + 0.5f - Y) / H, 0.0f, 1.0f);
    g.setColour(top.interpolatedWith(bottom, t));
    g.fillRect(around.getX(), y, around.getWidth(), 1);
  }
  paintGrid(g);
  {
    // The clip cuts off curves that were clamped up to 10 pixels outside the plot. Handles are
    // painted after this scope, so a handle at the edge keeps its full circle.
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(plotArea.getSmallestIntegerContainer());
    paintSpectrum(g);
    paintReferenceSpectrum(g);
    paintCurves(g);
    paintDynamicActivity(g);
    paintQBar(g);
  }
  paintBandHandles(g);
  paintPianoRuler(g);

  g.setColour(themed(boxColour));
  g.fillRect(bandStripArea);
  g.setColour(themed(juce::Colours::white).withAlpha(0.07f));
  g.fillRect(0, bandStripArea.getY(), getWidth(), 1);
  // The focused band's colour marks the top edge of its card; without a focused band, or without
  // room for the card, the hint takes its place.
  if (hasFocusedBand() && bandCardArea.getWidth() > 0.0f && bandCardArea.getHeight() > 0.0f) {
    g.setColour(themed(bandColour(focusedBand)).withAlpha(0.8f));
    g.fillRect(bandCardArea.getX() + 9.0f, bandCardArea.getY(), bandCardArea.getWidth() - 18.0f, 2.0f);
  } else {
    g.setColour(themed(mutedColour));
    g.setFont(font(12.0f));
    text(g, "Select a band to edit its controls", bandStripArea.toFloat(), juce::Justification::centred);
  }

  paintMeter(g);

  g.setColour(themed(rowColour));
  g.fillRect(topRowArea);
  g.fillRect(bottomRowArea);
  g.setColour(themed(juce::Colours::white).withAlpha(0.07f));
  g.fillRect(0, topRowArea.getBottom() - 1, getWidth(), 1);
  g.fillRect(0, bottomRowArea.getY(), getWidth(), 1);

  // With a sound and an enabled panel the plot stays bright, and a hint appears while no band is
  // enabled. Otherwise the plot is dimmed, but the request to select a sound appears only when
  // there is none.
  if (sound != nullptr && isEnabled()) {
    bool anyBand = false;
    for (const auto& band : settings.bands)
      anyBand = anyBand || band.enabled;
    if (!anyBand) {
      g.setColour(themed(mutedColour));
      g.setFont(font(12.0f));
      text(g, "Click anywhere to add a band", {X, Y + 0.65f * H, W, 22.0f}, juce::Justification::centred);
    }
  } else {
    g.setColour(themed(background).withAlpha(0.45f));
    g.fillRect(plotArea);
    if (sound == nullptr) {
      g.setColour(themed(textColour));
      g.setFont(font(15.0f));
      text(g, "Select a sound to shape", plotArea.getSmallestIntegerContainer().toFloat(),
           juce::Justification::centred);
    }
  }
  // Independent of the states above, so the label also shows over a dimmed plot.
  if (settings.bypass) {
    g.setColour(themed(accent).withAlpha(0.85f));
    g.setFont(font(11.0f, true));
    text(g, "BYPASSED", {X + 8.0f, Y, std::max(W - 16.0f, 0.0f), 22.0f}, juce::Justification::topLeft);
  }
  if (updating) {
    const juce::Rectangle<float> badge(X + W - 150.0f, Y + 5.0f, 145.0f, 25.0f);
    g.setColour(themed(boxColour));
    g.fillRoundedRectangle(badge, 5.0f);
    getLookAndFeel().drawSpinningWaitAnimation(g, themed(accent), static_cast<int>(badge.getX() + 5.0f),
                                               static_cast<int>(badge.getY() + 4.0f), 17, 17);
    g.setColour(themed(textColour));
    g.setFont(font(11.0f));
    text(g, "Updating sound...", {badge.getX() + 26.0f, badge.getY(), 119.0f, 25.0f}, juce::Justification::centredLeft);
  }
}

void SampleEqualizerPanel::paintGrid(juce::Graphics& g) {
  const auto p = plot();
  const float X = plotArea.getX(), Y = plotArea.getY(), W = plotArea.getWidth(), H = plotArea.getHeight();
  g.setFont(font(9.5f));
  for (int f : frequencyGridLines) {
    const int x = rounded(xForFrequency(p, f));
    const bool decade = f == 100 || f == 1000 || f == 10000;
    g.setColour(themed(juce::Colours::white).withAlpha(decade ? 0.085f : 0.035f));
    g.fillRect(static_cast<float>(x), Y, 1.0f, H);
  }
  g.setColour(themed(mutedColour).withMultipliedAlpha(0.8f));
  for (const auto& label : frequencyGridLabels(p))
    text(g, label.text, {label.x - 15.0f, Y + H + 3.0f, 30.0f, 14.0f}, juce::Justification::centred);
  for (double d : gainGridLines(displayRange)) {
    // The line and its label use the same rounded row, so the text stays centred on the line.
    const int y = rounded(yForGain(p, d));
    // The tolerance lets a zero line that carries a small floating-point error still be drawn as
    // the brighter one.
    g.setColour(themed(juce::Colours::white).withAlpha(std::abs(d) < 1e-9 ? 0.2f : 0.045f));
    g.fillRect(X, static_cast<float>(y), W, 1.0f);
    g.setColour(themed(mutedColour));
    // Labels show whole decibels: a line at 4.5 reads "+5".
    const auto whole = static_cast<int>(platform::roundHalfAwayFromZero(d));
    text(g, (whole > 0 ? "+" : "") + juce::String(whole), {X + W + 5.0f, y - 7.0f, 28.0f, 14.0f},
         juce::Justification::centredLeft);
  }
  // Shades from the returned position to the right edge; no value means no shading. The width is
  // held at zero if the start lies beyond that edge.
  if (const auto from = nyquistShadeStart(p, soundSampleRate())) {
    g.setColour(juce::Colours::black.withAlpha(0.18f));
    g.fillRect(juce::Rectangle<float>(*from, Y, std::max(0.0f, X + W - *from), H));
  }
}

void SampleEqualizerPanel::paintPianoRuler(juce::Graphics& g) {
  if (pianoRulerArea.getWidth() <= 0.0f || pianoRulerArea.getHeight() <= 0.0f)
    return;
  const auto p = plot();
  const auto& ruler = pianoRulerArea;
  g.setColour(themed(juce::Colour(0xff898b8e)));
  g.fillRect(ruler);
  // Width of one semitone in pixels. From 20 Hz to 30 kHz there are log2(1500), about 10.55
  // octaves or 126.6 semitones, so a plot 1266 pixels wide gives about 10 pixels each.
  const float m = static_cast<float>(plotArea.getWidth() / (12.0 * std::log2(30000.0 / minimumFrequency)));
  g.setFont(font(7.0f));
  // n is a MIDI note number, with 69 at 440 Hz. Note 142 is about 29.8 kHz and the next would pass
  // 30 kHz, so the loop ends there; notes below the minimum frequency are skipped.
  for (int n = 0; n <= 142; ++n) {
    const double f = 440.0 * std::pow(2.0, (n - 69) / 12.0);
    if (f < minimumFrequency || f > 30000.0)
      continue;
    const float x = xForFrequency(p, f);
    const int c = n % 12;
    // These remainders are the black keys C#, D#, F#, G# and A#, drawn narrower than a semitone
    // and over 65% of the height. The other notes get just a thin line half a semitone to their
    // left.
    if (c == 1 || c == 3 || c == 6 || c == 8 || c == 10) {
      g.setColour(themed(juce::Colour(0xff24262a)));
      g.fillRect(x - 0.38f * m, ruler.getY(), 0.76f * m, 0.65f * ruler.getHeight());
    } else {
      g.setColour(themed(juce::Colour(0xff65676b)));
      g.fillRect(static_cast<float>(static_cast<int>(x - 0.5f * m)), ruler.getY(), 1.0f, ruler.getHeight());
    }
    // Below about 3 pixels per semitone the labels would crowd each other. Note 60 gives 60 / 12 -
    // 1 = 4, so it reads "C4".
    if (c == 0 && m > 3.0f) {
      g.setColour(themed(juce::Colour(0xff25272b)));
      text(g, "C" + juce::String(n / 12 - 1), {x - 7.0f, ruler.getBottom() - 9.0f, 14.0f, 8.0f},
           juce::Justification::centred);
    }
  }
  // Drawn after the keys so that none of them covers the marker.
  if (const auto* band = focusedBandValues()) {
    g.setColour(themed(bandColour(focusedBand)));
    g.fillRect(xForFrequency(p, band->frequency) - 2.0f, ruler.getY(), 4.0f, ruler.getHeight());
  }
}

void SampleEqualizerPanel::paintBandHandles(juce::Graphics& g) {
  const auto p = plot();
  const float X = plotArea.getX(), Y = plotArea.getY(), W = plotArea.getWidth(), H = plotArea.getHeight();
  // The peak marker belongs to the source spectrum, so it is left out when that spectrum or the
  // analyser is hidden.
  if (analyzerVisible && sourceSpectrumVisible && peakMarkerVisible) {
    const float x = xForFrequency(p, peakFrequency);
    const float y = yForSpectrumLevel(p, peakFrequency, peakLevel, 0.0);
    g.setColour(themed(juce::Colours::white).withAlpha(0.25f));
    g.fillRect(static_cast<float>(static_cast<int>(x)), Y, 1.0f, H);
    g.setColour(themed(juce::Colours::white));
    g.fillEllipse(x - 3.0f, y - 3.0f, 6.0f, 6.0f);
    // std::clamp needs a lower bound no greater than the upper one. In a plot 100 pixels wide with
    // X = 0 the upper bound would be -34; std::max raises it to 0 and the box starts at the left
    // edge.
    const float bx = std::clamp(x - 67.0f, X, std::max(X, X + W - 134.0f));
    // The box follows the pointer's height, not the peak's, and stays inside the plot.
    const float by = std::clamp(lastMouse.y - 49.0f, Y, std::max(Y, Y + H - 38.0f));
    g.setColour(themed(boxColour).withAlpha(0.95f));
    g.fillRoundedRectangle(bx, by, 134.0f, 38.0f, 5.0f);
    g.setColour(themed(textColour));
    g.setFont(font(11.0f));
    text(g, formatFrequency(peakFrequency) + "  " + noteNameForFrequency(peakFrequency), {bx, by, 134.0f, 20.0f},
         juce::Justification::centred);
    g.setColour(themed(mutedColour));
    g.setFont(font(9.5f));
    text(g, "Drag to shape this peak", {bx, by + 20.0f, 134.0f, 18.0f}, juce::Justification::centred);
  }

  for (int i = 0; i < static_cast<int>(Settings::bandCount); ++i) {
    const auto& band = settings.bands[static_cast<std::size_t>(i)];
    if (!band.enabled)
      continue;
    const auto colour = themed(bandColour(i));
    const auto pos = bandHandlePosition(p, band);
    const bool highlighted = isHighlighted(i);
    const bool selected = (selection & (1u << i)) != 0;
    if (highlighted) {
      g.setColour(colour.withAlpha(0.11f));
      g.fillEllipse(pos.x - 15.0f, pos.y - 15.0f, 30.0f, 30.0f);
    }
    const float r = selected ? 6.5f : 5.0f;
    g.setColour(themed(background));
    // A disc in the background colour, 1.5 pixels wider on each side than the dot, separates the
    // handle from the curves behind it. A radius of 5 gives a disc 13 pixels across.
    g.fillEllipse(pos.x - r - 1.5f, pos.y - r - 1.5f, 2.0f * r + 3.0f, 2.0f * r + 3.0f);
    // A bypassed band keeps its handle as a hollow ring, so it can still be found.
    if (band.bypass) {
      g.setColour(colour.withAlpha(0.35f));
      g.drawEllipse(pos.x - r, pos.y - r, 2.0f * r, 2.0f * r, 1.5f);
    } else {
      g.setColour(colour);
      g.fillEllipse(pos.x - r, pos.y - r, 2.0f * r, 2.0f * r);
    }
    if (highlighted) {
      g.setColour(themed(background));
      g.setFont(font(8.0f, true));
      text(g, juce::String(i + 1), {pos.x - 7.0f, pos.y - 7.0f, 14.0f, 14.0f}, juce::Justification::centred);
    }
    if (!band.bypass && band.isDynamicCapable()) {
      const auto tip = dynamicHandlePosition(p, band);
      g.setColour(colour.withAlpha(0.5f));
      g.drawLine({pos, tip}, 1.2f);
      // The arrows reach 7 pixels from the tip and a selected dot has a radius of 6.5, so at
      // shorter distances they could run into the dot.
      if (selected && pos.getDistanceFrom(tip) > 13.0f) {
        juce::Path arrows;
        arrows.addTriangle(tip.x - 4.0f, tip.y - 2.0f, tip.x + 4.0f, tip.y - 2.0f, tip.x, tip.y - 7.0f);
        arrows.addTriangle(tip.x - 4.0f, tip.y + 2.0f, tip.x + 4.0f, tip.y + 2.0f, tip.x, tip.y + 7.0f);
        g.setColour(colour.withAlpha(rangeArrowHover || rangeArrowDragBand == i ? 1.0f : 0.75f));
        g.fillPath(arrows);
      }
    }
  }

  const bool show = hoveredBand >= 0 || rangeArrowDragBand >= 0 || (draggingBands && hasFocusedBand());
  if (show) {
    // An arrow drag comes first, then a band drag, then hover. A handle that passes under the
    // pointer during a drag thus does not take over the readout.
    const int b = rangeArrowDragBand >= 0               ? rangeArrowDragBand
                  : (draggingBands && hasFocusedBand()) ? focusedBand
                                                        : hoveredBand;
    // Guards the array index, since -1 stands for no band in these members.
    if (b >= 0 && b < static_cast<int>(Settings::bandCount)) {
      const auto& band = settings.bands[static_cast<std::size_t>(b)];
      const bool rangeReadout = rangeArrowHover || rangeArrowDragBand >= 0;
      const auto anchor = rangeReadout ? dynamicHandlePosition(p, band) : bandHandlePosition(p, band);
      const float bx = std::clamp(anchor.x - 68.0f, X, std::max(X, X + W - 136.0f));
      // The box sits above its anchor and moves below it when it would cross the top of the plot.
      // With Y = 40 and an anchor at 90, 28 is too high, so the box starts at 108.
      const float by = anchor.y - 62.0f < Y ? anchor.y + 18.0f : anchor.y - 62.0f;
      const auto colour = themed(bandColour(b));
      g.setColour(themed(boxColour).withAlpha(0.96f));
      g.fillRoundedRectangle(bx, by, 136.0f, 45.0f, 5.0f);
      g.setColour(colour.withAlpha(0.6f));
      g.drawRoundedRectangle(bx, by, 136.0f, 45.0f, 5.0f, 0.7f);
      g.setColour(themed(textColour));
      g.setFont(font(11.0f));
      text(g, formatFrequency(band.frequency) + "  " + noteNameForFrequency(band.frequency), {bx, by, 136.0f, 23.0f},
           juce::Justification::centred);
      // Range, gain and Q are stored in thousandths: a range of 4500 reads as +4.5 dB. Shapes
      // without a gain show their name instead.
      juce::String line;
      if (rangeReadout)
        line = "Range " + signedNumber(band.range / 1000.0, 1) + " dB";
      else
        line =
            (band.hasGainShape() ? signedNumber(band.gain / 1000.0, 1) + " dB" : juce::String(shapeName(band.shape))) +
            "   Q " + ui::formatParameterNumber(band.q / 1000.0, 2);
      g.setColour(themed(mutedColour));
      g.setFont(font(10.0f));
      text(g, line, {bx, by + 23.0f, 136.0f, 22.0f}, juce::Justification::centred);
    }
  }
  // Comes last so the selection rectangle lies over the handles it encloses.
  if (areaSelecting) {
    g.setColour(themed(accent).withAlpha(0.07f));
    g.fillRect(selectionArea);
    g.setColour(themed(accent).withAlpha(0.65f));
    g.drawRect(selectionArea, 1.0f);
  }
}

void SampleEqualizerPanel::paintQBar(juce::Graphics& g) {
  const auto* band = focusedBandValues();
  const auto bar = qBarGeometry(plot(), band, soundSampleRate());
  // Both ends at x = 0 are treated as no bar to draw.
  if (band == nullptr || (bar.getStartX() == 0.0f && bar.getEndX() == 0.0f))
    return;
  const auto colour = themed(bandColour(focusedBand));
  const bool off = settings.bypass || band->bypass;
  g.setColour(colour.withAlpha(off ? 0.12f : 0.3f));
  g.drawLine(bar, 0.8f);
  const float y = bar.getStartY();
  const float ends[] = {bar.getStartX(), bar.getEndX()};
  // The sign matches the coding of qSideHover and qSideDrag: -1 is the left end, 1 the right end
  // and 0 neither.
  for (int side = 0; side < 2; ++side) {
    const int sign = side == 0 ? -1 : 1;
    const float x = ends[side];
    g.setColour(themed(background));
    g.fillRoundedRectangle(x - 3.0f, y - 6.0f, 6.0f, 12.0f, 2.0f);
    g.setColour(colour.withAlpha(qSideHover == sign || qSideDrag == sign ? 1.0f : 0.7f));
    g.drawRoundedRectangle(x - 2.0f, y - 5.0f, 4.0f, 10.0f, 1.5f, 1.2f);
  }
  if (qSideHover != 0 || qSideDrag != 0) {
    // A drag takes precedence over hover: dragging the left end while the pointer is over the
    // right one gives false, and the readout stays on the left.
    const bool right = qSideDrag == 1 || (qSideDrag == 0 && qSideHover != -1);
    const float x = right ? bar.getEndX() : bar.getStartX();
    const float X = plotArea.getX(), Y = plotArea.getY(), W = plotArea.getWidth();
    // This method runs inside the plot's clip, so a box reaching past the edge would be cut off;
    // hence the horizontal limits and the flip below the bar near the top.
    const float bx = std::clamp(x - 47.0f, X, std::max(X, X + W - 94.0f));
    const float by = y - 32.0f < Y ? y + 12.0f : y - 32.0f;
    g.setColour(themed(boxColour));
    g.fillRoundedRectangle(bx, by, 94.0f, 22.0f, 4.0f);
    g.setColour(colour);
    g.setFont(font(10.5f));
    text(g, "Q  " + ui::formatParameterNumber(band->q / 1000.0, 2), {bx, by, 94.0f, 22.0f},
         juce::Justification::centred);
  }
}

} // namespace sorvane::prototype
