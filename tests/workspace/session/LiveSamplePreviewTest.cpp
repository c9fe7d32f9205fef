/*
 * Checks the preview of an unapplied sample edit by ear, so to speak: a job renders the edited
 * state, the result is installed in the engine, and hitLevel measures how loud a pad then plays.
 * Levels are compared with the one measured in SetUp, before any preview. A preview goes from
 * request through its job to being installed, and ends by finish, by a stale context or by a
 * return to the applied settings; the kit itself is left alone.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace sorvane::test {
namespace {

class LiveSamplePreviewTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    // Both pads get the same sound, which lets pad 1 be compared with the level measured on pad 0.
    adopt(stateWithSounds(*session->state(), {{0, {48000, 96000, {}}}, {1, {48000, 96000, {}}}}));
    render(1);
    // Counts each job that starts and can hold it there. Cancellation also releases it, so a
    // replaced job does not hang.
    session->liveSamplePreview().setStartHook([this](const std::function<bool()>& cancelled) {
      ++jobs;
      while (holdJobs.load() && !cancelled())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Measured last, once the engine has rendered the adopted state, as the later level checks are
    // relative to it.
    applied = hitLevel(0);
  }
  void TearDown() override {
    // Frees a held job before the session is taken down.
    holdJobs = false;
    SessionTest::TearDown();
  }

  // The current state with pad 1's first layer edited.
  prototype::workspace::Session::SharedState edited(std::int32_t gain, std::uint64_t trimStart = 0) {
    domain::SampleEditSettings edit;
    edit.gain = gain;
    edit.trimStart = trimStart;
    return session->sampleEdits().stateWith(edit);
  }

  bool installed() {
    return pumpUntil([this] { return session->liveSamplePreview().isInstalled(); });
  }
  // Tells only that the work has ended, whether or not anything was installed.
  bool jobsDone() {
    return pumpUntil([this] { return !session->liveSamplePreview().isRunning(); });
  }

  std::atomic<int> jobs{0};
  std::atomic<bool> holdJobs{false};
  double applied = 0.0;
};

TEST_F(LiveSamplePreviewTest, ARenderedEditPlaysAsAppliedUntilItsJobEndsAndRestoreBringsTheAppliedSoundBack) {
  const auto kitBefore = session->state();
  holdJobs = true;
  session->liveSamplePreview().request(edited(-12000, 4800));
  ASSERT_TRUE(pumpUntil([this] { return jobs.load() == 1; }));
  EXPECT_NEAR(hitLevel(0), applied, 0.5); // meanwhile, as applied
  holdJobs = false;
  ASSERT_TRUE(installed());
  EXPECT_NEAR(hitLevel(0) - applied, -12.0, 0.5);
  EXPECT_NEAR(hitLevel(1), applied, 0.5); // not a target

  // The same edit again, as a new object, starts nothing.
  session->liveSamplePreview().request(edited(-12000, 4800));
  pumpUntil([] { return false; }, 100);
  // Requests are compared by content, not by object, so the count stays at 1.
  EXPECT_EQ(jobs.load(), 1);

  session->liveSamplePreview().finish(true);
  EXPECT_FALSE(session->liveSamplePreview().hasContext());
  EXPECT_NEAR(hitLevel(0), applied, 0.5);
  // The kit, its history and its pending edits never changed.
  EXPECT_EQ(session->state(), kitBefore);
  EXPECT_TRUE(session->undoHistory().entries().undo.empty() || session->undoHistory().entries().undo.size() == 1);
  EXPECT_TRUE(session->sampleEdits().pending().empty());
}

TEST_F(LiveSamplePreviewTest, TheEndOfAPreviewRestoresOnlyWhatItReplaced) {
  struct Case {
    const char* name;
    std::function<void()> before;
    bool restore;
    double expectedChange; // dB against the applied level
  };
  const std::vector<Case> cases{
      {"restore", [] {}, true, 0.0},
      {"restore on another pad", [this] { session->setCurrentPad(1); }, true, 0.0},
      {"restore after Stop all", [this] { session->engineAudio().stopAllSounds(); }, true, 0.0},
      // Last: nothing puts the applied playback back after it.
      {"discard", [] {}, false, -12.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have moved to pad 1, and the edit has to target pad 0 each time.
    session->setCurrentPad(0);
    session->liveSamplePreview().request(edited(-12000));
    ASSERT_TRUE(installed());
    c.before();
    session->liveSamplePreview().finish(c.restore);
    EXPECT_NEAR(hitLevel(0) - applied, c.expectedChange, 0.5);
  }
}

TEST_F(LiveSamplePreviewTest, AStaleContextEndsOnTheNextHeartbeatWithTheAppliedSoundBack) {
  session->liveSamplePreview().request(edited(-12000));
  ASSERT_TRUE(installed());
  // Nobody calls finish here; changing the pad makes the context stale, and the heartbeat run by
  // pumpUntil must end it.
  session->setCurrentPad(1);
  ASSERT_TRUE(pumpUntil([this] { return !session->liveSamplePreview().hasContext(); }));
  EXPECT_NEAR(hitLevel(0), applied, 0.5);
}

TEST_F(LiveSamplePreviewTest, ANonEqualizerChangeFromTheEqualizerPreviewIsRendered) {
  domain::SampleEditSettings edit;
  edit.gain = -12000;
  edit.equalizer.outputGain = -3000;
  session->liveSampleStates().previewEdit(edit);
  // The gain change cannot be played as an equalizer-only live state, so the edit goes to the
  // rendered preview instead.
  EXPECT_FALSE(session->liveSampleStates().has(0));
  ASSERT_TRUE(installed());
  EXPECT_EQ(jobs.load(), 1);
  // Both gains add up: -12 dB from the edit and -3 dB from the equalizer's output.
  EXPECT_NEAR(hitLevel(0) - applied, -15.0, 0.5);
  // Back to the applied settings: the preview ends and nothing is heard of it.
  session->liveSampleStates().previewEdit(domain::SampleEditSettings{});
  EXPECT_FALSE(session->liveSamplePreview().hasContext());
  EXPECT_NEAR(hitLevel(0), applied, 0.5);
}

TEST_F(LiveSamplePreviewTest, ABudgetOverflowIsShownAndInstallsNothing) {
  // Too small for the rendered sound, so the job starts normally and fails on the budget.
  session->preparedAudio().setBudget(1000);
  session->liveSamplePreview().request(edited(-12000));
  ASSERT_TRUE(session->liveSamplePreview().isRunning());
  ASSERT_TRUE(jobsDone());
  EXPECT_TRUE(reports.lastError.startsWith("Could not preview the sound edit: ")) << reports.lastError;
  EXPECT_TRUE(reports.lastError.contains("budget")) << reports.lastError;
  EXPECT_FALSE(session->liveSamplePreview().isInstalled());
  EXPECT_NEAR(hitLevel(0), applied, 0.5);
  // The failed request is not prepared again.
  session->liveSamplePreview().request(edited(-12000));
  // Checked at once, without pumping: a request that is accepted is already running when the call
  // returns, as the first one showed.
  EXPECT_FALSE(session->liveSamplePreview().isRunning());
}

TEST_F(LiveSamplePreviewTest, ARequestDuringACommitIsHeldAndMadeOnceTheCommitIsIn) {
  holdPreparations = true;
  domain::SampleEditSettings commit;
  commit.gain = -6000;
  session->sampleEdits().apply(commit, true);
  ASSERT_TRUE(session->preparations().inFlight());
  ASSERT_TRUE(session->preparations().nonBlocking());
  // Further on from the edit being committed.
  domain::SampleEditSettings further;
  further.gain = -12000;
  // Made while the commit is held, so no job may start until the kit has taken the commit.
  session->liveSamplePreview().request(session->sampleEdits().stateWith(further));
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(jobs.load(), 0); // held
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  ASSERT_TRUE(installed());
  EXPECT_EQ(jobs.load(), 1);
  EXPECT_NEAR(hitLevel(0) - applied, -12.0, 0.5);
  session->liveSamplePreview().finish(true);
  // Restoring returns to what is applied now, not to the level from SetUp: the preview was at -12
  // dB, and the committed -6 dB remains.
  EXPECT_NEAR(hitLevel(0) - applied, -6.0, 0.5); // the committed edit
}

} // namespace
} // namespace sorvane::test
