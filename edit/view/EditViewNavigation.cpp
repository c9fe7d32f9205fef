/*
 * Moves the visible window over the source waveform and turns mouse, wheel, key and focus events
 * into window changes, marker drags and auditions. The window is the frame range from viewStart up
 * to viewEnd, and zooming, panning and revealing change it through setSourceView, which keeps it
 * inside the source. A left press near a trim marker arms it, dragging edits the working settings
 * with live changes, and the release applies them. A right press in the source lane pans instead.
 * Losing focus or being disabled stops the audition and drops a marker press that hasn't moved
 * yet.
 */
#include "edit/view/EditView.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvane::prototype {
namespace {

// Halves away from zero, as every view position rounds.
std::uint64_t roundFrames(double value) {
  return static_cast<std::uint64_t>(std::round(std::max(value, 0.0)));
}

} // namespace

// Sets the window after clamping it to at least one frame inside the source. With 1000 frames, a
// request for 1200 to 1300 becomes 999 to 1000, and 500 to 500 becomes 500 to 501.
void EditView::setSourceView(std::uint64_t a, std::uint64_t b) {
  if (!canNavigateWaveform())
    return;
  const auto frames = sourceFrames();
  const auto start = std::min(frames - 1, a);
  const auto end = b > frames ? frames : std::max(b, start + 1);
  // An unchanged window skips the waveform refresh, for instance when panning against an edge.
  if (start == viewStart && end == viewEnd)
    return;
  viewStart = start;
  viewEnd = end;
  refreshWaveforms();
}

// Scales the window so that the frame under the anchor, a fraction of the width, stays in place. A
// view of 1000 to 2000 with factor 0.5 and anchor 0.25 becomes 1125 to 1625, and frame 1250 is a
// quarter of the way in both times.
void EditView::zoomSourceView(double factor, double anchor) {
  if (!canNavigateWaveform() || !std::isfinite(factor) || factor <= 0.0 || !std::isfinite(anchor))
    return;
  const double frames = static_cast<double>(sourceFrames());
  const double span = static_cast<double>(viewEnd - viewStart);
  const double newSpan = std::round(std::clamp(span * factor, 1.0, frames));
  anchor = std::clamp(anchor, 0.0, 1.0);
  const auto start =
      roundFrames(std::clamp(static_cast<double>(viewStart) + (span - newSpan) * anchor, 0.0, frames - newSpan));
  setSourceView(start, start + static_cast<std::uint64_t>(newSpan));
}

void EditView::panSourceView(double fraction) {
  if (!canNavigateWaveform() || !std::isfinite(fraction) || fraction == 0.0)
    return;
  const double frames = static_cast<double>(sourceFrames());
  const auto span = viewEnd - viewStart;
  // Moves by at least one frame, or a small window would get stuck: a span of 2 times 0.25 would
  // round away.
  const double step = std::copysign(std::max(std::abs(static_cast<double>(span) * fraction), 1.0), fraction);
  const auto start =
      roundFrames(std::clamp(static_cast<double>(viewStart) + step, 0.0, frames - static_cast<double>(span)));
  setSourceView(start, start + span);
}

// Leaves the window alone if the frame is already in it, and otherwise centres the window on the
// frame as far as the source ends allow. With 1000 frames and a span of 200, frame 950 gives 800
// to 1000. The frame may equal the source length, because an exclusive trim end can sit there.
bool EditView::revealFrame(std::uint64_t frame) {
  const auto frames = sourceFrames();
  if (!canNavigateWaveform() || viewStart >= viewEnd || frame > frames)
    return false;
  if (frame < viewStart || frame > viewEnd) {
    const auto span = viewEnd - viewStart;
    // Testing against half the span first keeps the unsigned subtraction from wrapping below zero.
    const auto start = frame <= span / 2 ? 0 : std::min(frames - span, frame - span / 2);
    setSourceView(start, start + span);
  }
  return viewStart <= frame && frame <= viewEnd;
}

std::uint64_t EditView::frameAtX(float x) const {
  // Dividing by the width less one maps the first pixel to viewStart and the last to viewEnd, so a
  // marker can be dragged to the exclusive end.
  const double width = std::max(sourceArea.getWidth() - 1, 1);
  const double t = std::clamp((x - static_cast<double>(sourceArea.getX())) / width, 0.0, 1.0);
  return viewStart + roundFrames(t * static_cast<double>(viewEnd - viewStart));
}

void EditView::refreshViewButtons() {
  const bool navigable = canNavigateWaveform();
  const auto frames = sourceFrames();
  const auto span = viewEnd > viewStart ? viewEnd - viewStart : 0;
  // Each button is set once: a button enabled and disabled again in one
  // refresh repaints, and a roll over the pads refreshes on every hit.
  for (std::size_t i = 0; i < viewButtons.size(); ++i) {
    bool enabled = navigable;
    // Index 2 needs a span that can still shrink, index 3 any hidden frames, and indexes 4 and 5
    // hidden frames before or after the window.
    if (navigable && i == 2)
      enabled = span >= 2;
    else if (navigable && i == 3)
      enabled = span < frames;
    else if (navigable && i == 4)
      enabled = viewStart > 0;
    else if (navigable && i == 5)
      enabled = viewEnd < frames;
    viewButtons[i].setEnabled(enabled);
  }
  viewButtons[0].setToggleState(sound != nullptr && viewStart == 0 && viewEnd == frames, juce::dontSendNotification);
  viewButtons[1].setToggleState(sound != nullptr && viewStart == workingSettings.trimStart &&
                                    viewEnd == effectiveTrimEnd(),
                                juce::dontSendNotification);
  refreshTrimUnitControls();
}

void EditView::cancelMarkerPress() {
  panDrag = false;
  // A marker that has already moved keeps its press, so mouseUp can still apply the edit.
  if (markerPress != 0 && !markerMoved) {
    markerPress = 0;
    refreshViewButtons();
    refreshEnablement();
  }
}

void EditView::mouseDown(const juce::MouseEvent& event) {
  panDrag = false;
  const auto position = event.getEventRelativeTo(this).position;
  const auto x = position.x;
  const auto point = position.toInt();
  if (event.mods.isRightButtonDown() && canNavigateWaveform() && sourceArea.contains(point)) {
    // The pan is measured from this snapshot rather than from the previous event, so rounding
    // doesn't add up over a long drag.
    panStartFrame = viewStart;
    panSpan = viewEnd > viewStart ? viewEnd - viewStart : 0;
    panPressX = x;
    panMoved = false;
    panPixels = std::max(sourceArea.getWidth() - 1, 1);
    panDrag = viewStart < viewEnd;
    return;
  }
  if (sound != nullptr && identityEditable && event.mods.isLeftButtonDown() &&
      identityButton.getBounds().contains(point)) {
    if (onIdentityClicked)
      onIdentityClicked();
    return;
  }
  if (!event.mods.isLeftButtonDown() || !hasEditableSound())
    return;
  if (editedArea.contains(point)) {
    const double fraction = std::clamp((x - editedArea.getX()) / std::max(editedArea.getWidth() - 1, 1), 0.0f, 1.0f);
    startEditedAudition(event.mods.isShiftDown() ? 0.0 : fraction);
    return;
  }
  if (!sourceArea.contains(point))
    return;
  if (event.mods.isShiftDown()) {
    stopAudition();
    if (onSourceAudition)
      onSourceAudition(true, 0.0);
    return;
  }
  // A marker outside the window gets an infinite distance and can't be grabbed. Otherwise the
  // nearer one within 9 pixels wins, and the start marker wins a tie.
  constexpr float far = std::numeric_limits<float>::infinity();
  const auto start = workingSettings.trimStart;
  const auto end = effectiveTrimEnd();
  const float toStart = isMarkerVisible(start) ? std::abs(x - xForFrame(start)) : far;
  const float toEnd = isMarkerVisible(end) ? std::abs(x - xForFrame(end)) : far;
  if (std::min(toStart, toEnd) <= 9.0f) {
    markerPress = toStart <= toEnd ? 1 : 2;
    markerPressX = x;
    markerMoved = false;
    refreshViewButtons();
    refreshEnablement();
    return;
  }
  stopAudition();
  if (onSourceAudition)
    onSourceAudition(true, static_cast<double>(frameAtX(x)) / static_cast<double>(sourceFrames()));
}

void EditView::mouseDrag(const juce::MouseEvent& event) {
  const float x = event.getEventRelativeTo(this).position.x;
  if (panDrag) {
    // A source that has become shorter than the panned span ends the pan, as the upper clamp bound
    // below would be negative.
    if (canNavigateWaveform() && sourceFrames() >= panSpan && event.mods.isRightButtonDown()) {
      if (!panMoved && std::abs(x - panPressX) < 3.0f)
        return;
      panMoved = true;
      const double frames = static_cast<double>(sourceFrames());
      // Dragging right reveals earlier frames: with a span of 1000 over 500 pixels, 50 pixels move
      // the start back by 100.
      const double start = static_cast<double>(panStartFrame) -
                           (x - panPressX) * static_cast<double>(panSpan) / static_cast<double>(panPixels);
      const auto first = roundFrames(std::clamp(start, 0.0, frames - static_cast<double>(panSpan)));
      setSourceView(first, first + panSpan);
    } else {
      panDrag = false;
    }
    return;
  }
  if (!hasEditableSound() || markerPress == 0)
    return;
  if (!markerMoved) {
    if (std::abs(x - markerPressX) < 3.0f)
      return;
    // This is set before the focus moves, because the focus handlers call cancelMarkerPress, which
    // would drop an unmoved press. The state is checked again afterwards for the same reason.
    markerMoved = true;
    pendingRefocus.reset();
    refocusPending = false;
    if (isShowing() && getPeer() != nullptr)
      grabKeyboardFocus();
    if (!hasEditableSound() || markerPress == 0)
      return;
  }
  const auto frame = frameAtX(x);
  const auto frames = sourceFrames();
  if (markerPress == 1) {
    workingSettings.trimStart = std::min(effectiveTrimEnd() - 1, frame);
  } else {
    const auto end = std::clamp(frame, workingSettings.trimStart + 1, frames);
    // An end dragged back to the source length returns to unset if the applied settings had none,
    // so the settings can compare equal again.
    if (end == frames && !appliedSettings.trimEnd)
      workingSettings.trimEnd.reset();
    else
      workingSettings.trimEnd = end;
  }
  clampFadesToRenderedLength();
  refreshFields(false, 0);
  refreshWaveforms();
  sendLiveChange();
}

void EditView::mouseUp(const juce::MouseEvent&) {
  if (panDrag) {
    panDrag = false;
    return;
  }
  stopAudition();
  if (markerPress == 0)
    return;
  // The press is cleared before the refreshes, hence the copy. A press that never moved counts as
  // a click and auditions from its position.
  const bool moved = markerMoved;
  markerPress = 0;
  markerMoved = false;
  refreshViewButtons();
  refreshEnablement();
  if (moved)
    applyWorkingSettings();
  else if (hasEditableSound() && onSourceAudition)
    onSourceAudition(true, static_cast<double>(frameAtX(markerPressX)) / static_cast<double>(sourceFrames()));
}

void EditView::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) {
  const auto position = event.getEventRelativeTo(this).position;
  if (!canNavigateWaveform() || !sourceArea.contains(position.toInt()))
    return;
  const double d = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
  if (d == 0.0 || !std::isfinite(d))
    return;
  // The zoom factor is 2 to the power of -4d, so d = 0.25 halves the span. The clamp limits one
  // event to a factor of 256 either way.
  if (event.mods.isCommandDown())
    zoomSourceView(std::pow(2.0, std::clamp(-4.0 * d, -8.0, 8.0)),
                   (position.x - sourceArea.getX()) / std::max(sourceArea.getWidth() - 1, 1));
  else
    panSourceView(-d);
}

bool EditView::keyPressed(const juce::KeyPress& key) {
  const auto mods = key.getModifiers();
  if (key.getKeyCode() == juce::KeyPress::escapeKey && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown())
    return discardNumericInput();
  // The view itself must hold the focus, so a minus typed into a field doesn't zoom. Escape is
  // handled above and also works from a field.
  if (!hasKeyboardFocus(false) || !canNavigateWaveform() || mods.isCommandDown() || mods.isAltDown())
    return false;
  const auto character = key.getTextCharacter();
  const auto code = key.getKeyCode();
  if (character == '+' || character == '=')
    zoomSourceView(0.5, 0.5);
  else if (character == '-')
    zoomSourceView(2.0, 0.5);
  else if (code == juce::KeyPress::endKey)
    setSourceView(workingSettings.trimStart, effectiveTrimEnd());
  else if (code == juce::KeyPress::homeKey)
    setSourceView(0, sourceFrames());
  else if (code == juce::KeyPress::leftKey)
    panSourceView(-0.25);
  else if (code == juce::KeyPress::rightKey)
    panSourceView(0.25);
  else
    return false;
  return true;
}

// A dialog that still blocked the page when editing resumed leaves the
// refocus to the moment the page itself is given the focus back.
void EditView::focusGained(FocusChangeType cause) {
  if (cause != focusChangedDirectly || !refocusPending || editingSuspended || pageInactive || !pendingRefocus ||
      !hasEditableSound() || !hasKeyboardFocus(false) || isCurrentlyBlockedByAnotherModalComponent())
    return;
  if (auto* peer = getPeer(); peer == nullptr || !peer->isFocused())
    return;
  auto& field = parameterFields[*pendingRefocus];
  // Returning here keeps refocusPending set, so a later focus gain can try again.
  if (!field.isShowing() || !field.isEnabled())
    return;
  refocusPending = false;
  field.grabKeyboardFocus();
}

void EditView::focusLost(FocusChangeType) {
  cancelMarkerPress();
  stopAudition();
}

void EditView::focusOfChildComponentChanged(FocusChangeType) {
  // Includes child components, so moving between fields doesn't stop an audition.
  if (!hasKeyboardFocus(true)) {
    cancelMarkerPress();
    stopAudition();
  }
}

void EditView::enablementChanged() {
  if (!isEnabled()) {
    cancelMarkerPress();
    stopAudition();
  }
}

} // namespace sorvane::prototype
