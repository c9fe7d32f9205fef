/*
 * Covers requests to the preparation flow and the undo history that works alongside it. A refused
 * request returns false and leaves generation and status alone, while an accepted one raises the
 * generation and runs asynchronously. Setting holdPreparations keeps it pending, so a test can
 * inspect labels, loading auditions and cancelling in mid-flight. Undo and redo finish
 * asynchronously as well, so tests pump until idle before reading their result, whereas a tempo
 * change is in the state and the history as soon as the call returns.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <limits>

namespace sorvane::test {
namespace {

using workspace_state::Change;

TEST_F(SessionTest, RequestsAreRefusedSilentlyByTheTableOfChecks) {
  // No output rate yet.
  EXPECT_FALSE(session->preparationFlow().request({}, 0, nullptr, Change::reprepare, {}));
  startOutput();
  // Both values are taken once the output runs. Comparing them after the refusals shows that a
  // refused request neither uses up a generation nor touches the status text.
  const auto generation = session->preparations().generation();
  const auto status = reports.status;

  // A stale audition generation.
  const auto audition = session->engineAudio().auditionGeneration();
  // The last argument is the audition generation the caller saw. One less than the current value
  // means the audition has moved on, so the request is out of date.
  EXPECT_FALSE(session->preparationFlow().request({}, 0, nullptr, Change::padPlayback, "x", std::nullopt, std::nullopt,
                                                  audition - 1));
  // Files that do not fit the pads.
  EXPECT_FALSE(
      session->preparationFlow().request({"/a.wav", "/b.wav", "/c.wav"}, 126, nullptr, Change::loadSounds, "x"));
  // Three files starting at 126 would need pad 128, one past the last. A selection has to fit as
  // well: one file may fill several selected pads, but three files for five pads are refused.
  std::bitset<128> five;
  for (int p : {1, 2, 3, 4, 5})
    five.set(static_cast<std::size_t>(p));
  EXPECT_FALSE(session->preparationFlow().request({"/a.wav", "/b.wav", "/c.wav"}, 0, nullptr, Change::loadSounds, "x",
                                                  {}, {}, {}, five));
  EXPECT_EQ(session->preparations().generation(), generation);
  EXPECT_EQ(reports.status, status);
  EXPECT_FALSE(session->preparations().inFlight());

  // One in flight refuses the next; the generation stays.
  holdPreparations = true;
  // Two files from 126 use exactly the last two pads, 126 and 127, the upper limit of what fits.
  EXPECT_TRUE(session->preparationFlow().request({"/music/kick.wav", "/music/snare.wav"}, 126, nullptr,
                                                 Change::selectedSampleEdits, "reverse selected sounds"));
  EXPECT_EQ(session->preparations().generation(), generation + 1);
  // Refused although it names no files and would otherwise be valid: only one preparation may be
  // in flight.
  EXPECT_FALSE(session->preparationFlow().request({}, 0, nullptr, Change::padPlayback, "x"));
  EXPECT_EQ(session->preparations().generation(), generation + 1);
  // Files made it a load, shown with the files' names on their pads.
  EXPECT_EQ(reports.status, "Loading your sounds...");
  // padLabel() is empty for a pad that is not being loaded, so this is asserted before the result
  // is dereferenced.
  ASSERT_TRUE(session->preparations().padLabel(126));
  EXPECT_EQ(session->preparations().padLabel(126)->first, "kick");
  EXPECT_EQ(session->preparations().padLabel(127)->first, "snare");
  // With the look they will have: Kick in Coral, Snare in Amber.
  EXPECT_EQ(session->preparations().padLabel(126)->second, 0x0101);
  EXPECT_EQ(session->preparations().padLabel(127)->second, 0x0202);
  EXPECT_TRUE(session->undoHistory().canCancelLoading());
  const auto* loading = session->loadingAuditions().audition(0);
  // There is no audition, and the pointer is null, when nothing is loading.
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->sources.size(), 2u);
  // padSource maps a pad to an index in sources: the first file is 0 and the second is 1.
  EXPECT_EQ(loading->padSource[126], 0);
  EXPECT_EQ(loading->padSource[127], 1);
}

TEST_F(SessionTest, ARepreparationLeavesTheNoticeOfAFailedActivationShown) {
  startOutput();
  // The hook throws when the prepared state is about to be committed, after the request itself has
  // been accepted. This is why request() still returns true below and the failure appears only in
  // the status.
  session->preparations().setBeforeCommit(
      [](const workspace_state::PreparedState&) { throw std::runtime_error("Injected failure."); });
  ASSERT_TRUE(session->preparationFlow().request({}, 0, stateWithSounds(*session->state(), {{0, {}}}),
                                                 Change::padPlayback, "change playback on pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  const auto notice = reports.status;
  ASSERT_TRUE(notice.startsWith("Could not apply change: "));
  // Removed before the restart, otherwise the repeated preparation would fail in the same way.
  session->preparations().setBeforeCommit(nullptr);

  // The output restarts: the heartbeat prepares the kit again without a word.
  const auto generation = session->preparations().generation();
  // The restart makes the prepared kit out of date for the output. The heartbeat notices this
  // while the test pumps, with no request made here.
  session->engineAudio().audioDeviceStopped();
  session->engineAudio().audioDeviceAboutToStart(device.get());
  // Waiting for a higher generation shows that the new preparation has really begun. Without it,
  // the status could be compared before anything had a chance to overwrite it.
  ASSERT_TRUE(pumpUntil([&] { return session->preparations().generation() > generation; }));
  EXPECT_EQ(reports.status, notice);
  ASSERT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }));
}

TEST_F(SessionTest, OneFileOnSelectedPadsSharesOneAuditionSource) {
  startOutput();
  holdPreparations = true;
  std::bitset<128> pads;
  for (int p : {4, 5, 6})
    pads.set(static_cast<std::size_t>(p));
  ASSERT_TRUE(session->preparationFlow().request({"/music/loop.wav"}, 0, nullptr, Change::loadSounds, "load sounds", {},
                                                 {}, {}, pads));
  const auto* loading = session->loadingAuditions().audition(0);
  ASSERT_NE(loading, nullptr);
  // Three pads but one file, so the file is listed once and pads 4, 5 and 6 all point to index 0.
  // Pad 3 is not in the selection and has -1, meaning no source.
  EXPECT_EQ(loading->sources.size(), 1u);
  for (int p : {4, 5, 6})
    EXPECT_EQ(loading->padSource[static_cast<std::size_t>(p)], 0);
  EXPECT_EQ(loading->padSource[3], -1);
}

// A load guarded by the audition generation, as the window's are, holds
// the browser's audition back only while it runs.
TEST_F(SessionTest, UndoCancelsALoadInFlightAndLeavesTheHistoryAlone) {
  startOutput();
  session->browsing().setActive(true);
  const auto undoEntries = session->undoHistory().entries().undo.size();
  // Held for both rounds, so undo() is certain to find the load still in flight.
  holdPreparations = true;
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "unguarded");
    const int cancelledBefore = cancelledPreparations;
    // The guard is the generation current at this moment, so the request passes the check that
    // refuses a stale one.
    const auto guard = guarded ? std::optional(session->engineAuditionGeneration()) : std::nullopt;
    ASSERT_TRUE(session->preparationFlow().request({"/music/kick.wav"}, 0, nullptr, Change::loadSounds, "load sounds",
                                                   std::nullopt, std::nullopt, guard));
    EXPECT_FALSE(session->browsing().conditionsHold());
    const auto generation = session->preparations().generation();
    // While a load is in flight, undo cancels it instead of stepping back in the history. Both
    // lists therefore stay as they were, and the label and the loading audition disappear with the
    // load.
    session->undoHistory().undo();
    EXPECT_EQ(reports.status, "Sound loading cancelled. Your pads are unchanged.");
    EXPECT_FALSE(session->preparations().inFlight());
    EXPECT_FALSE(session->preparations().padLabel(0).has_value());
    // Cancelling raises the generation too, so it does not count accepted requests only.
    EXPECT_GT(session->preparations().generation(), generation);
    EXPECT_EQ(session->loadingAuditions().audition(0), nullptr);
    EXPECT_EQ(session->undoHistory().entries().undo.size(), undoEntries);
    EXPECT_TRUE(session->undoHistory().entries().redo.empty());
    EXPECT_TRUE(session->browsing().conditionsHold()) << "the browser may audition again";
    // The cancelled job ends without a result.
    EXPECT_TRUE(pumpUntil([&] { return cancelledPreparations > cancelledBefore; }));
  }
}

// Without an output rate, undo and redo start nothing and the generation stays 0. During an edit
// commit undo is ignored, unlike during a sound load, which it cancels.
TEST_F(SessionTest, UndoDuringAnEditCommitAndWithoutOutputDoesNothing) {
  session->undoHistory().undo();
  session->undoHistory().redo();
  EXPECT_EQ(session->preparations().generation(), 0u);

  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  holdPreparations = true;
  domain::SampleEditSettings edit;
  edit.gain = -3000;
  session->sampleEdits().apply(edit, true);
  ASSERT_TRUE(session->preparations().inFlight());
  const auto generation = session->preparations().generation();
  // The same preparation must still be running afterwards, so both the in-flight flag and the
  // generation are compared.
  session->undoHistory().undo();
  EXPECT_TRUE(session->preparations().inFlight());
  EXPECT_EQ(session->preparations().generation(), generation);
}

TEST_F(SessionTest, TempoChangesAreUndoneAndRedoneThroughTheHistory) {
  startOutput();
  // One value below the range, one above it, and NaN. NaN makes every ordered comparison false, so
  // a check that only looks for "too low or too high" would let it through.
  for (double bad : {19.9, 300.5, std::numeric_limits<double>::quiet_NaN()})
    session->sampleEdits().changePlaybackTempo(bad, false);
  EXPECT_TRUE(session->undoHistory().entries().undo.empty());

  session->sampleEdits().changePlaybackTempo(96.0, false);
  // The tempo has to reach the kit and the running engine together, and leave exactly one undo
  // entry.
  EXPECT_EQ(session->state()->kit.playbackTempo().targetBpm, 96.0);
  EXPECT_EQ(session->engineAudio().kitTempo().tempo, 96.0);
  ASSERT_EQ(session->undoHistory().entries().undo.size(), 1u);
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "change playback tempo");

  session->undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(reports.status, "Undid change playback tempo.");
  // 120 BPM is the tempo the kit had before the change, and the undone step moves to the redo
  // list.
  EXPECT_EQ(session->state()->kit.playbackTempo().targetBpm, 120.0);
  ASSERT_EQ(session->undoHistory().entries().redo.size(), 1u);

  session->undoHistory().redo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(reports.status, "Redid change playback tempo.");
  EXPECT_EQ(session->state()->kit.playbackTempo().targetBpm, 96.0);

  // A new operation after an undo empties the redo list.
  session->undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  session->sampleEdits().changePlaybackTempo(100.0, false);
  EXPECT_TRUE(session->undoHistory().entries().redo.empty());
}

TEST_F(SessionTest, UndoAndRedoCarryTheSamplerSnapshotsSwapped) {
  startOutput();
  const auto sounds = stateWithSounds(*session->state(), {{0, {}}});
  // Refers into sounds, which lives to the end of the test. That state is never adopted; it only
  // supplies a sample for the snapshots.
  const auto& sample = *sounds->samples[0];
  // The snapshots differ in pitch alone, which serves as the mark that tells the two apart after
  // each swap.
  const auto snapshot = [&sample](std::int32_t pitch) {
    return workspace_state::SamplerSourceSnapshot{sample, sample, sample.audio, 120.0,
                                                  120.0,  false,  pitch,        domain::StretchEngine::Orlith};
  };
  session->sampleEdits().changePlaybackTempo(96.0, false);
  // The entry made by the tempo change is copied, given snapshots and put back in place of the
  // newest one, so the history stays one entry long.
  auto recorded = session->undoHistory().entries().undo.back();
  recorded.samplerSnapshotToRestore = snapshot(-100); // before the operation
  recorded.samplerSnapshotExpected = snapshot(200);   // right after it
  recorded.arrangement = 1;
  session->undoHistory().replaceNewestUndoEntry(recorded);

  // Undoing turns the pair round: restore -100 and expect 200 become restore 200 and expect -100
  // in the redo entry. Redo turns it back, while the arrangement number travels unchanged.
  session->undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  ASSERT_EQ(session->undoHistory().entries().redo.size(), 1u);
  // Points into the redo list, so it must not be used after the redo() below takes the entry out.
  const auto& undone = session->undoHistory().entries().redo.back();
  ASSERT_TRUE(undone.samplerSnapshotToRestore && undone.samplerSnapshotExpected);
  EXPECT_EQ(undone.samplerSnapshotToRestore->pitchCents, 200);
  EXPECT_EQ(undone.samplerSnapshotExpected->pitchCents, -100);
  EXPECT_EQ(undone.samplerSnapshotExpected->viewSource.source.id(), sample.source.id());
  EXPECT_EQ(undone.arrangement, 1);

  session->undoHistory().redo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  const auto& redone = session->undoHistory().entries().undo.back();
  ASSERT_TRUE(redone.samplerSnapshotToRestore && redone.samplerSnapshotExpected);
  EXPECT_EQ(redone.samplerSnapshotToRestore->pitchCents, -100);
  EXPECT_EQ(redone.samplerSnapshotExpected->pitchCents, 200);
}

TEST_F(SessionTest, TheHundredAndFirstChangeDropsTheFirst) {
  startOutput();
  // Each entry holds the state before its change: the first 120 BPM, the second 60, the last 159.
  // With 101 entries and room for 100, the first is dropped and 60 to 159 remain.
  for (int n = 0; n < 101; ++n)
    session->sampleEdits().changePlaybackTempo(60.0 + n, false);
  // A reference to the live list, so the size check at the end of the test sees the entry added by
  // the edit.
  const auto& undo = session->undoHistory().entries().undo;
  ASSERT_EQ(undo.size(), 100u);
  // The entry of the first change (the 120 BPM state) is gone; the oldest kept is 60 BPM.
  EXPECT_EQ(undo.front().state->kit.playbackTempo().targetBpm, 60.0);

  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  domain::SampleEditSettings edit;
  edit.gain = -1000;
  // The list is already full, so this edit pushes out another entry: the size stays 100 and the
  // status mentions the limit.
  session->sampleEdits().apply(edit, true);
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(reports.status, "Edit applied. Undo keeps the latest 100 changes.");
  EXPECT_EQ(undo.size(), 100u);
}

} // namespace
} // namespace sorvane::test
