/*
 * Turns mailbox values of controller actions 14 to 17 into marker moves. apply compares each value
 * with the last one of the same action, then sends 14 and 15 on as differences and passes 16 and
 * 17 to pickUpBoundary, which leaves the marker alone until the control reaches it. reset drops
 * the last values and the pickup state together.
 */
#include "controller/BoundaryControl.h"

#include <cmath>

namespace sorvane::prototype {

using domain::ControllerAction;

// Only references to the three callbacks are kept, so they must outlive this object.
BoundaryControl::BoundaryControl(const MoveCallback& onMove, const TargetCallback& target, const HintCallback& onHint)
    : onMove_(onMove), target_(target), onHint_(onHint) {}

void BoundaryControl::reset() {
  lastApplied_ = {};
  pickups_ = {};
}

void BoundaryControl::apply(ControllerAction action, std::uint64_t value) {
  const auto index = static_cast<std::size_t>(action);
  if (index < 14 || index > 17)
    return;
  const std::uint64_t previous = lastApplied_[index - 14];
  lastApplied_[index - 14] = value;
  // Zero marks an action without an earlier value; real values carry generation + 1 above the low
  // byte, so they start at 256.
  const bool sameGeneration = previous != 0 && previous / 256 == value / 256;
  if (index >= 16) {
    pickUpBoundary(action, static_cast<int>(value & 0xff), !sameGeneration);
    return;
  }
  // The first value after a restart is only the reference.
  if (!sameGeneration)
    return;
  const int now = static_cast<int>(value & 0xff);
  const int before = static_cast<int>(previous & 0xff);
  if (now != before && onMove_)
    onMove_(action, static_cast<double>(static_cast<float>(now - before) / 127.0f));
}

void BoundaryControl::clearPickup(ControllerAction action) {
  pickups_[static_cast<std::size_t>(action) - 16] = Pickup{};
  if (onHint_)
    onHint_(action, std::nullopt);
}

void BoundaryControl::pickUpBoundary(ControllerAction action, int value, bool firstValue) {
  const auto index = static_cast<std::size_t>(action);
  if (index < 16 || index > 17)
    return;
  Pickup& state = pickups_[index - 16];
  const auto target = target_ ? target_(action) : std::nullopt;
  if (!target || target->rangeStart >= target->rangeEnd || target->markerFrame < target->rangeStart ||
      target->markerFrame > target->rangeEnd) {
    clearPickup(action);
    return;
  }
  const double range = static_cast<double>(target->rangeEnd - target->rangeStart);
  // The marker on the controller's scale: frame 500 in a range of 0 to 1000 gives 63.5, so 63 and
  // 64 both pick it up.
  const double m = static_cast<double>(target->markerFrame - target->rangeStart) / range * 127.0;
  const int rounded = static_cast<int>(std::round(m));
  const auto hint = [&](std::optional<int> v) {
    if (onHint_)
      onHint_(action, v);
  };

  // The target includes the marker's frame, so a marker moved elsewhere or a changed range must be
  // picked up again.
  if (firstValue || !state.target || !(*state.target == *target)) {
    state.target = target;
    state.lastValue = value;
    state.pickedUp = std::abs(value - m) <= 0.5;
    hint(state.pickedUp ? std::nullopt : std::optional<int>(rounded));
    return;
  }
  if (value == state.lastValue)
    return;
  const double low = std::min(state.lastValue, value);
  const double high = std::max(state.lastValue, value);
  // A quick turn can jump over the marker: 40 to 80 passes 63.5 and counts as reaching it.
  const bool crossed = m >= low && m <= high;
  state.lastValue = value;
  if (!state.pickedUp && !crossed && std::abs(value - m) > 0.5) {
    hint(rounded);
    return;
  }
  state.pickedUp = true;
  hint(std::nullopt);
  // With those numbers 80 lands on frame 630, and the move sent is 130 / 1000 = 0.13.
  const auto position =
      target->rangeStart + static_cast<std::uint64_t>(std::round(static_cast<double>(value) / 127.0 * range));
  if (position == target->markerFrame || !onMove_)
    return;
  onMove_(action, (static_cast<double>(position) - static_cast<double>(target->markerFrame)) / range);
  // The moved marker is still the same target for the next value.
  state.target = target_ ? target_(action) : std::nullopt;
}

} // namespace sorvane::prototype
