/*
 * Works out what a controller action means in the current session and returns it as a value: a
 * Step for stop, view and bank actions, new edit settings for a marker move, or the target for a
 * pick-up. Applying the result is left to the caller. Marker moves and targets share movableFrames
 * as their gate and visibleRange as their scale, and a move ends in limitFades so the fades fit
 * the new trim.
 */
#include "controller/ControllerActions.h"

#include "kit/PadAddress.h"
#include "workspace/session/Session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorvane::prototype {
namespace {

using domain::ControllerAction;

constexpr int bankCount = static_cast<int>(domain::PadAddress::bankCount);
constexpr int slotsPerBank = static_cast<int>(domain::PadAddress::slotsPerBank);

int actionIndex(ControllerAction action) {
  return static_cast<int>(action);
}

std::uint64_t roundedFrame(double value, std::uint64_t frames) {
  const double clamped = std::clamp(value, 0.0, static_cast<double>(frames));
  return static_cast<std::uint64_t>(std::round(clamped));
}

} // namespace

ControllerActions::ControllerActions(const workspace::Session& s) : session(s) {}

// Relies on the Move actions being consecutive in the enum, from moveStart to moveEndFast.
bool ControllerActions::isMove(ControllerAction action) {
  const int index = actionIndex(action);
  return index >= actionIndex(ControllerAction::moveStart) && index <= actionIndex(ControllerAction::moveEndFast);
}

bool ControllerActions::isFastMove(ControllerAction action) {
  return action == ControllerAction::moveStartFast || action == ControllerAction::moveEndFast;
}

bool ControllerActions::movesStart(ControllerAction action) {
  return action == ControllerAction::moveStart || action == ControllerAction::moveStartFast;
}

ControllerActions::Step ControllerActions::step(ControllerAction action, bool windowFree, bool entryPending) const {
  // Answered before the checks below, so sounds can be stopped while the window is not free or a
  // preparation runs.
  if (action == ControllerAction::stopAllSounds)
    return {Step::Kind::stopAll, 0};
  if (!windowFree || session.preparations().inFlight() || session.document().isConfirmationOpen())
    return {};
  const int index = actionIndex(action);
  if (action == ControllerAction::showPlay || action == ControllerAction::showEdit ||
      action == ControllerAction::showBrowse)
    return {Step::Kind::showView, index - actionIndex(ControllerAction::showPlay)};
  // A pending entry holds back bank changes but not the view changes above.
  if (index > 9 || entryPending)
    return {};
  const int bank = session.selectedPad() / slotsPerBank;
  // Adding bankCount keeps the dividend from going negative: with 4 banks, bank 0 steps back to (0
  // + 4 - 1) % 4 = 3.
  if (action == ControllerAction::previousBank)
    return {Step::Kind::selectBank, (bank + bankCount - 1) % bankCount};
  if (action == ControllerAction::nextBank)
    return {Step::Kind::selectBank, (bank + 1) % bankCount};
  return {Step::Kind::selectBank, index - actionIndex(ControllerAction::bank1)};
}

// An empty or reversed range, or one reaching past the pad's frames, falls back to the whole pad.
ControllerActions::Range ControllerActions::visibleRange(std::optional<Range> shown) const {
  const auto frames = session.state()->padFrames(session.selectedPad());
  if (shown && shown->first < shown->second && shown->second <= frames)
    return *shown;
  return {0, frames};
}

// Unlike step, this lets a preparation in flight pass when it is non-blocking.
std::optional<std::uint64_t> ControllerActions::movableFrames(bool markersEditable) const {
  if (!markersEditable || session.document().isConfirmationOpen() ||
      (session.preparations().inFlight() && !session.preparations().nonBlocking()))
    return std::nullopt;
  const int pad = session.selectedPad();
  const auto& state = *session.state();
  const auto frames = state.padFrames(pad);
  if (!state.padHoldsSound(pad) || frames == 0)
    return std::nullopt;
  return frames;
}

domain::SampleEditSettings ControllerActions::currentEdit() const {
  return session.sampleEdits().latest(session.selectedPad());
}

std::optional<ControllerBoundaryTarget> ControllerActions::boundaryTarget(ControllerAction action, bool markersEditable,
                                                                          const Reveal& reveal) const {
  if (!isFastMove(action))
    return std::nullopt;
  const auto frames = movableFrames(markersEditable);
  if (!frames)
    return std::nullopt;
  const auto settings = currentEdit();
  const auto marker = movesStart(action) ? settings.trimStart : settings.trimEnd.value_or(*frames);
  const auto shown = reveal ? reveal(marker) : std::optional<Range>(visibleRange());
  if (!shown)
    return std::nullopt;
  const auto range = visibleRange(shown);
  if (marker < range.first || marker > range.second)
    return std::nullopt;
  const int pad = session.selectedPad();
  ControllerBoundaryTarget target;
  const auto id = session.state()->samples[static_cast<std::size_t>(pad)]->source.id().bytes();
  // Copies at most 16 bytes; a shorter id leaves the rest zero. The id lets BoundaryControl tell
  // one source from another when pad and frames are equal.
  std::memcpy(target.identity.data(), id.data(), std::min(sizeof(target.identity), id.size()));
  target.padIndex = pad;
  target.marker = static_cast<std::uint8_t>(movesStart(action) ? 0 : 1);
  target.rangeStart = range.first;
  target.rangeEnd = range.second;
  target.markerFrame = marker;
  return target;
}

std::optional<domain::SampleEditSettings> ControllerActions::movedBoundary(ControllerAction action, double delta,
                                                                           bool markersEditable,
                                                                           std::optional<Range> shown) const {
  // NaN has to stop here, since std::clamp would pass it on to the frame arithmetic.
  if (!isMove(action) || !std::isfinite(delta) || delta == 0.0)
    return std::nullopt;
  const auto available = movableFrames(markersEditable);
  if (!available)
    return std::nullopt;
  const auto frames = *available;
  delta = std::clamp(delta, -1.0, 1.0);
  // A fast delta is a share of the whole visible range, a slow one of 16 percent of it: 10 / 127
  // over 1000 frames moves about 12.6 frames.
  const double scale = isFastMove(action) ? 1.0 : 0.16;
  const auto range = visibleRange(shown);
  double step = static_cast<double>(range.second - range.first) * delta * scale;
  // A small turn over a short range still moves the marker: 1 / 127 over 50 frames gives 0.06,
  // raised to one frame in the same direction.
  if (std::abs(step) < 1.0)
    step = std::copysign(1.0, delta);

  const auto before = currentEdit();
  auto next = before;
  const auto end = before.trimEnd.value_or(frames);
  if (movesStart(action)) {
    const auto moved = roundedFrame(static_cast<double>(before.trimStart) + step, frames);
    next.trimStart = std::min(moved, end > 0 ? end - 1 : 0);
  } else {
    auto moved = roundedFrame(static_cast<double>(end) + step, frames);
    // The end stays at least one frame past the start; the inner min keeps the lower bound from
    // exceeding frames, which std::clamp requires.
    moved = std::clamp(moved, std::min(before.trimStart + 1, frames), frames);
    // An end that was never set stays unset at the last frame, so turning further up leaves it
    // unchanged.
    if (moved == frames && !before.trimEnd)
      next.trimEnd.reset();
    else
      next.trimEnd = moved;
  }
  limitFades(next, frames);
  if (next == before)
    return std::nullopt;
  return next;
}

// Fades are limited by the length after time stretching, not by the trimmed length: 1000 trimmed
// frames stretched to 2000 allow up to 1999 for each fade.
void ControllerActions::limitFades(domain::SampleEditSettings& edit, std::uint64_t frames) {
  const auto end = std::min(edit.trimEnd.value_or(frames), frames);
  const auto trimmed = end > edit.trimStart ? end - edit.trimStart : 0;
  const auto played = domain::stretchedFrameCount(trimmed, edit.timePermille);
  const auto fadeLimit = played > 0 ? played - 1 : 0;
  edit.fadeIn = std::min(edit.fadeIn, fadeLimit);
  edit.fadeOut = std::min(edit.fadeOut, fadeLimit);
}

juce::String ControllerActions::pickupHint(ControllerAction action, int value) {
  const auto label = domain::controllerActionLabel(static_cast<std::size_t>(action));
  return juce::String(std::string(label)) + ": move the knob or slider to " + juce::String(value) +
         " to pick up the marker.";
}

} // namespace sorvane::prototype
