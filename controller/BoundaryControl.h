#pragma once

#include "kit/ControllerProfile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype {

// Where the marker of a fast Move action is: its owner (opaque here), the
// visible waveform range and the marker's frame.
struct ControllerBoundaryTarget {
  std::array<std::uint64_t, 2> identity{};
  int padIndex = 0;
  std::uint8_t marker = 0;
  std::uint64_t rangeStart = 0;
  std::uint64_t rangeEnd = 0;
  std::uint64_t markerFrame = 0;

  friend bool operator==(const ControllerBoundaryTarget&, const ControllerBoundaryTarget&) = default;
};

// Turns the mailbox values of the four Move actions into marker moves on the
// message thread: relative moves for Move Start and Move End, pick-up moves
// over the visible range for the fast ones.
class BoundaryControl {
public:
  using MoveCallback = std::function<void(domain::ControllerAction, double)>;
  using TargetCallback = std::function<std::optional<ControllerBoundaryTarget>(domain::ControllerAction)>;
  using HintCallback = std::function<void(domain::ControllerAction, std::optional<int>)>;

  BoundaryControl(const MoveCallback& onMove, const TargetCallback& target, const HintCallback& onHint);

  // A current mailbox value ((generation + 1) x 256 + controller value) of
  // action 14 to 17; remembers it as the action's last applied value.
  void apply(domain::ControllerAction action, std::uint64_t value);
  void pickUpBoundary(domain::ControllerAction action, int value, bool firstValue);
  // Every restart, profile change or learning change needs a new reference.
  void reset();

private:
  struct Pickup {
    std::optional<ControllerBoundaryTarget> target;
    int lastValue = 0;
    bool pickedUp = false;
  };

  void clearPickup(domain::ControllerAction action);

  const MoveCallback& onMove_;
  const TargetCallback& target_;
  const HintCallback& onHint_;
  std::array<std::uint64_t, 4> lastApplied_{};
  std::array<Pickup, 2> pickups_{};
};

} // namespace sorvane::prototype
