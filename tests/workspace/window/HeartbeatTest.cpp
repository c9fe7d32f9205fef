#include "tests/workspace/window/WorkspaceFixture.h"

#include <array>

namespace sorvane::test {
namespace {

// One rendered block, so that queued triggers reach the engine's voices.
void renderBlock(prototype::SamplerAudio& engine) {
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
}

void waitMs(int ms) {
  pumpUntil([] { return false; }, ms);
}

class HeartbeatTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput();
    adopt(stateWithSounds(*workspace->session().state(), {{0, {}}, {3, {}}, {20, {}}}));
  }

  void hit(int pad) {
    workspace->engineAudio().queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, {}, 0.0, false);
    renderBlock(workspace->engineAudio());
  }
};

TEST_F(HeartbeatTest, AHitOnAnotherBankMovesThereAndLightsThePadAndItsBank) {
  hit(20);
  ASSERT_TRUE(pumpUntil([this] { return workspace->session().selectedPad() == 20; }));
  EXPECT_EQ(workspace->visibleBank(), 1);
  const double now = juce::Time::getMillisecondCounterHiRes();
  EXPECT_GT(workspace->padButton(4).flashUntil, now);
  EXPECT_EQ(workspace->banks().button(1).litPads, 1u << 4);

  // Still sounding after the flash: the pad stays lit, its bank button
  // shows recent hits only.
  waitMs(250);
  ASSERT_NE(workspace->engineAudio().padStatus(20).active, 0);
  EXPECT_GT(workspace->padButton(4).flashUntil, juce::Time::getMillisecondCounterHiRes());
  EXPECT_EQ(workspace->banks().button(1).litPads, 0u);
}

TEST_F(HeartbeatTest, TheSamplerAndControllerPagesDoNotFollowHitsOnOtherBanks) {
  juce::Component controllerView;
  workspace->attachControllerView(&controllerView);
  for (int page :
       {static_cast<int>(prototype::WorkspaceView::Sampler), static_cast<int>(prototype::WorkspaceView::Controller)}) {
    workspace->showView(page);
    ASSERT_EQ(workspace->page(), page);
    hit(20);
    waitMs(100);
    EXPECT_EQ(workspace->session().selectedPad(), 0) << "page " << page;
    // The hit still shows on its bank button.
    EXPECT_NE(workspace->banks().button(1).litPads, 0u) << "page " << page;
  }
  workspace->attachControllerView(nullptr);
}

TEST_F(HeartbeatTest, APressOnABankTheViewDoesNotFollowLightsNoPadOfTheShownBank) {
  workspace->padFocus().setToggleState(false, juce::dontSendNotification);
  const double before = workspace->padButton(4).flashUntil;
  workspace->padTriggers().holdCuePad(20, false); // slot 4 of bank 2
  EXPECT_EQ(workspace->visibleBank(), 0);
  EXPECT_EQ(workspace->padButton(4).flashUntil, before);
  waitMs(100);
  EXPECT_FALSE(workspace->padButton(4).isLit());
}

TEST_F(HeartbeatTest, PadFocusOnTheEditPageFollowsHitsOnTheSameBank) {
  workspace->padFocus().setToggleState(false, juce::dontSendNotification);
  hit(3);
  waitMs(100);
  EXPECT_EQ(workspace->session().selectedPad(), 0); // same bank, no focus
  EXPECT_GT(workspace->padButton(3).flashUntil, 0.0);

  workspace->padFocus().setToggleState(true, juce::dontSendNotification);
  hit(3);
  EXPECT_TRUE(pumpUntil([this] { return workspace->session().selectedPad() == 3; }));
}

TEST_F(HeartbeatTest, DroppedPadEventsReachTheAudioReadoutWithoutARestart) {
  for (int n = 0; n < 300; ++n) // more than the pad queue holds between two callbacks
    workspace->engineAudio().queuePadTrigger(0, 1.0f, {}, 0.0, false);
  const auto dropped = workspace->engineAudio().statistics().droppedPadEvents;
  ASSERT_GT(dropped, 0u);
  const auto expected = juce::String(dropped) + " dropped events.";
  EXPECT_TRUE(
      pumpUntil([&] { return workspace->audioStatusButton().settingsButton().getTooltip().endsWith(expected); }, 1000));
}

TEST_F(HeartbeatTest, AHighlightEndsOnceItsTimeHasPassed) {
  auto& button = workspace->padButton(5); // pad 6 holds no sound
  button.flashUntil = juce::Time::getMillisecondCounterHiRes() + 20.0;
  EXPECT_TRUE(pumpUntil([&] { return button.flashUntil == 0.0; }, 1000));
}

// JUCE's window wakes for its redraw ticks anyway: in a window the heartbeat
// beats on them and its own timer, which would wake the program between
// them, only watches for them to stop; out of the window it beats again.
TEST_F(HeartbeatTest, InAWindowTheRedrawTicksBeatTheHeartbeatInsteadOfItsTimer) {
  ASSERT_TRUE(workspace->isTimerRunning());
  EXPECT_FALSE(workspace->heartbeatPace().paced());

  juce::Component window;
  window.setSize(workspace->getWidth(), workspace->getHeight());
  window.addAndMakeVisible(*workspace);
  window.addToDesktop(0);
  window.setVisible(true);

  ASSERT_TRUE(pumpUntil([this] { return workspace->heartbeatPace().paced(); }, 2000));
  EXPECT_EQ(workspace->getTimerInterval(), ui::RedrawPacedTimer::watchMs) << "the timer only watches for the ticks";
  hit(3);
  EXPECT_TRUE(pumpUntil([this] { return workspace->padButton(3).isLit(); }, 1000))
      << "a hit lights its pad on the redraw ticks";

  // A window taken off the desktop tells its components nothing.
  window.removeFromDesktop();
  EXPECT_TRUE(pumpUntil([this] { return !workspace->heartbeatPace().paced(); }, 2000));
  EXPECT_EQ(workspace->getTimerInterval(), 1000 / prototype::AppWorkspace::heartbeatHz);
  for (int block = 0; block < 200; ++block)
    renderBlock(workspace->engineAudio());
  EXPECT_TRUE(pumpUntil([this] { return !workspace->padButton(3).isLit(); }, 2000))
      << "out of the window the timer beats";
  window.removeChildComponent(workspace.get());
  EXPECT_FALSE(workspace->heartbeatPace().paced());
}

TEST_F(HeartbeatTest, NothingChangingRepaintsNoPadAndAHitRepaintsOnlyItsOwn) {
  workspace->padFocus().setToggleState(false, juce::dontSendNotification);
  const auto counts = [this] {
    std::array<int, 16> repaints{};
    for (int slot = 0; slot < 16; ++slot)
      repaints[static_cast<std::size_t>(slot)] = workspace->padButton(slot).repaintCount();
    return repaints;
  };
  waitMs(200);
  const auto settled = counts();
  waitMs(500);
  EXPECT_EQ(counts(), settled) << "the heartbeat repainted a pad with nothing changing";

  hit(3);
  ASSERT_TRUE(pumpUntil([this] { return workspace->padButton(3).isLit(); }, 1000));
  // Lit while it sounds, then dark once its second of sound is rendered: on
  // and off, and once more each time a late tick let the light lapse.
  waitMs(300);
  EXPECT_TRUE(workspace->padButton(3).isLit());
  for (int block = 0; block < 200; ++block)
    renderBlock(workspace->engineAudio());
  ASSERT_TRUE(pumpUntil([this] { return !workspace->padButton(3).isLit(); }, 2000));
  const auto after = counts();
  for (int slot = 0; slot < 16; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    if (slot == 3) {
      EXPECT_GE(after[s] - settled[s], 2);
      EXPECT_LE(after[s] - settled[s], 6);
    } else {
      EXPECT_EQ(after[s], settled[s]) << "slot " << slot;
    }
  }
}

TEST_F(WorkspaceTest, TheStatusLineStaysHiddenUntilShownAndAnEmptyErrorOpensNoPopup) {
  workspace->setStatus({}, true);
  EXPECT_FALSE(workspace->statusErrorPopup().isVisible());
  EXPECT_FALSE(workspace->statusVisible());

  workspace->showStatus("Move the control to pick up its value.");
  EXPECT_TRUE(workspace->statusVisible());
  workspace->setStatus("Loading your sounds...", false);
  EXPECT_FALSE(workspace->statusVisible());
  EXPECT_EQ(workspace->statusText(), "Loading your sounds...");
}

} // namespace
} // namespace sorvane::test
