/*
 * Drives the sampler view's transport by hand: the tests call its handlers directly, render output
 * frames on the engine, then fire the view's heartbeat so that it picks up the engine's position.
 * View flags such as sourcePlaying change with the call itself, while the engine's audition state
 * is checked after more frames. Frame bounds are loose on purpose, since position depends on how
 * far rendering got.
 */
#include "tests/sampler/view/SamplerPlayFixture.h"

namespace sorvane::test::play {
namespace {

class SamplerViewTransportTest : public SamplerPlayTest {
protected:
  // The base set-up has to run first; install() then loads the source the tests start from.
  void SetUp() override {
    SamplerPlayTest::SetUp();
    install();
  }
  // One heartbeat after `frames` of output.
  void playFor(int frames) {
    // Frames come before the heartbeat, so that the view reads the position they led to.
    renderFrames(frames);
    view->timerCallback();
  }
};

TEST_F(SamplerViewTransportTest, EscapeStopsAndReturnsToTheStart) {
  view->togglePlayAndAssign();
  ASSERT_TRUE(view->sourcePlaying);
  playFor(4096);
  ASSERT_GT(view->playheadFrame, 0u);
  EXPECT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
  EXPECT_FALSE(view->sourcePlaying);
  EXPECT_EQ(view->playheadFrame, 0u);
  // The view has already stopped; these frames let the engine finish the audition before it is
  // asked.
  renderFrames(2048);
  EXPECT_FALSE(rig.audio.auditionActive());
}

TEST_F(SamplerViewTransportTest, PlayAndAssignAtTheEndStartsFromTheBeginning) {
  // One past the last frame, where nothing is left to play, so the start has to go back to 0.
  view->playheadFrame = sourceFrames;
  view->togglePlayAndAssign();
  ASSERT_TRUE(view->sourcePlaying);
  EXPECT_EQ(view->playheadFrame, 0u);
  renderFrames(256);
  EXPECT_LE(rig.audio.auditionPlayhead(), 512u);
  EXPECT_EQ(view->statusLabel.getText(), "Press an empty pad to capture the playhead. Click the waveform to seek.");
  EXPECT_EQ(view->playButton.getButtonText(), "Pause");
}

TEST_F(SamplerViewTransportTest, TheTemporaryStartCueTakesTheFirstFreePadFromTheShownBank) {
  // Pads firstLoaded to lastLoaded, both included, are loaded; -1 means none. An empty pad expects
  // no cue.
  struct Case {
    int firstLoaded, lastLoaded, bankOffset;
    std::optional<int> pad;
  };
  const std::vector<Case> cases{
      {0, 15, 0, 16},     // bank 1 full: pad 16, slot 1 of bank 2
      {0, 127, 0, {}},    // every pad loaded: none
      {-1, -1, 32, 32},   // nothing loaded: the shown bank's first pad
      {112, 127, 112, 0}, // the last bank full: wraps to pad 0
  };
  for (const auto& c : cases) {
    // The play call toggles, so a source still running from the previous case would pause instead
    // of start.
    view->stopSourcePlayback();
    std::bitset<SamplerView::padCount> loaded;
    // The p >= 0 test ends the -1 case at once; bitset::set would throw on the converted index.
    for (int p = c.firstLoaded; p >= 0 && p <= c.lastLoaded; ++p)
      loaded.set(static_cast<std::size_t>(p));
    view->setLoadedPads(loaded);
    view->showBankOfPad(c.bankOffset);
    view->togglePlayAndAssign();
    ASSERT_TRUE(view->sourcePlaying);
    // Stops the test on a mismatch, so the cue read below does exist.
    ASSERT_EQ(view->temporaryStartCue.has_value(), c.pad.has_value()) << c.bankOffset;
    if (c.pad) {
      EXPECT_EQ(view->temporaryStartCue->pad, *c.pad);
    }
  }
  // The workspace's first cue list replaces it.
  view->setCues({{3, 100, 0, 0, domain::StretchEngine::Signalsmith}});
  EXPECT_FALSE(view->temporaryStartCue.has_value());
}

TEST_F(SamplerViewTransportTest, PauseKeepsThePositionAndStopReturnsToZero) {
  view->togglePlayAndAssign();
  playFor(9600);
  view->togglePlayAndAssign();
  ASSERT_FALSE(view->sourcePlaying);
  const auto paused = view->playheadFrame;
  // 9600 frames were rendered; the bound leaves 1600 for lag.
  EXPECT_GT(paused, 8000u);
  renderFrames(2048);
  EXPECT_FALSE(rig.audio.auditionActive());
  // A heartbeat while paused must leave the playhead alone, even after 2048 more rendered frames.
  view->timerCallback();
  EXPECT_EQ(view->playheadFrame, paused);
  EXPECT_EQ(view->playButton.getButtonText(), "Play & Assign");

  view->togglePlayAndAssign();
  ASSERT_TRUE(view->sourcePlaying);
  EXPECT_EQ(view->playheadFrame, paused);
  renderFrames(256);
  EXPECT_GE(rig.audio.auditionPlayhead(), paused);
  EXPECT_LT(rig.audio.auditionPlayhead(), paused + 1024);

  view->stopPressed();
  view->togglePlayAndAssign();
  EXPECT_EQ(view->playheadFrame, 0u);
}

TEST_F(SamplerViewTransportTest, OverwritePadsIsDisarmedAtTheEndAndArmedByTheNextStart) {
  view->clearSource();
  // Shorter than the 9600 frames played below, so one playFor passes the end.
  install(4800);
  // No listener hears this change, so arming has to come from the toggle's state when playback
  // starts.
  view->overwriteToggle.setToggleState(true, juce::dontSendNotification);
  view->togglePlayAndAssign();
  ASSERT_TRUE(view->overwriteArmed);
  EXPECT_TRUE(view->statusLabel.getText().startsWith("Overwrite pads on"));
  playFor(9600);
  EXPECT_FALSE(view->sourcePlaying);
  EXPECT_FALSE(view->overwriteArmed);
  EXPECT_TRUE(view->overwriteToggle.getToggleState());
  view->togglePlayAndAssign();
  EXPECT_TRUE(view->overwriteArmed);
}

TEST_F(SamplerViewTransportTest, ASeekDuringACueRangeTurnsItIntoFreePlayback) {
  view->cues = {{2, 1000, 5000, 0, domain::StretchEngine::Signalsmith}};
  view->capturePadCue(2, false);
  ASSERT_TRUE(view->sourcePlaying);
  EXPECT_EQ(view->playingCuePad, 2);
  // Well outside the cue's 1000 to 5000, so the range end can no longer stop playback.
  view->seekSource(20000);
  EXPECT_EQ(view->playingCuePad, -1);
  playFor(9600);
  EXPECT_TRUE(view->sourcePlaying) << "free playback runs on past the cue's end";
  // 20000 plus 9600 rendered is 29600, less 1600 for lag.
  EXPECT_GT(view->playheadFrame, 28000u);

  // Without a seek the range ends at its end.
  view->stopPressed();
  view->capturePadCue(2, false);
  // The range is 4000 frames long, so 9600 run past its end.
  playFor(9600);
  EXPECT_FALSE(view->sourcePlaying);
}

TEST_F(SamplerViewTransportTest, AKitPadOfTheSourceMovesTheStoppedPlayhead) {
  view->viewStart = 0;
  view->viewEnd = 9600;
  view->followPaused = true;
  rig.audio.queuePadTrigger(6, 1.0f, {prototype::TriggerOwner::gui, 1}, 0.0, false);
  playFor(24000);
  EXPECT_GT(view->playheadFrame, 20000u);
  EXPECT_LT(view->playheadFrame, 28000u);
  EXPECT_EQ(view->playingCuePad, 6);
  EXPECT_FALSE(view->followPaused) << "a new pad voice resumes following";
  // The view began as 0 to 9600, so it holds a playhead beyond 20000 only if it scrolled.
  EXPECT_LE(view->viewStart, view->playheadFrame);
  EXPECT_GT(view->viewEnd, view->playheadFrame);
  // Once that voice has ended, a kit pad of another sound does not.
  rig.audio.stopAllSounds();
  renderFrames(4096);
  view->timerCallback();
  view->timerCallback();
  EXPECT_EQ(view->playingCuePad, -1);
  // Set by hand, so that any movement caused by pad 0 shows in the last check.
  view->playheadFrame = 0;
  rig.audio.queuePadTrigger(0, 1.0f, {prototype::TriggerOwner::gui, 2}, 0.0, false);
  playFor(4800);
  EXPECT_EQ(view->playheadFrame, 0u);
}

TEST_F(SamplerViewTransportTest, FollowingScrollsATenthOfTheSpanInUntilAManualZoom) {
  view->setViewRange(0, 9600, true);
  view->togglePlayAndAssign();
  view->seekSource(20000);
  playFor(256);
  const auto head = view->playheadFrame;
  EXPECT_EQ(view->viewEnd - view->viewStart, 9600u);
  EXPECT_EQ(view->viewStart, head - 960) << "a tenth of the span from the left";

  view->setViewRange(0, 9600, false);
  // Frame 60000 lies outside 0 to 9600, so a view still following would have scrolled.
  view->seekSource(60000);
  playFor(256);
  EXPECT_EQ(view->viewStart, 0u) << "a manual zoom pauses following";
  // The next start follows again.
  view->togglePlayAndAssign();
  // The first call pauses and this one starts again near 60000; a following view then begins about
  // 960 frames earlier, well above 50000.
  view->togglePlayAndAssign();
  playFor(256);
  EXPECT_GT(view->viewStart, 50000u);
}

} // namespace
} // namespace sorvane::test::play
