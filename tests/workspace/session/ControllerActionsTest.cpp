/*
 * Checks how controller actions become requests for the page and moves of a sample's trim markers.
 * The class under test reads the session but leaves the work to its caller: step() returns what to
 * show or select, movedBoundary() returns an edit that the test then applies, and boundaryTarget()
 * describes the marker a fast move would pick up. An open confirmation in the session blocks moves
 * and ordinary steps, while stop all still gets through.
 */
#include "controller/ControllerActions.h"
#include "tests/workspace/session/SessionFixture.h"

#include <cmath>
#include <limits>

namespace sorvane::test {
namespace {

using domain::ControllerAction;
using prototype::ControllerActions;
using Kind = ControllerActions::Step::Kind;

class ControllerActionsTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Needs the session, which is there only after the base SetUp has run; the member is an
    // optional for this reason.
    actions.emplace(*session);
  }
  // A staged edit takes precedence over the one in the kit, so a move that has not been committed
  // is seen too. Without a staged edit the pad must hold a sound, because front() needs a layer.
  domain::SampleEditSettings editOf(int pad) const {
    const auto& staged = session->sampleEdits().staged(pad);
    return staged ? *staged : session->state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
  }
  // Moves the marker as the page does, and waits for the edit to settle.
  void move(ControllerAction action, double delta) {
    // A refused move yields no edit, so nothing is applied and the pump finds the session idle.
    if (const auto next = actions->movedBoundary(action, delta, true))
      session->sampleEdits().apply(*next, false);
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  }
  std::optional<ControllerActions> actions;
};

TEST_F(ControllerActionsTest, ActionsAskForViewsAndWrappingBanksOnlyWhileTheWindowIsFree) {
  struct Case {
    const char* name;
    ControllerAction action;
    bool windowFree, entryPending, confirmation;
    // An empty step means that the action asks for nothing. Banks count from 0, so bank 4 is index
    // 3, and the one before index 0 wraps to 7.
    ControllerActions::Step step;
  };
  // The current pad is on bank 1 (pad 0).
  for (const auto& c : std::initializer_list<Case>{
           {"previous bank wraps", ControllerAction::previousBank, true, false, false, {Kind::selectBank, 7}},
           {"next bank", ControllerAction::nextBank, true, false, false, {Kind::selectBank, 1}},
           {"bank 4", ControllerAction::bank4, true, false, false, {Kind::selectBank, 3}},
           {"Edit", ControllerAction::showEdit, true, false, false, {Kind::showView, 1}},
           {"Browse while an entry is pending", ControllerAction::showBrowse, true, true, false, {Kind::showView, 2}},
           {"a bank while an entry is pending", ControllerAction::bank2, true, true, false, {}},
           {"a Move is no step", ControllerAction::moveStart, true, false, false, {}},
           {"the window is busy", ControllerAction::showPlay, false, false, false, {}},
           {"a question is open", ControllerAction::nextBank, true, false, true, {}},
           {"stop all while busy", ControllerAction::stopAllSounds, false, true, true, {Kind::stopAll, 0}}}) {
    // The confirmation is read from the session, unlike the other two conditions, which are passed
    // in. It is therefore set for each row and cleared after the loop.
    session->document().setConfirmationOpen(c.confirmation);
    EXPECT_EQ(actions->step(c.action, c.windowFree, c.entryPending), c.step) << c.name;
  }
  session->document().setConfirmationOpen(false);
}

TEST_F(ControllerActionsTest, MarkerMovesStepAtLeastOneFrameAndKeepTheStartBelowTheEnd) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {48000, 10000, {}}}}));
  EXPECT_EQ(actions->visibleRange(), ControllerActions::Range(0, 10000));

  // 0.001 x 0.16 x 10000 is 1.6 frames, which becomes 2. The next delta comes to 0.0016 frames and
  // still moves one, from 2 to 3.
  move(ControllerAction::moveStart, 0.001);
  EXPECT_EQ(editOf(0).trimStart, 2u) << "0.001 x 0.16 x 10000 frames rounds up to one frame or more";
  move(ControllerAction::moveStart, 0.000001);
  EXPECT_EQ(editOf(0).trimStart, 3u) << "one frame at the least";
  // The end already lies at 10000, the last possible place, so moving it further keeps the trim
  // end unset instead of storing a number.
  move(ControllerAction::moveEndFast, 0.5);
  EXPECT_EQ(editOf(0).trimEnd, std::optional<std::uint64_t>()) << "past the end: still unset";
  // A full move back would pass the start at 3, so the end stops one frame after it, at 4. The
  // start then has no room to move up.
  move(ControllerAction::moveEndFast, -1.0);
  EXPECT_EQ(editOf(0).trimEnd, std::optional<std::uint64_t>(4)) << "never down to the start";
  EXPECT_FALSE(actions->movedBoundary(ControllerAction::moveStartFast, 1.0, true).has_value())
      << "the start stays below the end, so nothing moves";

  for (const double delta : {0.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(actions->movedBoundary(ControllerAction::moveStart, delta, true).has_value()) << delta;
  EXPECT_FALSE(actions->movedBoundary(ControllerAction::moveStart, 0.5, false).has_value());
  EXPECT_FALSE(actions->movedBoundary(ControllerAction::nextBank, 0.5, true).has_value());
  session->document().setConfirmationOpen(true);
  EXPECT_FALSE(actions->movedBoundary(ControllerAction::moveStart, 0.5, true).has_value());
  session->document().setConfirmationOpen(false);
}

TEST_F(ControllerActionsTest, OnlyAFastMovePicksUpAMarkerOfALoadedPad) {
  startOutput();
  EXPECT_FALSE(actions->boundaryTarget(ControllerAction::moveEndFast, true).has_value()) << "no sound";
  adopt(stateWithSounds(*session->state(), {{0, {48000, 10000, {}}}}));
  const auto end = actions->boundaryTarget(ControllerAction::moveEndFast, true);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->padIndex, 0);
  EXPECT_EQ(end->marker, 1u);
  // An unset trim end counts as the length of the sample, here 10000 frames.
  EXPECT_EQ(end->markerFrame, 10000u);
  EXPECT_EQ(end->rangeEnd, 10000u);
  const auto start = actions->boundaryTarget(ControllerAction::moveStartFast, true);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->marker, 0u);
  EXPECT_EQ(start->markerFrame, 0u);
  // Both markers of a sound share its identity, so the marker number is what tells start (0) from
  // end (1).
  EXPECT_EQ(start->identity, end->identity) << "one sound, one owner";
  EXPECT_NE(start->identity, (std::array<std::uint64_t, 2>{}));
  EXPECT_FALSE(actions->boundaryTarget(ControllerAction::moveStart, true).has_value()) << "not a fast move";
  EXPECT_FALSE(actions->boundaryTarget(ControllerAction::moveEndFast, false).has_value()) << "markers not editable";
}

TEST_F(ControllerActionsTest, ThePickupHintNamesTheActionAndTheValue) {
  // The label is looked up by number, so this holds only while moveStartFast is action 16; an
  // action inserted before it would break the test.
  EXPECT_EQ(ControllerActions::pickupHint(ControllerAction::moveStartFast, 64),
            juce::String(std::string(domain::controllerActionLabel(16))) +
                ": move the knob or slider to 64 to pick up the marker.");
}

} // namespace
} // namespace sorvane::test
