/*
 * Drives the session's edit gestures directly and checks what can be heard and what is stored. A
 * move goes to the live sample preview and leaves the kit alone; a commit changes the kit, adds
 * one undo entry and ends the preview. The fixture renders pad 0 unedited first, and later levels
 * are compared with that baseline. A last test checks that the controller bank follows the current
 * pad.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <atomic>
#include <optional>

namespace sorvane::test {
namespace {

// The Edit page's gestures reach the session as one call each, with no
// window: the session decides what is previewed and what is committed.
class EditGesturesTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    adopt(stateWithSounds(*session->state(), {{0, {48000, 96000, {}}}}));
    render(1);
    // Counts the preview's render jobs as they start, so a test can tell a move that rendered from
    // one that did not.
    session->liveSamplePreview().setStartHook([this](const std::function<bool()>&) { ++renders; });
    applied = hitLevel(0);
  }

  std::atomic<int> renders{0};
  double applied = 0.0;
};

TEST_F(EditGesturesTest, AKnobMoveIsHeardAsAPreviewAndACommitIsHeardAsTheAppliedEdit) {
  const auto kitBefore = session->state();
  domain::SampleEditSettings moved;
  moved.gain = -12000;
  session->editGestures().controlMoved(moved);
  ASSERT_TRUE(pumpUntil([this] { return session->liveSamplePreview().isInstalled(); }));
  EXPECT_EQ(renders.load(), 1);
  // A gain of -12000 must lower the level by 12.0, so gain counts thousandths of the unit hitLevel
  // returns.
  EXPECT_NEAR(hitLevel(0) - applied, -12.0, 0.5);
  EXPECT_EQ(session->state(), kitBefore); // a preview commits nothing

  // Taken after the preview, so the one entry added below can only come from the commit.
  const auto undoBefore = session->undoHistory().entries().undo.size();
  domain::SampleEditSettings committed;
  committed.gain = -6000;
  session->editGestures().committed(committed, std::nullopt, false);
  // Waiting for idle alone could still measure the preview at -12; its context must be gone too.
  ASSERT_TRUE(pumpUntil([this] { return idle() && !session->liveSamplePreview().hasContext(); }));
  EXPECT_NEAR(hitLevel(0) - applied, -6.0, 0.5);
  EXPECT_NE(session->state(), kitBefore);
  EXPECT_EQ(session->state()->kit.pad(0).layers().front().edit().gain, -6000);
  EXPECT_EQ(session->undoHistory().entries().undo.size(), undoBefore + 1);
}

// Pitch is heard at once through the live starts, and rendered beside them
// like any other change; a move back to the applied edit renders nothing.
TEST_F(EditGesturesTest, EveryMoveAwayFromTheAppliedEditIsRendered) {
  struct Case {
    const char* name;
    std::int32_t gain;
    std::int32_t pitchCents;
    int rendersExpected;
  };
  const Case cases[] = {
      {"a gain change is rendered", -6000, 0, 1},
      {"pitch alone plays at once and is rendered", 0, 700, 1},
      {"the applied edit again is not rendered", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renders = 0;
    domain::SampleEditSettings moved;
    moved.gain = c.gain;
    moved.pitchCents = c.pitchCents;
    session->editGestures().controlMoved(moved);
    // The result is not asserted: the last case expects no render, so this wait may simply run
    // out.
    pumpUntil([this] { return session->liveSamplePreview().isInstalled(); }, 500);
    EXPECT_EQ(renders.load(), c.rendersExpected);
    EXPECT_EQ(session->liveElastic().request(0).has_value(), c.pitchCents != 0);
    session->editGestures().moveCancelled();
    // Ends this case's preview fully, so the next case does not find it installed.
    session->liveSamplePreview().finish(true);
    pumpUntil([this] { return !session->liveSamplePreview().isRunning(); });
  }
}

TEST_F(EditGesturesTest, TheControllerBankFollowsTheCurrentPadWithNoRepaint) {
  const int slots = static_cast<int>(domain::PadAddress::slotsPerBank);
  // Integer division drops the slot: these pads lie in banks 3, 1 and 0, the last two at a bank's
  // first slot.
  for (const int pad : {3 * slots + 2, slots, 0}) {
    session->setCurrentPad(pad);
    EXPECT_EQ(session->engineAudio().controllerBank(), static_cast<std::size_t>(pad / slots));
  }
}

} // namespace
} // namespace sorvane::test
