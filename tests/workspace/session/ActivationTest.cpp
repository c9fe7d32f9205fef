/*
 * Follows a change from its request through background preparation to activation, where it either
 * replaces the session's state or leaves it alone. The tests step in between: a hook that throws
 * before the commit, a result of an older generation, a file that cannot be loaded, stops and
 * device restarts while a load is held. Each refusal is checked on the state and the undo list as
 * well as on the reported text. Work finishes only while the test pumps messages, so results are
 * read after waiting for idle().
 */
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <cmath>

namespace sorvane::test {
namespace {

using workspace_state::Change;

// Works on a copy, so the state passed in stays as it was and can still be compared with the
// session's current one.
std::shared_ptr<workspace_state::State> renamed(const workspace_state::State& state, const std::string& name) {
  auto next = std::make_shared<workspace_state::State>(state);
  next->kit.setPadName(0, name);
  return next;
}

TEST_F(SessionTest, AFailureBeforeTheCommitLeavesTheKitAndTheHistoryAsTheyWere) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  const auto before = session->state();
  // The undo size and the document's change count are noted as starting values because adopt() ran
  // first; the checks below look at the difference, not at fixed numbers.
  const auto undoBefore = session->undoHistory().entries().undo.size();
  const auto countBefore = session->document().changes();

  // The hook runs once the state is prepared but before it is committed, so the exception hits the
  // last point at which the session can still back out.
  session->preparations().setBeforeCommit(
      [](const workspace_state::PreparedState&) { throw std::runtime_error("Injected failure."); });
  ASSERT_TRUE(
      session->preparationFlow().request({}, 0, renamed(*before, "Snare"), Change::padPlayback, "rename pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(reports.lastError, "Could not apply change: Injected failure.");
  EXPECT_EQ(reports.status, "Could not apply change: Injected failure.");
  // Compares pointers: the session must still hold the very same state object, not an equal copy.
  EXPECT_EQ(session->state(), before);
  EXPECT_EQ(session->undoHistory().entries().undo.size(), undoBefore);
  EXPECT_EQ(session->document().changes(), countBefore);

  // The next change goes through once the fault is gone.
  session->preparations().setBeforeCommit(nullptr);
  // The same request as before, so the removed hook is the only thing that can explain the
  // different outcome. One accepted change adds one undo entry and one document change.
  ASSERT_TRUE(
      session->preparationFlow().request({}, 0, renamed(*before, "Snare"), Change::padPlayback, "rename pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(session->state()->kit.pad(0).name(), "Snare");
  EXPECT_EQ(session->undoHistory().entries().undo.size(), undoBefore + 1);
  EXPECT_EQ(session->document().changes(), countBefore + 1);
}

// Hands a result straight to activate(), without a request. The result is complete and even
// carries an error text, so only its generation, one behind the current one, can be the reason to
// drop it. Dropping it silently matters because a newer request may already own the status line.
TEST_F(SessionTest, AResultOfAnOlderGenerationIsDroppedWithoutAWord) {
  startOutput();
  const auto before = session->state();
  const auto status = reports.status;
  auto stale = std::make_shared<workspace_state::PreparedState>();
  stale->generation = session->preparations().generation() - 1;
  stale->change = Change::padPlayback;
  stale->state = renamed(*before, "late");
  stale->outputRate = 48000;
  stale->error = "never shown";
  session->preparationFlow().activate(stale);
  EXPECT_EQ(session->state(), before);
  EXPECT_EQ(reports.status, status);
  EXPECT_TRUE(session->undoHistory().entries().undo.empty());
}

TEST_F(SessionTest, AFailedPreparationNamesTheOperationAndAPublishedBounce) {
  startOutput();
  // A file that is not there fails the import with its name.
  ASSERT_TRUE(session->preparationFlow().request({"/nowhere/kick.wav"}, 0, nullptr, Change::loadSounds, "load sounds"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  // Only the start of the message is fixed; the reason after the file name is left open.
  EXPECT_TRUE(reports.lastError.startsWith("Could not load sounds: kick.wav: ")) << reports.lastError;
  EXPECT_TRUE(session->undoHistory().entries().undo.empty());

  // The text depends on the form of the location: one ending in .wav is worded as a single file, a
  // folder as several. The function needs no session, just a result with its location filled in.
  workspace_state::PreparedState bounced;
  bounced.bounceLocation = "/music/kick edited.wav";
  EXPECT_EQ(prototype::workspace::PreparationFlowPart::bounceLocationText(bounced),
            " The bounced WAV was saved at /music/kick edited.wav; the pads still use their previous sounds.");
  bounced.bounceLocation = "/music/bounces";
  EXPECT_EQ(prototype::workspace::PreparationFlowPart::bounceLocationText(bounced),
            " The bounced WAVs were saved at /music/bounces; the pads still use their previous sounds.");
}

// Stop all ends sounds, never a load in flight; a real device change after it
// still does.
TEST_F(SessionTest, StopAllDuringALoadLeavesTheLoadToLandButADeviceRestartStillStopsIt) {
  TempFolder folder;
  const auto path = folder.write("kick.wav", wavFloatFile(2, 48000, sine(2400, 48000.0, 110.0, 0.5f, 2)));
  startOutput();
  heartbeat->stop(); // no heartbeat: the activation itself judges
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "Stop all, then a device restart" : "Stop all twice");
    // The first pass leaves a sound on pad 0, so the restart pass loads onto pad 1, which is still
    // empty.
    const int pad = restart ? 1 : 0;
    const auto before = session->state();
    // Must be set before the request, or the load could finish before the stops arrive and the
    // test would prove nothing.
    holdPreparations = true;
    // The audition generation is taken at this moment and travels with the request, together with
    // the pad it is meant for. The activation can thus tell whether the output is still the one
    // the load was started for.
    ASSERT_TRUE(session->preparationFlow().request(
        {juce::String(path.string())}, pad, nullptr, Change::loadSounds, "load sounds", std::nullopt,
        session->selectedPad(), session->engineAuditionGeneration(),
        std::bitset<prototype::workspace::Session::padCount>().set((std::size_t)pad), std::nullopt,
        domain::SampleReplacementEditPolicy::resetEdit));
    ASSERT_TRUE(session->preparations().inFlight());
    session->stopAllSounds();
    // Lives until the end of the pass, so the engine's pointer to it stays valid until
    // audioDeviceStopped() is called below.
    FakeAudioDevice restarted(48000.0);
    if (restart)
      session->engineAudio().audioDeviceAboutToStart(&restarted);
    else
      session->stopAllSounds();
    holdPreparations = false;
    ASSERT_TRUE(pumpUntil([this] { return idle(); }));
    // Both passes have the same first stop and differ only in the second step. The load has to be
    // refused after the restart and has to land after a second stop.
    if (restart) {
      EXPECT_EQ(reports.lastError, "The kit or audio output changed while loading. Your kit and undo history "
                                   "are unchanged; review the files again.");
      EXPECT_EQ(session->state(), before);
      session->engineAudio().audioDeviceStopped();
    } else {
      EXPECT_TRUE(session->state()->padHoldsSound(0));
      // One entry, for the load itself: the two stops add nothing to the undo list.
      EXPECT_EQ(session->undoHistory().entries().undo.size(), 1u);
    }
  }
}

// The restart on its own, with no stop before it, is enough to refuse the load. The fake device
// stands in for the output coming back while the file is still being prepared.
TEST_F(SessionTest, ALoadWhoseDeviceRestartedMeanwhileChangesNothingAndSaysSo) {
  TempFolder folder;
  const auto path = folder.write("kick.wav", wavFloatFile(2, 48000, sine(2400, 48000.0, 110.0, 0.5f, 2)));
  startOutput();
  heartbeat->stop(); // no heartbeat: the activation itself finds the change
  holdPreparations = true;
  const auto before = session->state();
  // As a load onto pad 1 from the window starts it.
  ASSERT_TRUE(session->preparationFlow().request({juce::String(path.string())}, 0, nullptr, Change::loadSounds,
                                                 "load sounds", std::nullopt, session->selectedPad(),
                                                 session->engineAuditionGeneration(),
                                                 std::bitset<prototype::workspace::Session::padCount>().set(0),
                                                 std::nullopt, domain::SampleReplacementEditPolicy::resetEdit));
  ASSERT_TRUE(session->preparations().inFlight());
  FakeAudioDevice restarted(48000.0);
  session->engineAudio().audioDeviceAboutToStart(&restarted);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(reports.lastError, "The kit or audio output changed while loading. Your kit and undo history "
                               "are unchanged; review the files again.");
  EXPECT_EQ(session->state(), before);
  EXPECT_TRUE(session->undoHistory().entries().undo.empty());
  // Takes the device away from the engine before the local object it points to is destroyed.
  session->engineAudio().audioDeviceStopped();
}

// Goes the whole way from a file on disk to samples in an output buffer: the status texts, the
// pad's content and look, the undo entry and at last the sound.
TEST_F(SessionTest, AWavLoadedOntoPadOneIsAnnouncedAndPlaysWhenTriggered) {
  TempFolder folder;
  const auto samples = sine(4800, 48000.0, 440.0, 0.5f, 2);
  const auto path = folder.write("Snare Hit.wav", wavFloatFile(2, 48000, samples));
  startOutput();

  ASSERT_TRUE(
      session->preparationFlow().request({juce::String(path.string())}, 0, nullptr, Change::loadSounds, "load sounds"));
  // Set by the request itself, before any message is pumped.
  EXPECT_EQ(reports.status, "Loading your sounds...");
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(reports.status, "1 sound loaded. Play a pad or use the keyboard.");
  ASSERT_TRUE(session->state()->padHoldsSound(0));
  EXPECT_EQ(session->state()->kit.pad(0).appearance(), (domain::PadAppearance{2, 2})); // Snare in Amber
  ASSERT_EQ(session->undoHistory().entries().undo.size(), 1u);
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "load sounds");

  auto& engine = session->engineAudio();
  // The trigger is only queued here. It takes effect in the audio callback, which the test calls
  // itself in place of a device.
  engine.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  double energy = 0.0;
  // Eight blocks of 256 frames are 2048 frames, about 43 ms at 48 kHz, so the sound has time to
  // start. The magnitudes are summed because the positive and negative halves of a sine would
  // largely cancel out.
  for (int block = 0; block < 8; ++block) {
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
    for (float s : left)
      energy += std::abs(s);
  }
  EXPECT_GT(energy, 1.0);
}

} // namespace
} // namespace sorvane::test
