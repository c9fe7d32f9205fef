/*
 * Turns mouse input into band edits, selection changes and cursor feedback. mouseDown tests its
 * targets in a fixed order and starts at most one gesture, mouseDrag picks the helper from the
 * field that gesture set, and mouseUp clears the field and commits. Band drags are worked out from
 * gestureSnapshot and the distance to dragStart, so beginGesture must run before the first change.
 * The selection is a mask with one bit per slot, while focusedBand names the band whose handles
 * can be grabbed. Wheel steps have no button release, so they are committed later through a
 * deadline.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "platform/Rounding.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {
namespace {

constexpr int slotCount = static_cast<int>(domain::SampleEqualizerSettings::bandCount);
constexpr int slopes[] = {6, 12, 18, 24, 36, 48, 72, 96};

bool selectedSlot(std::uint32_t selection, int slot) {
  return (selection & (1u << slot)) != 0;
}

// Such a cut has no resonance to set, so the code that edits Q skips it.
bool firstOrderCut(const domain::SampleEqualizerBand& band) {
  return (band.shape == 3 || band.shape == 4) && band.slope == 6;
}

// Counts whole semitones from A at 440 Hz. For 1000 Hz the distance is about 14.2 semitones, which
// rounds to 14 and gives about 987.8 Hz.
double nearestSemitone(double frequency) {
  const double n = platform::roundHalfAwayFromZero(12.0 * std::log2(frequency / 440.0));
  return 440.0 * std::pow(2.0, n / 12.0);
}

// The limits are applied before the cast, so a negative or huge value can't reach the unsigned
// conversion.
std::uint32_t wholeHertz(double frequency) {
  return static_cast<std::uint32_t>(platform::roundHalfAwayFromZero(std::clamp(frequency, 10.0, 30000.0)));
}

// Gains and ranges are stored in thousandths of a dB: 1.5 dB becomes 1500.
std::int32_t milli(double db) {
  return static_cast<std::int32_t>(platform::roundHalfAwayFromZero(db * 1000.0));
}

double now() {
  return juce::Time::getMillisecondCounterHiRes();
}

// The shape a click adds at a frequency.
std::uint8_t clickShape(double frequency, bool alt) {
  // Alt takes priority over the frequency and gives a notch. Otherwise 20 Hz gives a low cut, 18
  // kHz a high cut and 1 kHz a bell.
  if (alt)
    return 5;
  if (frequency < 35.0)
    return 3;
  if (frequency > 16000.0)
    return 4;
  return 0;
}

} // namespace

// Picks the nearest enabled handle less than 15 pixels away, or -1 if there is none. The
// comparison is strict, so of two handles at the same distance the lower slot wins.
int SampleEqualizerPanel::bandAtPoint(juce::Point<float> point) const {
  const auto p = plot();
  int best = -1;
  float bestDistance = 15.0f;
  for (int i = 0; i < slotCount; ++i) {
    const auto& band = settings.bands[static_cast<std::size_t>(i)];
    if (!band.enabled)
      continue;
    const float d = bandHandlePosition(p, band).getDistanceFrom(point);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

bool SampleEqualizerPanel::rangeArrowHit(juce::Point<float> point) const {
  const auto* band = focusedBandValues();
  if (band == nullptr || bandCardArea.contains(point) || band->bypass || !band->isDynamicCapable())
    return false;
  const auto p = plot();
  const auto tip = dynamicHandlePosition(p, *band);
  // An arrow tip within 13 pixels of its own band handle can't be grabbed, which leaves the press
  // to the other targets. Beyond that, the pointer must be less than 9 pixels from the tip.
  return tip.getDistanceFrom(bandHandlePosition(p, *band)) > 13.0f && point.getDistanceFrom(tip) < 9.0f;
}

// Returns -1 for the left end of the Q bar, 1 for the right end and 0 for neither. Only the bell,
// notch and band pass shapes have these handles.
int SampleEqualizerPanel::qSideHit(juce::Point<float> point) const {
  const auto* band = focusedBandValues();
  if (band == nullptr || plotArea.getWidth() <= 0.0f || plotArea.getHeight() <= 0.0f ||
      !(band->shape == 0 || band->shape == 5 || band->shape == 6) || bandCardArea.contains(point))
    return 0;
  const auto p = plot();
  // The area around the band handle is kept for moving the band. Without this, a narrow bar would
  // put its ends over the handle.
  if (point.getDistanceFrom(bandHandlePosition(p, *band)) < 9.0f)
    return 0;
  const auto bar = qBarGeometry(p, band, soundSampleRate());
  const float left = point.getDistanceFrom(bar.getStart());
  const float right = point.getDistanceFrom(bar.getEnd());
  if (left > 8.0f && right > 8.0f)
    return 0;
  // Both ends can be in reach when the bar is short. The nearer one wins, and a tie goes to the
  // left.
  return left <= right ? -1 : 1;
}

// The band becomes the only selected and focused one, as a click makes it.
void SampleEqualizerPanel::selectAlone(int band) {
  selection = 1u << band;
  focusedBand = band;
  dynamicsView = false;
  if (solo)
    sendListenState();
  syncControls();
  resized();
  repaint();
}

void SampleEqualizerPanel::mouseMove(const juce::MouseEvent& event) {
  const auto point = event.position;
  pointerInPlot = plotArea.contains(point) && !bandCardArea.contains(point);
  // A step of 3 pixels or less leaves the hover deadline alone, so slight jitter doesn't restart
  // the 650 ms wait.
  if (point.getDistanceFrom(lastMouse) > 3.0f) {
    peakHoverDeadline = now() + 650.0;
    if (peakMarkerVisible) {
      peakMarkerVisible = false;
      repaint();
    }
  }
  // This must come after the distance test above, which would otherwise always measure zero.
  lastMouse = point;
  const bool overMeter = meterBounds().expanded(4.0f).contains(point);
  if (overMeter != meterHovered) {
    meterHovered = overMeter;
    if (overMeter)
      setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
  }
  bool arrows = false;
  int side = 0;
  // The tests run in order of priority: the meter hides the arrow, and the arrow hides the Q ends.
  if (!meterHovered) {
    arrows = rangeArrowHit(point);
    if (!arrows)
      side = qSideHit(point);
  }
  // Over the range arrow the focused band counts as hovered, because the arrow belongs to it. Over
  // the meter, a Q end or the band card no band does.
  const int hovered = meterHovered || side != 0 || bandCardArea.contains(point) ? -1
                      : arrows                                                  ? focusedBand
                                                                                : bandAtPoint(point);
  // A repaint is asked for only when one of these three states changes, not on each mouse move.
  if (hovered != hoveredBand || arrows != rangeArrowHover || side != qSideHover) {
    hoveredBand = hovered;
    rangeArrowHover = arrows;
    qSideHover = side;
    repaint();
  }
  if (meterHovered)
    setMouseCursor(juce::MouseCursor::NormalCursor);
  else if (pianoRulerArea.contains(point) && hasFocusedBand())
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
  else if (qSideHover != 0)
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
  else if (rangeArrowHover)
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
  else if (hoveredBand >= 0)
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
  else
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void SampleEqualizerPanel::mouseExit(const juce::MouseEvent&) {
  pointerInPlot = false;
  peakHoverDeadline = 0.0;
  setMouseCursor(juce::MouseCursor::NormalCursor);
  if (meterHovered) {
    meterHovered = false;
    repaint();
  }
  rangeArrowHover = false;
  if (hoveredBand >= 0 || qSideHover != 0 || peakMarkerVisible) {
    hoveredBand = -1;
    qSideHover = 0;
    peakMarkerVisible = false;
    repaint();
  }
}

void SampleEqualizerPanel::mouseDown(const juce::MouseEvent& event) {
  if (!isEnabled())
    return;
  const auto& mods = event.mods;
  const auto point = event.position;
  if (mods.isMiddleButtonDown())
    return;
  const bool inRuler = pianoRulerArea.contains(point);
  // The ruler takes a plain left press only. Other presses leave here, before a gesture is ended
  // or the keyboard focus moves.
  if (inRuler && !(mods.isLeftButtonDown() && !mods.isRightButtonDown()))
    return;
  // A wheel burst may still be waiting for its commit. Ending it here keeps it apart from the edit
  // that this press may start.
  finishGestures();
  grabKeyboardFocus();
  lastMouse = point;
  if (meterBounds().expanded(4.0f).contains(point)) {
    resetMeterPeak();
    repaint();
    return;
  }
  if (bandCardArea.contains(point))
    return;
  if (inRuler && hasFocusedBand()) {
    // tuneSelectionToNote does nothing without a snapshot and an anchor, so both are set before
    // the call. The selection is copied so that the whole drag works on the same bands. The press
    // already tunes, without any movement.
    beginGesture();
    pianoAnchorBand = focusedBand;
    pianoDragMask = selection;
    tuneSelectionToNote(point.x);
    return;
  }
  if (!plotArea.contains(point))
    return;
  const bool right = mods.isRightButtonDown();
  // A right press skips the handles, so it can reach the band menu even where a handle lies under
  // the pointer.
  if (!right) {
    if (rangeArrowHit(point)) {
      beginGesture();
      rangeArrowDragBand = focusedBand;
      dragStart = point;
      return;
    }
    if (const int side = qSideHit(point); side != 0) {
      beginGesture();
      qSideDrag = side;
      dragStart = point;
      return;
    }
  }
  const auto p = plot();
  if (peakMarkerVisible && analyzerVisible && sourceSpectrumVisible && !right) {
    // Only the horizontal distance counts, so the marker can be clicked at any height in the plot.
    if (std::abs(point.x - xForFrequency(p, peakFrequency)) <= 22.0f) {
      peakMarkerVisible = false;
      // A negative result means that no band was added, and then no drag starts. The gesture
      // begins after the band is added, so the snapshot already holds it and the same press can go
      // on to move it.
      if (addBand(peakFrequency, 0.0, 0, false) >= 0) {
        beginGesture();
        draggingBands = true;
        dragStart = point;
      }
      return;
    }
  }
  peakMarkerVisible = false;
  const int hit = bandAtPoint(point);
  if (right) {
    // A right press on a band that is already selected keeps the whole selection, so the menu can
    // act on the group. Any other band becomes the only one selected.
    if (hit >= 0 && !selectedSlot(selection, hit))
      selectAlone(hit);
    showBandMenu(hit);
    return;
  }
  const bool ctrl = mods.isCommandDown();
  if (hit < 0) {
    if (ctrl) {
      areaSelecting = true;
      dragStart = point;
      // The rectangle starts with no size. If the pointer never moves it stays that way, which
      // mouseUp takes as a click on empty space.
      selectionArea = juce::Rectangle<float>(point, point);
      return;
    }
    if (mods.isLeftButtonDown()) {
      const double frequency = frequencyAtX(p, point.x);
      const double gain = std::clamp(gainAtY(p, point.y), -30.0, 30.0);
      if (addBand(frequency, gain, clickShape(frequency, mods.isAltDown()), false) >= 0) {
        beginGesture();
        draggingBands = true;
        dragStart = point;
        sendListenState();
      }
    }
    return;
  }
  // Pressing a selected band keeps the group, so that it can be dragged together. With the command
  // key the band should leave the selection, but that waits for mouseUp because the press may turn
  // out to be a drag.
  if (selectedSlot(selection, hit)) {
    focusedBand = hit;
    if (ctrl)
      pendingDeselectBand = hit;
    syncControls();
  } else {
    selectBand(hit, ctrl);
  }
  // selectBand may have left no focused band, and then there is nothing to drag.
  if (hasFocusedBand()) {
    updateBandControlVisibility();
    repaint();
    beginGesture();
    draggingBands = true;
    dragStart = point;
  }
}

void SampleEqualizerPanel::mouseDrag(const juce::MouseEvent& event) {
  if (!isEnabled())
    return;
  const auto point = event.position;
  lastMouse = point;
  if (pianoAnchorBand >= 0) {
    tuneSelectionToNote(point.x);
    return;
  }
  // Moving more than 3 pixels makes this a drag, so the postponed deselection is cancelled.
  if (point.getDistanceFrom(dragStart) > 3.0f)
    pendingDeselectBand = -1;
  // dragQ refreshes the controls and curves itself, so it returns here and skips the shared
  // refresh below.
  if (qSideDrag != 0) {
    dragQ(point, event.mods);
    return;
  }
  if (rangeArrowDragBand >= 0 && gestureSnapshot) {
    dragRange(point, event.mods);
  } else if (areaSelecting) {
    selectArea(point);
    return;
  } else if (draggingBands && gestureSnapshot && hasFocusedBand()) {
    dragBands(point, event.mods);
  } else {
    return;
  }
  sendListenState();
  syncControls();
  rebuildCurves();
  repaint();
}

// Every step starts from the snapshot, so a drag never accumulates error and
// a band pushed against a limit comes back to where it was.
void SampleEqualizerPanel::dragBands(juce::Point<float> point, const juce::ModifierKeys& mods) {
  const auto& snapshot = *gestureSnapshot;
  const double dx = point.x - dragStart.x, dy = point.y - dragStart.y;
  const double fine = mods.isShiftDown() ? 0.15 : 1.0;
  const double width = std::max(1.0, static_cast<double>(plotArea.getWidth()));
  const double height = std::max(1.0, static_cast<double>(plotArea.getHeight()));
  // The horizontal scale is logarithmic. With a minimum of 20 Hz the plot covers about 10.55
  // octaves, so half its width moves a band by about 5.3 octaves, or about 0.8 with Shift held.
  double octaves = std::log2(30000.0 / minimumFrequency) * dx / width * fine;
  // Screen coordinates grow downwards, hence the minus sign. The plot height covers twice
  // displayRange: with a range of 12, dragging up by a quarter of the height adds 6 dB.
  double offset = -(dy / height) * displayRange * 2.0 * fine;
  // The axis with the larger movement wins, and a tie keeps the gain. This is decided anew at each
  // step, so the axis can change during one drag.
  if (mods.isCommandDown()) {
    if (std::abs(dx) > std::abs(dy))
      offset = 0.0;
    else
      octaves = 0.0;
  }
  for (int i = 0; i < slotCount; ++i) {
    if (!selectedSlot(selection, i))
      continue;
    const auto& from = snapshot.bands[static_cast<std::size_t>(i)];
    auto& band = settings.bands[static_cast<std::size_t>(i)];
    double frequency = from.frequency * std::pow(2.0, octaves);
    // Each band snaps on its own, so the distances within a group may shift slightly.
    if (mods.isAltDown())
      frequency = nearestSemitone(frequency);
    band.frequency = wholeHertz(frequency);
    if (band.hasGainShape()) {
      double gain = from.gain / 1000.0 + offset;
      // Gains close to zero stick to it: 0.15 dB becomes 0, while 0.2 dB stays. Shift turns this
      // off for fine work around zero.
      if (!mods.isShiftDown() && std::abs(gain) < 0.18)
        gain = 0.0;
      band.gain = milli(std::clamp(gain, -30.0, 30.0));
    }
  }
}

void SampleEqualizerPanel::dragRange(juce::Point<float> point, const juce::ModifierKeys& mods) {
  const auto& snapshot = *gestureSnapshot;
  const double fine = mods.isShiftDown() ? 0.15 : 1.0;
  const double height = std::max(1.0, static_cast<double>(plotArea.getHeight()));
  const double offset = -((point.y - dragStart.y) / height) * displayRange * 2.0 * fine;
  for (int i = 0; i < slotCount; ++i) {
    const auto& from = snapshot.bands[static_cast<std::size_t>(i)];
    // Only bands whose dynamics were active at the start of the gesture take part. The others keep
    // their range even though they are selected.
    if (!selectedSlot(selection, i) || !from.enabled || from.bypass || !from.hasGainShape() || !from.dynamic)
      continue;
    // With a start of -6000, dragging up by 4 dB stores -2000. The range is limited to 24 dB
    // either way.
    settings.bands[static_cast<std::size_t>(i)].range = milli(std::clamp(from.range / 1000.0 + offset, -24.0, 24.0));
  }
}

void SampleEqualizerPanel::dragQ(juce::Point<float> point, const juce::ModifierKeys& mods) {
  if (!gestureSnapshot || !hasFocusedBand())
    return;
  const auto& snapshot = *gestureSnapshot;
  const auto& focus = snapshot.bands[static_cast<std::size_t>(focusedBand)];
  const double rate = soundSampleRate();
  // Keeping the centre below half the sample rate keeps the tangent further down finite and
  // positive.
  const double centre = std::clamp(static_cast<double>(focus.frequency), 1.0, 0.495 * rate);
  const auto edges = bandEdgeFrequencies(focus, rate);
  const double fine = mods.isShiftDown() ? 0.15 : 1.0;
  const double width = std::max(1.0, static_cast<double>(plotArea.getWidth()));
  // The movement becomes a logarithmic frequency step. The limit of 20 keeps the exponential from
  // overflowing or reaching zero.
  const double scale =
      std::clamp(std::log(30000.0 / minimumFrequency) * (point.x - dragStart.x) / width * fine, -20.0, 20.0);
  double edge = (qSideDrag > 0 ? edges.second : edges.first) * std::exp(scale);
  // The edge stays strictly on its own side of the centre, so the ratio can't become 1 and the
  // division for Q can't be by zero. The upper edge also stays below half the sample rate.
  edge =
      qSideDrag > 0 ? std::clamp(edge, centre * 1.000001, 0.499999 * rate) : std::clamp(edge, 0.01, centre * 0.999999);
  // The tangents map both frequencies to the warped scale of a digital filter, so the result also
  // holds near the top of the range.
  const double ratio = std::tan(juce::MathConstants<double>::pi * edge / rate) /
                       std::tan(juce::MathConstants<double>::pi * centre / rate);
  // The edges lie symmetrically around the centre as a ratio. A ratio of 1.618 gives a difference
  // of 1 and so a Q of 1, while a ratio of 2 gives about 0.67.
  const double q = std::clamp(1.0 / std::abs(ratio - 1.0 / ratio), 0.1, 30.0);
  // The selection is scaled, not set to one value. If the focused band goes from 1000 to 2000,
  // another selected band goes from 3000 to 6000. The lower bound of 1 avoids dividing by a stored
  // zero.
  const double factor = q * 1000.0 / std::max<double>(focus.q, 1.0);
  for (int i = 0; i < slotCount; ++i) {
    const auto& from = snapshot.bands[static_cast<std::size_t>(i)];
    if (!selectedSlot(selection, i) || firstOrderCut(from))
      continue;
    settings.bands[static_cast<std::size_t>(i)].q =
        static_cast<std::uint16_t>(platform::roundHalfAwayFromZero(std::clamp(from.q * factor, 100.0, 30000.0)));
  }
  sendListenState();
  syncControls();
  rebuildCurves();
  repaint();
}

void SampleEqualizerPanel::selectArea(juce::Point<float> point) {
  selectionArea = juce::Rectangle<float>(dragStart, point).getIntersection(plotArea);
  const auto p = plot();
  // The selection is rebuilt at each step, so a band drops out again when the rectangle shrinks
  // away from it. The last enclosed slot ends up focused.
  selection = 0;
  focusedBand = -1;
  for (int i = 0; i < slotCount; ++i) {
    const auto& band = settings.bands[static_cast<std::size_t>(i)];
    if (band.enabled && selectionArea.contains(bandHandlePosition(p, band))) {
      selection |= 1u << i;
      focusedBand = i;
    }
  }
  syncControls();
  resized();
  repaint();
}

// The anchor lands on the note under the pointer; the other bands keep their
// spacing to it.
void SampleEqualizerPanel::tuneSelectionToNote(float x) {
  if (!gestureSnapshot || pianoAnchorBand < 0 || pianoRulerArea.getWidth() <= 0.0f ||
      pianoRulerArea.getHeight() <= 0.0f)
    return;
  const auto& snapshot = *gestureSnapshot;
  const float clampedX = std::clamp(x, plotArea.getX(), plotArea.getRight());
  const double target = std::clamp(nearestSemitone(frequencyAtX(plot(), clampedX)), 10.0, 30000.0);
  // If the anchor started at 500 Hz and the pointer is nearest to 440 Hz, the ratio is 0.88 and a
  // band from 1000 Hz goes to 880 Hz. Frequencies are compared as ratios, so the musical intervals
  // are kept.
  const double ratio =
      target / std::max<double>(snapshot.bands[static_cast<std::size_t>(pianoAnchorBand)].frequency, 1.0);
  bool changed = false;
  for (int i = 0; i < slotCount; ++i) {
    const auto& from = snapshot.bands[static_cast<std::size_t>(i)];
    if (!selectedSlot(pianoDragMask, i) || !from.enabled)
      continue;
    auto& band = settings.bands[static_cast<std::size_t>(i)];
    const auto frequency = wholeHertz(from.frequency * ratio);
    // Movement within the same note gives the same whole frequencies, and the refresh below is
    // then skipped.
    changed = changed || frequency != band.frequency;
    band.frequency = frequency;
  }
  if (changed) {
    sendListenState();
    syncControls();
    rebuildCurves();
    repaint();
  }
}

void SampleEqualizerPanel::mouseUp(const juce::MouseEvent&) {
  if (pianoAnchorBand >= 0) {
    pianoAnchorBand = -1;
    pianoDragMask = 0;
    commitEdit();
    repaint();
    return;
  }
  if (qSideDrag != 0) {
    qSideDrag = 0;
    commitEdit();
    repaint();
    return;
  }
  if (rangeArrowDragBand >= 0) {
    rangeArrowDragBand = -1;
    commitEdit();
    return;
  }
  // Area selection changes no band settings, so this branch commits nothing.
  if (areaSelecting) {
    areaSelecting = false;
    // An area without width or height counts as a click on empty space and clears the selection.
    if (selectionArea.getWidth() <= 0.0f || selectionArea.getHeight() <= 0.0f) {
      selection = 0;
      focusedBand = -1;
      dynamicsView = false;
      if (solo)
        sendListenState();
      syncControls();
      resized();
    } else {
      updateBandControlVisibility();
    }
    repaint();
  }
  if (draggingBands) {
    draggingBands = false;
    commitEdit();
  }
  // The deselection runs after the commit above. The field is cleared before selectBand is called,
  // so it can't apply to a later release.
  if (pendingDeselectBand >= 0) {
    const int band = pendingDeselectBand;
    pendingDeselectBand = -1;
    selectBand(band, true);
  }
}

void SampleEqualizerPanel::mouseDoubleClick(const juce::MouseEvent& event) {
  const auto& mods = event.mods;
  const auto point = event.position;
  if (!isEnabled() || !mods.isLeftButtonDown() || mods.isRightButtonDown() || mods.isMiddleButtonDown() ||
      bandCardArea.contains(point) || !plotArea.contains(point))
    return;
  // Shared by the two resets below. It ends any open gesture, changes the selected bands and
  // commits once, so a group is reset in a single edit.
  const auto resetSelected = [this](auto&& change) {
    finishGestures();
    for (int i = 0; i < slotCount; ++i)
      if (selectedSlot(selection, i))
        change(settings.bands[static_cast<std::size_t>(i)]);
    syncControls();
    rebuildCurves();
    commitEdit();
    repaint();
  };
  if (rangeArrowHit(point)) {
    resetSelected([](domain::SampleEqualizerBand& band) {
      // The default range is -6 dB, given only to bands with active dynamics.
      if (band.enabled && !band.bypass && band.hasGainShape() && band.dynamic)
        band.range = -6000;
    });
    return;
  }
  if (qSideHit(point) != 0) {
    resetSelected([](domain::SampleEqualizerBand& band) {
      // The stored 1000 stands for a Q of 1.
      if (!firstOrderCut(band))
        band.q = 1000;
    });
    return;
  }
  if (const int hit = bandAtPoint(point); hit >= 0) {
    finishGestures();
    // Typing a frequency should concern one band, so a group is reduced to the one that was hit
    // before the text box opens.
    selectAlone(hit);
    parameterSliders[frequencyKnob].showTextBox();
    return;
  }
  // A first click on empty space has often added a band already, which the hit test above then
  // finds. This part adds one only when no handle is in reach.
  areaSelecting = false;
  const auto p = plot();
  const double frequency = frequencyAtX(p, point.x);
  addBand(frequency, std::clamp(gainAtY(p, point.y), -30.0, 30.0), clickShape(frequency, mods.isAltDown()), true);
}

void SampleEqualizerPanel::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {
  const auto point = event.position;
  if (!isEnabled() || bandCardArea.contains(point) || !plotArea.contains(point))
    return;
  // Scrolling over an unselected band selects it first. Over a selected band or empty space, the
  // current selection is edited.
  if (const int hit = bandAtPoint(point); hit >= 0 && !selectedSlot(selection, hit)) {
    finishGestures();
    selectAlone(hit);
  }
  if (!hasFocusedBand())
    return;
  // Some systems report scrolling with Shift held as horizontal, so the other axis is used when
  // the vertical one is zero.
  const double delta = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
  if (delta == 0.0)
    return;
  // Nothing is committed in this method. Each step moves the deadline to 250 ms ahead, so a commit
  // can wait until the wheel has come to rest.
  beginGesture();
  const double k = event.mods.isShiftDown() ? 0.4 : 2.0;
  for (int i = 0; i < slotCount; ++i) {
    if (!selectedSlot(selection, i))
      continue;
    auto& band = settings.bands[static_cast<std::size_t>(i)];
    if (event.mods.isAltDown() && (band.shape == 3 || band.shape == 4)) {
      const auto* at = std::find(std::begin(slopes), std::end(slopes), static_cast<int>(band.slope));
      // A slope that isn't in the table is treated as 24, so a step up from it gives 36 and a step
      // down 18.
      std::ptrdiff_t index = at == std::end(slopes) ? 3 : at - std::begin(slopes);
      // Each event moves one entry, however large the wheel movement, and stops at either end of
      // the table.
      index = std::clamp<std::ptrdiff_t>(index + (delta > 0.0 ? 1 : -1), 0, std::size(slopes) - 1);
      band.slope = static_cast<std::uint8_t>(slopes[index]);
    } else if (!firstOrderCut(band)) {
      // Q changes by a factor instead of an amount, so the steps feel alike at any width. A
      // movement of 0.25 without Shift multiplies it by about 1.41, taking 1000 to 1414.
      band.q = static_cast<std::uint16_t>(
          platform::roundHalfAwayFromZero(std::clamp(band.q * std::pow(2.0, delta * k), 100.0, 30000.0)));
    }
  }
  // The panel's timer commits a burst of steps as one undo step.
  wheelCommitDeadline = now() + 250.0;
  sendListenState();
  syncControls();
  rebuildCurves();
  repaint();
}

} // namespace sorvane::prototype
