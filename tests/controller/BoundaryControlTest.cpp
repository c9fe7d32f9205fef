#include "controller/BoundaryControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace sorvane::prototype {
namespace {

using domain::ControllerAction;

constexpr auto fast = ControllerAction::moveStartFast;

// A workspace stand-in: one marker in a visible range, moved by the fraction
// of that range it is given.
struct Workspace {
  std::optional<ControllerBoundaryTarget> target;
  std::vector<std::optional<int>> hints;
  std::vector<double> moves;

  BoundaryControl::MoveCallback onMove = [this](ControllerAction, double f) {
    moves.push_back(f);
    auto& t = *target;
    const double range = static_cast<double>(t.rangeEnd - t.rangeStart);
    t.markerFrame = static_cast<std::uint64_t>(std::llround(static_cast<double>(t.markerFrame) + f * range));
  };
  BoundaryControl::TargetCallback where = [this](ControllerAction) { return target; };
  BoundaryControl::HintCallback onHint = [this](ControllerAction, std::optional<int> v) { hints.push_back(v); };
  BoundaryControl control{onMove, where, onHint};

  Workspace(std::uint64_t start, std::uint64_t end, std::uint64_t marker) {
    target = ControllerBoundaryTarget{{1, 2}, 5, 0, start, end, marker};
  }
};

TEST(BoundaryControl, FastMovePicksUpWhenTheKnobCrossesTheMarker) {
  Workspace w(1000, 2270, 1635); // m = 63.5
  w.control.pickUpBoundary(fast, 10, true);
  w.control.pickUpBoundary(fast, 30, false);
  w.control.pickUpBoundary(fast, 40, false);
  EXPECT_EQ(w.hints, (std::vector<std::optional<int>>{64, 64, 64}));
  EXPECT_TRUE(w.moves.empty());

  w.control.pickUpBoundary(fast, 90, false); // 40 -> 90 crosses 63.5
  ASSERT_EQ(w.moves.size(), 1u);
  EXPECT_EQ(w.hints.back(), std::nullopt);
  EXPECT_EQ(w.target->markerFrame, 1000u + static_cast<std::uint64_t>(std::llround(90.0 / 127.0 * 1270.0)));

  // Picked up: the moved marker is still the same target, so it follows.
  w.control.pickUpBoundary(fast, 127, false);
  EXPECT_EQ(w.target->markerFrame, 2270u);
  w.control.pickUpBoundary(fast, 0, false);
  EXPECT_EQ(w.target->markerFrame, 1000u);
  const auto moves = w.moves.size();
  w.control.pickUpBoundary(fast, 0, false); // same value: nothing at all
  EXPECT_EQ(w.moves.size(), moves);
}

TEST(BoundaryControl, FirstValuesAndTargetChanges) {
  Workspace w(0, 1270, 635);
  // Within half a step: picked up at once, hint cleared, but nothing moves yet.
  w.control.pickUpBoundary(fast, 64, true);
  EXPECT_EQ(w.hints, (std::vector<std::optional<int>>{std::nullopt}));
  EXPECT_TRUE(w.moves.empty());
  w.control.pickUpBoundary(fast, 65, false);
  EXPECT_EQ(w.moves.size(), 1u);

  // Scrolling changes the target: the next value starts a new pick-up.
  w.target->rangeStart = 100;
  w.target->rangeEnd = 1370;
  w.hints.clear();
  w.control.pickUpBoundary(fast, 0, false);
  EXPECT_EQ(w.moves.size(), 1u);
  ASSERT_EQ(w.hints.size(), 1u);
  EXPECT_TRUE(w.hints[0].has_value());

  // A first value after a restart starts over even for the same target.
  w.hints.clear();
  w.control.pickUpBoundary(fast, 127, true);
  EXPECT_EQ(w.moves.size(), 1u);
  EXPECT_TRUE(w.hints.at(0).has_value());
}

TEST(BoundaryControl, NoTargetOrADegenerateRangeClearsTheHint) {
  const struct {
    std::uint64_t start, end, marker;
    bool present;
  } cases[] = {{0, 0, 0, true}, {10, 5, 7, true}, {0, 100, 101, true}, {50, 100, 20, true}, {0, 100, 50, false}};
  for (const auto& c : cases) {
    Workspace w(c.start, c.end, c.marker);
    if (!c.present)
      w.target.reset();
    w.control.pickUpBoundary(fast, 20, true);
    w.control.pickUpBoundary(fast, 90, false);
    EXPECT_EQ(w.hints, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));
    EXPECT_TRUE(w.moves.empty());
  }
}

TEST(BoundaryControl, MailboxValuesOfAnotherGenerationAreNewReferences) {
  Workspace w(0, 1270, 0);
  const auto value = [](std::uint64_t generation, int v) { return (generation + 1) * 256 + v; };
  w.control.apply(ControllerAction::moveEnd, value(3, 60));
  w.control.apply(ControllerAction::moveEnd, value(3, 50));
  ASSERT_EQ(w.moves.size(), 1u);
  EXPECT_NEAR(w.moves[0], -10.0 / 127.0, 1e-6);
  w.control.apply(ControllerAction::moveEnd, value(4, 80)); // newer generation: reference only
  w.control.apply(ControllerAction::moveEnd, value(4, 80)); // unchanged: no move
  EXPECT_EQ(w.moves.size(), 1u);
  w.control.reset();
  w.control.apply(ControllerAction::moveEnd, value(4, 90));
  EXPECT_EQ(w.moves.size(), 1u);
}

} // namespace
} // namespace sorvane::prototype
