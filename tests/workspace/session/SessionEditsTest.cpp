/*
 * Exercises single-sound edits, tempo changes, normalization, replacement and shutdown on a
 * session with a scripted output. Many tests set `holdPreparations` to keep one preparation in
 * flight, look at what queues up or is turned away meanwhile, then release it and pump the message
 * loop until the session is idle. The flag has to be off while `startOutput` or `adopt` runs,
 * since both wait for a preparation to finish. Comparing the preparation generation before and
 * after a call shows whether it started any work.
 */
#include "tests/support/ThreadCount.h"
#include "tests/workspace/session/SessionFixture.h"

namespace sorvane::test {
namespace {

using workspace_state::Change;

// Thousandths of a decibel: -1000 is -1 dB. The other fields keep their defaults, so applying this
// also puts them back to default.
domain::SampleEditSettings gainOf(std::int32_t gain) {
  domain::SampleEditSettings edit;
  edit.gain = gain;
  return edit;
}

// Needs a pad with at least one layer, and the reference belongs to the state current at the call.
const domain::SampleEditSettings& padEdit(const prototype::workspace::Session& session, int pad) {
  return session.state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
}

TEST_F(SessionTest, EditsNeedTheOutputAndASound) {
  session->sampleEdits().apply(gainOf(-1000), true); // the current pad holds no sound
  EXPECT_TRUE(reports.lastError.isEmpty());

  auto state = stateWithSounds(*session->state(), {{0, {}}});
  startOutput();
  adopt(state);
  // The sound stays loaded while the output goes away, so the refusal that follows can only come
  // from the output.
  session->engineAudio().audioDeviceStopped();
  session->sampleEdits().apply(gainOf(-1000), true);
  EXPECT_EQ(reports.lastError, "Wait for the audio output before editing.");
  EXPECT_TRUE(session->sampleEdits().pending().empty());
  EXPECT_FALSE(session->sampleEdits().staged(0).has_value());
}

TEST_F(SessionTest, AnInvalidEditIsReportedAndQueuesNothing) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {48000, 1000, {}}}}));
  domain::SampleEditSettings edit;
  edit.trimEnd = 5000; // beyond the 1000-frame source
  session->sampleEdits().apply(edit, true);
  EXPECT_TRUE(reports.lastError.startsWith("Could not edit sound: "));
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_TRUE(session->sampleEdits().pending().empty());
}

// The flag passed to `apply` decides the grouping: true makes the edit its own undo step, false
// lets it merge with the waiting gesture. One commit in flight, one merged gesture and two
// separate edits give the four steps expected at the end.
TEST_F(SessionTest, AControllerGestureCollapsesIntoOneUndoStep) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  const auto undoBefore = session->undoHistory().entries().undo.size();
  holdPreparations = true;

  session->sampleEdits().apply(gainOf(-1000), true); // committed at once
  ASSERT_TRUE(session->preparations().inFlight());
  EXPECT_TRUE(session->preparations().nonBlocking());
  EXPECT_TRUE(session->sampleEdits().pending().empty());
  // No status text for an edit commit.
  EXPECT_NE(reports.status, "Applying edit pad 1...");

  // Each value replaces the one waiting, so only -4000 is left in a single queue entry.
  for (int gain : {-2000, -3000, -4000})
    session->sampleEdits().apply(gainOf(gain), false); // one controller gesture
  ASSERT_EQ(session->sampleEdits().pending().size(), 1u);
  EXPECT_EQ(session->sampleEdits().pending().front().targets.front().settings.gain, -4000);
  EXPECT_EQ(session->sampleEdits().staged(0)->gain, -4000);

  session->sampleEdits().apply(gainOf(-5000), true); // the Edit view: its own step
  session->sampleEdits().apply(gainOf(-6000), true);
  EXPECT_EQ(session->sampleEdits().pending().size(), 3u);

  holdPreparations = false;
  // `idle` looks only at the preparation in flight, so the wait also asks for an empty queue
  // before the final gain is read.
  ASSERT_TRUE(pumpUntil([this] { return idle() && session->sampleEdits().pending().empty(); }));
  EXPECT_EQ(padEdit(*session, 0).gain, -6000);
  EXPECT_EQ(session->undoHistory().entries().undo.size(), undoBefore + 4);
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "edit pad 1");
  EXPECT_EQ(reports.status, "Edit applied. Play the pad to hear it.");
  EXPECT_FALSE(session->sampleEdits().staged(0).has_value());
}

TEST_F(SessionTest, ATempoChangeWaitsForAnEditCommitAndIsIgnoredDuringOtherWork) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  holdPreparations = true;
  session->sampleEdits().apply(gainOf(-1000), true);
  ASSERT_TRUE(session->preparations().nonBlocking());
  session->sampleEdits().changePlaybackTempo(90.0, false);
  session->sampleEdits().changePlaybackTempo(100.0, true); // the newest value wins
  // Still the old tempo, because the change is kept back until the edit commit ends.
  EXPECT_EQ(session->state()->kit.playbackTempo().targetBpm, 120.0);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(session->state()->kit.playbackTempo(), (domain::KitPlaybackTempo{100.0, true}));
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "change playback tempo");
  // The tempo change builds on the committed edit and does not undo it.
  EXPECT_EQ(padEdit(*session, 0).gain, -1000);

  holdPreparations = true;
  // A playback change is not an edit commit, so a tempo asked for during it is dropped, not kept:
  // the target stays at 100.
  ASSERT_TRUE(session->preparationFlow().request({}, 0, nullptr, Change::padPlayback, "change playback on pad 1"));
  session->sampleEdits().changePlaybackTempo(110.0, false);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(session->state()->kit.playbackTempo().targetBpm, 100.0);
}

TEST_F(SessionTest, NormalisationTargetsTheCurrentPadOrTheSelection) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}, {1, {}}}));
  // Held so that the second call below meets a busy session.
  holdPreparations = true;
  session->sampleEdits().normalize(domain::SampleEditSettings{});
  EXPECT_EQ(reports.status, "Applying normalize pad 1...");
  const auto generation = session->preparations().generation();
  session->sampleEdits().normalize(domain::SampleEditSettings{}); // busy: silently nothing
  EXPECT_EQ(session->preparations().generation(), generation);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  holdPreparations = true;
  // The two low bits select pads 0 and 1, and the label changes from the pad's to the selection's.
  session->padSelection().assign(std::bitset<128>(0b11), true);
  session->sampleEdits().normalize(domain::SampleEditSettings{});
  EXPECT_EQ(reports.status, "Applying normalize selected pads...");
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  session->engineAudio().audioDeviceStopped();
  session->sampleEdits().normalize(domain::SampleEditSettings{});
  EXPECT_EQ(reports.lastError, "Wait for the audio output before editing.");
}

TEST_F(SessionTest, AnEditThatChangesNothingQueuesNothing) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  const auto generation = session->preparations().generation();
  // The pad already has default settings, so this edit equals what is there.
  session->sampleEdits().apply(domain::SampleEditSettings{}, true);
  EXPECT_EQ(session->preparations().generation(), generation);
  EXPECT_TRUE(session->sampleEdits().pending().empty());
}

// A trim given in frames of the current pad is converted to each selected pad's rate. For pad 1,
// 4801 * 44100 / 48000 is 4410.92, rounded to 4411. For pad 2 it would be 9602, but the sound has
// 4000 frames, so it stops at 3999.
TEST_F(SessionTest, AnEditOnSelectedPadsIsCarriedAcrossTheirRates) {
  startOutput();
  adopt(stateWithSounds(*session->state(),
                        {{0, {48000, 96000, {}}}, {1, {44100, 88200, {}}}, {2, {96000, 4000, {}}}, {3, {}}}));
  std::bitset<128> selection;
  for (int p : {0, 1, 2})
    selection.set(static_cast<std::size_t>(p));
  session->padSelection().assign(selection, true);
  session->setCurrentPad(0);

  domain::SampleEditSettings edit;
  edit.trimStart = 4801;
  auto next = session->sampleEdits().stateWith(edit);
  EXPECT_EQ(next->kit.pad(0).layers().front().edit().trimStart, 4801u);
  EXPECT_EQ(next->kit.pad(1).layers().front().edit().trimStart, 4411u); // 4410.92 at 44.1 kHz
  EXPECT_EQ(next->kit.pad(2).layers().front().edit().trimStart, 3999u); // clamped below its end
  EXPECT_EQ(next->kit.pad(3).layers().front().edit().trimStart, 0u);    // not selected

  // After this commit is noted, the same edit reaches pad 1 as frame 4801, without conversion
  // between the rates.
  session->editPreviews().noteCommit(std::nullopt, true);
  next = session->sampleEdits().stateWith(edit);
  EXPECT_EQ(next->kit.pad(1).layers().front().edit().trimStart, 4801u);

  // The selected pads' edits become one step labelled for the selection.
  session->sampleEdits().apply(edit, true);
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "edit selected pads");
}

TEST_F(SessionTest, ReplacementAndBounceCheckTheOutputTheGenerationAndThePolicy) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {48000, 48000, "Kick"}}}));
  const juce::File file("/music/new kick.wav");

  // The third argument is the policy for the pad's edits. 0 and 1 are accepted below; 2 is
  // neither, so the user is asked to choose.
  session->soundReplacement().replace(file, 0, 2, std::nullopt, std::nullopt);
  EXPECT_EQ(reports.lastError, "Choose whether to keep or reset the pad edits.");
  const auto stale = session->engineAudio().auditionGeneration() - 1;
  session->soundReplacement().replace(file, 0, 0, std::nullopt, stale);
  EXPECT_EQ(reports.lastError, "The audio output changed before replacing a sound. Please choose again.");
  // Silently nothing for an empty pad or one out of range.
  const auto generation = session->preparations().generation();
  // Pads 5 and 7 are empty and 128 is one past the last index. The unchanged generation shows that
  // none of the three calls started work.
  session->soundReplacement().replace(file, 5, 0, std::nullopt, std::nullopt);
  session->soundReplacement().replace(file, 128, 0, std::nullopt, std::nullopt);
  session->soundReplacement().bounce(file, 7, std::nullopt);
  EXPECT_EQ(session->preparations().generation(), generation);

  holdPreparations = true;
  session->soundReplacement().replace(file, 0, 1, domain::SampleEditSettings{}, std::nullopt);
  ASSERT_TRUE(session->preparations().inFlight());
  EXPECT_EQ(reports.status, "Applying replace sound on pad 1...");
  ASSERT_TRUE(session->preparations().padLabel(0));
  EXPECT_EQ(session->preparations().padLabel(0)->first, "Kick"); // the pad's name while it loads
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  // Stopped only after the replacement has settled, so both refusals come from the missing output
  // and not from a busy session.
  session->engineAudio().audioDeviceStopped();
  session->soundReplacement().bounce(juce::File("/music/kick edited.wav"), 0, std::nullopt);
  EXPECT_EQ(reports.lastError, "Wait for the audio output before bouncing a sound.");
  session->soundReplacement().replace(file, 0, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(reports.lastError, "Wait for the audio output before replacing a sound.");
}

// The baseline must be taken without a session, so the one from `SetUp` goes first and the loop is
// pumped for a while to let its threads end.
TEST_F(SessionTest, ShutdownCancelsWhatRunsAndJoinsEveryThread) {
  heartbeat.reset();
  session.reset();
  pumpUntil([] { return false; }, 50);
  const std::size_t before = threadCount();
  session = std::make_unique<prototype::workspace::Session>(nullptr);
  heartbeat = std::make_unique<SessionHeartbeat>(*session);
  // Comes before the hold, because it waits for a preparation that a held session would not
  // finish.
  startOutput();
  holdPreparations = true;
  // Read after the output has started, so the preparations made for it are not counted.
  const int started = startedPreparations;
  const int cancelled = cancelledPreparations;
  ASSERT_TRUE(session->preparationFlow().request({"/music/kick.wav"}, 0, nullptr, Change::loadSounds, "load sounds"));
  // Running, not merely queued: a queued job is removed without running.
  ASSERT_TRUE(pumpUntil([&] { return startedPreparations > started; }));
  EXPECT_GT(threadCount(), before);
  // The heartbeat refers to the session and must go first. The hold is still on when the session
  // is destroyed, so cancellation is what ends the job.
  heartbeat.reset();
  session.reset(); // waits for the held job, which sees the raised flags
  EXPECT_EQ(cancelledPreparations, cancelled + 1);
  EXPECT_EQ(threadCountSettledTo(before), before);
}

} // namespace
} // namespace sorvane::test
