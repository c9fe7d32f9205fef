/*
 * Turns mouse input over the waveform into seeking, range selection, cue edits, panning and
 * zooming. A press picks one gesture and records it in panDrag, in markerDragPad with
 * draggingCueEnd, or in seekDragging; drag events apply that gesture and the release ends it. Cue
 * edits change the cues vector live during the drag, and the release decides whether they are
 * committed. While loadingSession is set, presses, drags and double clicks only seek its preview,
 * and the wheel does nothing.
 */
#include "sampler/view/SamplerView.h"

#include <algorithm>
#include <cmath>

namespace sorvane::prototype {

namespace {

// Returns a pointer into the vector itself, so it must not be kept across anything that adds or
// removes cues. A pad without a cue gives nullptr.
SamplerCue* cueOf(std::vector<SamplerCue>& cues, int pad) {
  const auto found = std::find_if(cues.begin(), cues.end(), [pad](const SamplerCue& c) { return c.pad == pad; });
  return found != cues.end() ? &*found : nullptr;
}

} // namespace

void SamplerView::mouseMove(const juce::MouseEvent& e) {
  const bool hover =
      waveformArea.contains(e.getPosition()) && !source && !sourceBusy && !operationRunning && isVisible();
  // The last hover state is kept so that the waveform is repainted only when it flips, not on each
  // mouse move.
  if (hover != dropZoneHover) {
    dropZoneHover = hover;
    repaint(waveformArea);
  }
  setMouseCursor(hover ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void SamplerView::mouseEnter(const juce::MouseEvent& e) {
  mouseMove(e);
}

void SamplerView::mouseExit(const juce::MouseEvent&) {
  if (dropZoneHover) {
    dropZoneHover = false;
    repaint(waveformArea);
  }
  setMouseCursor(juce::MouseCursor::NormalCursor);
}

// The loading preview follows a press or drag at `x`: it restarts there when
// it plays, or starts there next time.
static void seekLoadingTo(SamplerView& view, float x) {
  auto& loading = *view.loadingSession;
  const auto& preview = loading.preview;
  const auto area = view.waveformArea;
  // Maps x to 0..1 inside a one pixel border. With the area at x 10 and 202 wide, x 111 gives (111
  // - 11) / 200 = 0.5. The max keeps a very narrow area from dividing by zero.
  const double t =
      std::clamp((static_cast<double>(x) - (area.getX() + 1)) / std::max(area.getWidth() - 2, 1), 0.0, 1.0);
  const auto frames = preview->frameCount();
  // A position of 1.0 would land one past the last frame, hence the min. With zero frames the
  // unsigned subtraction wraps to a huge value and the min still gives 0.
  const auto frame = std::min(static_cast<std::uint64_t>(t * static_cast<double>(frames)), frames - 1);
  // Read once before the stop, so the same answer decides both the stop and the restart.
  const bool playing = view.audio.isAuditionSource(nullptr, preview);
  if (playing)
    view.audio.stopStreamedPreview(preview);
  loading.resumeFrame = frame;
  if (playing)
    view.startLoadingPreview({});
  view.repaint(area);
}

void SamplerView::mouseDown(const juce::MouseEvent& e) {
  const auto mods = e.mods;
  const bool inside = waveformArea.contains(e.getPosition());
  const float x = e.position.x;
  if (loadingSession) {
    if (mods.isLeftButtonDown() && !mods.isRightButtonDown() && inside && loadingPreviewPlayable()) {
      if (isShowing())
        grabKeyboardFocus();
      seekLoadingTo(*this, x);
    }
    return;
  }

  // Cleared before the early return below, so a rejected press cannot leave an old pan or marker
  // for mouseDrag and mouseUp to act on.
  contextMarkerPad = -1;
  panDrag = {};
  if (outputSuspended || ((sourceBusy || operationRunning) && !processingPreview) ||
      (!mods.isLeftButtonDown() && !mods.isRightButtonDown()) || !inside)
    return;
  followPaused = true;

  if (mods.isRightButtonDown() && source) {
    // The view and pointer position at the press are stored, and the pan is active only if the
    // view is not empty. During a processing preview the marker search is skipped, so a right
    // click there can pan but never clear a pad.
    panDrag = {viewStart, viewEnd - viewStart, x, std::max(waveformArea.getWidth() - 1, 1), viewStart < viewEnd, false};
    if (processingPreview)
      return;
  }
  if (mods.isLeftButtonDown() && processingPreview) {
    if (const auto frame = xToFrame(x))
      seekSource(*frame);
    return;
  }
  if (!source) {
    if (mods.isLeftButtonDown())
      fire(chooseSourceFile);
    return;
  }

  // Half open: a start exactly at viewEnd is not hit, whereas the end handle below accepts an end
  // equal to viewEnd.
  const auto inRange = [this](std::uint64_t frame) { return frame >= viewStart && frame < viewEnd; };
  auto* selected = selectedPad >= 0 ? cueOf(cues, selectedPad) : nullptr;
  if (mods.isLeftButtonDown()) {
    if (isShowing())
      grabKeyboardFocus();
    rangeSelection = {};
    draggingCueEnd = false;
    seekDragging = false;
    snapActive = false;

    if (selected != nullptr) {
      const auto end = effectiveCueEnd(*selected);
      if (end >= viewStart && end <= viewEnd) {
        const float endX = frameToX(end);
        const float bottom = static_cast<float>(waveformArea.getBottom()) - 26.0f;
        // The handle sits left of the end line and narrows near the left edge instead of sticking
        // out of the waveform. An end 10 pixels from that edge gets a handle 10 wide, one at 100
        // gets the full 17.
        const float width = std::min(17.0f, endX - static_cast<float>(waveformArea.getX()));
        const juce::Rectangle<float> handle(endX - width, bottom - 17.0f, width, 17.0f);
        // A cue start within 8 pixels takes precedence over the end line, so it stays reachable
        // when both nearly coincide. The handle box ignores this test.
        bool nearStart = false;
        for (const auto& cue : cues)
          if (inRange(cue.startFrame) && std::abs(frameToX(cue.startFrame) - x) <= 8.0f)
            nearStart = true;
        const bool onLine =
            !nearStart && e.position.y > static_cast<float>(waveformArea.getY()) + 25.0f && std::abs(endX - x) <= 7.0f;
        if (handle.contains(e.position) || onLine) {
          stopCueDetection(false);
          markerDragPad = selectedPad;
          draggingCueEnd = true;
          // Stores the raw endFrame, not the effective end, so returning to the press position
          // restores even a zero.
          markerDragOrigin = selected->endFrame;
          markerDragStartX = x;
          // Keeps the line from jumping to the pointer: a press at 103 on a line at 100 stores 3,
          // and a drag to 150 then targets 147.
          markerGrabOffset = x - endX;
          updateControls();
          return;
        }
      }
    }
  }

  int hit = -1;
  const auto flags = cueFlags();
  const auto flagHit = [&](const SamplerCue& cue) {
    const auto box = cueFlagBox(flags, cue.pad, false);
    return inRange(cue.startFrame) && box && box->contains(e.position);
  };
  // The selected cue's flag is tried first; among the others, the one latest in the vector wins
  // where flags overlap.
  if (selected != nullptr && flagHit(*selected))
    hit = selected->pad;
  for (auto it = cues.rbegin(); hit < 0 && it != cues.rend(); ++it)
    if (flagHit(*it))
      hit = it->pad;
  if (hit < 0) {
    float best = 8.0f;
    for (const auto& cue : cues) {
      if (!inRange(cue.startFrame))
        continue;
      const float distance = std::abs(frameToX(cue.startFrame) - x);
      // Picks the nearest start line up to 8 pixels away. On a tie the first cue found stays
      // unless the later one is selected: with two cues both 5 pixels away, the selected pad gets
      // the drag.
      if (distance < best || (distance <= best && (hit < 0 || cue.pad == selectedPad))) {
        best = distance;
        hit = cue.pad;
      }
    }
  }

  // Nothing is cleared yet; mouseUp clears this pad only if the pointer stayed put.
  if (mods.isRightButtonDown()) {
    contextMarkerPad = hit;
    return;
  }
  if (hit < 0) {
    if (const auto frame = xToFrame(x)) {
      seekAnchorFrame = *frame;
      seekDragging = true;
      seekSource(seekAnchorFrame);
    }
  } else {
    stopCueDetection(false);
    markerDragPad = hit;
    selectedPad = hit;
    const auto start = cueOf(cues, hit)->startFrame;
    markerDragOrigin = start;
    markerDragStartX = x;
    markerGrabOffset = x - frameToX(start);
    seekSource(start);
    fire(cuePadFocused, hit);
  }
  updateControls();
}

void SamplerView::mouseDrag(const juce::MouseEvent& e) {
  const auto mods = e.mods;
  const float x = e.position.x;
  if (loadingSession) {
    if (mods.isLeftButtonDown() && !mods.isRightButtonDown() && waveformArea.contains(e.getPosition()) &&
        loadingPreviewPlayable())
      seekLoadingTo(*this, x);
    return;
  }
  const auto frames = sourceFrameCount();
  if (panDrag.active) {
    // The length check also protects the unsigned subtraction below from wrapping when the source
    // has become shorter than the view.
    if (mods.isRightButtonDown() && frames >= panDrag.length) {
      if (!panDrag.moved && std::abs(x - panDrag.startX) < 3.0f)
        return;
      panDrag.moved = true;
      // Measured from the press rather than the last event, so rounding does not add up. With 1000
      // frames over 500 pixels, dragging 50 pixels right moves a view starting at 4000 to 3900.
      const double shifted = static_cast<double>(panDrag.startFrame) - static_cast<double>(x - panDrag.startX) *
                                                                           static_cast<double>(panDrag.length) /
                                                                           static_cast<double>(panDrag.pixelWidth);
      const auto start = static_cast<std::uint64_t>(
          std::clamp(std::round(shifted), 0.0, static_cast<double>(frames - panDrag.length)));
      setViewRange(start, start + panDrag.length, false);
      return;
    }
    if (!mods.isRightButtonDown())
      panDrag.active = false;
  }
  if (!source || !e.mouseWasDraggedSinceMouseDown())
    return;

  if (seekDragging) {
    // At or past the right edge the exclusive viewEnd is used, so the selection can reach the end
    // of the view.
    const auto other =
        x >= static_cast<float>(waveformArea.getRight()) ? std::optional<std::uint64_t>(viewEnd) : xToFrame(x);
    if (other) {
      const auto a = std::min(seekAnchorFrame, *other), b = std::max(seekAnchorFrame, *other);
      rangeSelection = {a, b, a < b};
    }
  }

  if (markerDragPad >= 0) {
    if (auto* cue = cueOf(cues, markerDragPad)) {
      const auto before = *cue;
      const float target = x - markerGrabOffset;
      // Back at the exact press position the original frame is restored without a pixel
      // conversion, so mouseUp sees no change and commits nothing.
      const bool still = x == markerDragStartX;
      if (!draggingCueEnd) {
        if (still)
          cue->startFrame = markerDragOrigin;
        else if (const auto frame = xToFrame(target))
          cue->startFrame = *frame;
      } else if (still) {
        cue->endFrame = markerDragOrigin;
      } else {
        std::optional<std::uint64_t> end = target >= static_cast<float>(waveformArea.getRight())
                                               ? std::optional<std::uint64_t>(viewEnd)
                                               : xToFrame(target);
        if (end) {
          // Keeps the cue at least one frame long and inside the source: with a start of 100, a
          // drag to frame 50 gives 101.
          auto value = std::clamp<std::uint64_t>(*end, cue->startFrame + 1, frames);
          if (!mods.isShiftDown()) {
            // Snapping catches within 7 pixels but lets go only beyond 12, so it does not flicker
            // at the border. A start at 200 catches at 207 and still holds at 212. Shift bypasses
            // it.
            if (snapActive && std::abs(frameToX(snapFrame) - target) > 12.0f)
              snapActive = false;
            if (snapActive) {
              value = snapFrame;
            } else {
              float best = 7.0f;
              bool found = false;
              for (const auto& other : cues) {
                // Only visible starts after this cue's own start qualify, so a snap cannot produce
                // an empty or reversed cue.
                if (other.pad == cue->pad || other.startFrame <= cue->startFrame || other.startFrame < viewStart ||
                    other.startFrame >= viewEnd)
                  continue;
                const float distance = std::abs(frameToX(other.startFrame) - target);
                if (distance <= best) {
                  best = distance;
                  snapFrame = other.startFrame;
                  found = true;
                }
              }
              if (found) {
                snapActive = true;
                value = snapFrame;
              }
            }
          }
          cue->endFrame = value;
        }
      }
      if (!(*cue == before) && source)
        fire(previewCueEdit, *source, cues);
    }
  }
  updateControls();
}

void SamplerView::mouseUp(const juce::MouseEvent& e) {
  // The right press ends here, whether it panned or not.
  const int pressedMarker = std::exchange(contextMarkerPad, -1);
  if (panDrag.active) {
    // The full drag distance is tested too, so a mostly vertical movement also counts as moved and
    // does not clear the pad.
    const bool moved =
        panDrag.moved || std::abs(e.position.x - panDrag.startX) > 2.0f || e.getDistanceFromDragStart() > 2;
    panDrag = {};
    if (!moved && pressedMarker >= 0) {
      if (markerDragPad >= 0)
        endMarkerDrag();
      fire(clearPad, pressedMarker);
    }
    return;
  }
  seekDragging = false;
  if (markerDragPad < 0)
    return;
  const int pad = markerDragPad;
  auto* cue = cueOf(cues, pad);
  const bool end = draggingCueEnd;
  // The drag state is reset before any callback or commit runs, so those already see the drag as
  // finished.
  markerDragPad = -1;
  draggingCueEnd = false;
  snapActive = false;
  if (cue == nullptr) {
    fire(cuesChanged);
    updateControls();
    return;
  }
  // A start may be dragged past its end, which then falls back to 0: start 5000 with end 4000
  // drops the end.
  if (cue->endFrame != 0 && cue->startFrame >= cue->endFrame)
    cue->endFrame = 0;
  const auto value = end ? cue->endFrame : cue->startFrame;
  if (value != markerDragOrigin && source) {
    commitCues();
  } else {
    fire(cuesChanged);
    updateControls();
  }
}

void SamplerView::mouseDoubleClick(const juce::MouseEvent& e) {
  if (!e.mods.isLeftButtonDown() || !waveformArea.contains(e.getPosition()))
    return;
  if (loadingSession) {
    if (loadingPreviewPlayable()) {
      seekLoadingTo(*this, e.position.x);
      // seekLoadingTo has already restarted a preview that was playing, so only a stopped one is
      // started here.
      if (!isLoadingPlaybackAuditioning() && !audio.isAuditionSource(nullptr, loadingSession->preview))
        startLoadingPreview({});
    }
    return;
  }
  if (!source || outputSuspended || ((sourceBusy || operationRunning) && !processingPreview))
    return;
  if (markerDragPad >= 0)
    endMarkerDrag();
  if (const auto frame = xToFrame(e.position.x)) {
    seekSource(*frame);
    startSourceRange(*frame, sourceFrameCount(), {});
    updateControls();
  }
}

void SamplerView::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
  const auto frames = sourceFrameCount();
  if (!waveformArea.contains(e.getPosition()) || !source || loadingSession || frames == 0)
    return;
  if (e.mods.isCtrlDown() || e.mods.isCommandDown()) {
    zoomBy(wheel.deltaY > 0.0f ? 0.5 : 2.0);
    return;
  }
  // Horizontal movement wins over vertical. A positive delta scrolls towards the beginning: 0.1 on
  // a view of 48000 frames moves it 4800 frames earlier.
  const double delta = wheel.deltaX != 0.0f ? wheel.deltaX : wheel.deltaY;
  const auto length = viewEnd - viewStart;
  const double shifted = static_cast<double>(viewStart) - std::trunc(delta * static_cast<double>(length));
  const auto start = static_cast<std::uint64_t>(std::clamp(shifted, 0.0, static_cast<double>(frames - length)));
  followPaused = true;
  setViewRange(start, start + length, false);
}

} // namespace sorvane::prototype
