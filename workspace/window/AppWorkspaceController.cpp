#include "workspace/window/AppWorkspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorvane::prototype {
namespace {

using domain::ControllerAction;

int actionIndex(ControllerAction action) {
  return static_cast<int>(action);
}

bool isMarkerAction(ControllerAction action) {
  const int index = actionIndex(action);
  return index >= 14 && index <= 17;
}

bool movesStart(ControllerAction action) {
  return action == ControllerAction::moveStart || action == ControllerAction::moveStartFast;
}

bool isFast(ControllerAction action) {
  return action == ControllerAction::moveStartFast || action == ControllerAction::moveEndFast;
}

std::uint64_t roundedFrame(double value, std::uint64_t frames) {
  const double clamped = std::clamp(value, 0.0, static_cast<double>(frames));
  return static_cast<std::uint64_t>(std::round(clamped));
}

} // namespace

void AppWorkspace::performControllerAction(ControllerAction action) {
  if (action == ControllerAction::stopAllSounds) {
    stopAllClicked();
    return;
  }
  if (!isEnabled() || isCurrentlyBlockedByAnotherModalComponent() || kitSession.isPreparationInFlight() ||
      kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen)
    return;
  const int index = actionIndex(action);
  if (action == ControllerAction::showPlay || action == ControllerAction::showEdit ||
      action == ControllerAction::showBrowse) {
    showView(static_cast<int>(WorkspaceView::Play) + index - actionIndex(ControllerAction::showPlay));
    return;
  }
  if (index > 9 || hasPendingNumericEntry())
    return;
  const int bank = visibleBank();
  if (action == ControllerAction::previousBank)
    selectBank((bank + 7) % 8);
  else if (action == ControllerAction::nextBank)
    selectBank((bank + 1) % 8);
  else
    selectBank(index - actionIndex(ControllerAction::bank1));
}

std::pair<std::uint64_t, std::uint64_t> AppWorkspace::editVisibleRange() const {
  return {0, kitSession.state()->padFrames(kitSession.selectedPad())};
}

std::optional<ControllerBoundaryTarget> AppWorkspace::controllerBoundaryTarget(ControllerAction action) {
  if (!isFast(action) || !isEnabled() || isCurrentlyBlockedByAnotherModalComponent() ||
      kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen || hasPendingNumericEntry())
    return std::nullopt;
  if (!pages.active().editsPadMarkers() ||
      (kitSession.isPreparationInFlight() && !kitSession.isPreparationNonBlocking()))
    return std::nullopt;
  const int pad = kitSession.selectedPad();
  const auto& state = *kitSession.state();
  const auto frames = state.padFrames(pad);
  if (!state.padHoldsSound(pad) || frames == 0)
    return std::nullopt;
  const auto& staged = kitSession.stagedEdit(pad);
  const auto settings = staged ? *staged : state.kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
  const auto marker = movesStart(action) ? settings.trimStart : settings.trimEnd.value_or(frames);
  const auto range = editVisibleRange();
  if (marker < range.first || marker > range.second)
    return std::nullopt;
  ControllerBoundaryTarget target;
  const auto id = state.samples[static_cast<std::size_t>(pad)]->source.id().bytes();
  std::memcpy(target.identity.data(), id.data(), std::min(sizeof(target.identity), id.size()));
  target.padIndex = pad;
  target.marker = static_cast<std::uint8_t>(movesStart(action) ? 0 : 1);
  target.rangeStart = range.first;
  target.rangeEnd = range.second;
  target.markerFrame = marker;
  return target;
}

void AppWorkspace::applyControllerBoundaryValue(ControllerAction action, double delta) {
  if (!isEnabled() || !isMarkerAction(action) || !std::isfinite(delta) || delta == 0.0 ||
      kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen ||
      isCurrentlyBlockedByAnotherModalComponent() || hasPendingNumericEntry())
    return;
  if (!pages.active().editsPadMarkers() ||
      (kitSession.isPreparationInFlight() && !kitSession.isPreparationNonBlocking()))
    return;
  const int pad = kitSession.selectedPad();
  const auto& state = *kitSession.state();
  const auto frames = state.padFrames(pad);
  if (!state.padHoldsSound(pad) || frames == 0)
    return;
  delta = std::clamp(delta, -1.0, 1.0);
  const double scale = isFast(action) ? 1.0 : 0.16;
  const auto range = editVisibleRange();
  double step = static_cast<double>(range.second - range.first) * delta * scale;
  if (std::abs(step) < 1.0)
    step = std::copysign(1.0, delta);

  const auto& staged = kitSession.stagedEdit(pad);
  const auto before = staged ? *staged : state.kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
  auto next = before;
  const auto end = before.trimEnd.value_or(frames);
  if (movesStart(action)) {
    const auto moved = roundedFrame(static_cast<double>(before.trimStart) + step, frames);
    next.trimStart = std::min(moved, end > 0 ? end - 1 : 0);
  } else {
    auto moved = roundedFrame(static_cast<double>(end) + step, frames);
    moved = std::clamp(moved, std::min(before.trimStart + 1, frames), frames);
    if (moved == frames && !before.trimEnd)
      next.trimEnd.reset();
    else
      next.trimEnd = moved;
  }
  const auto trimmed = next.trimEnd.value_or(frames) - next.trimStart;
  const auto played = static_cast<std::uint64_t>(static_cast<double>(trimmed) * next.timePermille / 1000.0);
  const auto fadeLimit = played > 0 ? played - 1 : 0;
  next.fadeIn = std::min(next.fadeIn, fadeLimit);
  next.fadeOut = std::min(next.fadeOut, fadeLimit);
  if (next == before)
    return;
  kitSession.applySampleEdit(next, false);
  refreshControls(true);
}

void AppWorkspace::showControllerPickupHint(ControllerAction action, std::optional<int> value) {
  if (value) {
    const auto label = domain::controllerActionLabel(static_cast<std::size_t>(action));
    const auto text = juce::String(std::string(label)) + ": move the knob or slider to " + juce::String(*value) +
                      " to pick up the marker.";
    if (text != controllerHint || !statusVisible()) {
      controllerHint = text;
      showStatus(text);
    }
    return;
  }
  if (controllerHint.isNotEmpty() && statusVisible() && statusText() == controllerHint)
    setStatus({}, false);
  controllerHint.clear();
}

void AppWorkspace::attachControllerView(juce::Component* view) {
  auto* before = controllerView();
  if (before != nullptr && before != view)
    removeChildComponent(before);
  attachedControllerView = view;
  pages.attach(WorkspaceView::Controller, view);
  if (view != nullptr) {
    addChildComponent(view);
    view->toFront(false);
    // The bank buttons stand on the page, read only.
    bankSelector.toFront(false);
    view->setVisible(pages.attached(pages.activeView()) == view);
  }
  viewButton(static_cast<int>(WorkspaceView::Controller)).setVisible(view != nullptr);
  resized();
}

} // namespace sorvane::prototype
