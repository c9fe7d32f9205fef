/*
 * Drives sample edits, tempo changes, normalisation, replacing and bouncing through the
 * workspace's public calls. With holdPreparations set, one preparation stays in flight, which lets
 * the tests see what later calls do meanwhile: queue up, merge, wait or be ignored. Clearing it
 * and pumping until idle lets the work land. The preparation generation serves as a witness for
 * calls that should start nothing, since it stays the same for them. The last test takes the
 * workspace down in the middle of a job.
 */
#include "tests/support/ThreadCount.h"
#include "tests/workspace/session/WorkspaceFixture.h"

namespace sorvane::test {
namespace {

using workspace_state::Change;

domain::SampleEditSettings gainOf(std::int32_t gain) {
  domain::SampleEditSettings edit;
  edit.gain = gain;
  return edit;
}

// The pad must hold a sound, since front() on an empty list of layers is undefined. The result
// points into the current state, so read it at once and don't keep it across a change.
const domain::SampleEditSettings& padEdit(const prototype::AppWorkspace& workspace, int pad) {
  return workspace.state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit();
}

TEST_F(WorkspaceTest, EditsNeedTheOutputAndASound) {
  workspace->applySampleEdit(gainOf(-1000), true); // the current pad holds no sound
  EXPECT_TRUE(workspace->lastErrorText().isEmpty());

  auto state = stateWithSounds(*workspace->state(), {{0, {}}});
  startOutput();
  adopt(state);
  // Stopped only after the pad has its sound, so the missing output is the one reason left to
  // refuse. Unlike the empty pad above, this case is reported.
  workspace->engineAudio().audioDeviceStopped();
  workspace->applySampleEdit(gainOf(-1000), true);
  EXPECT_EQ(workspace->lastErrorText(), "Wait for the audio output before editing.");
  EXPECT_TRUE(workspace->pendingEdits().empty());
  // A refused edit must not stay staged either, or the pad would show a value that was never
  // applied.
  EXPECT_FALSE(workspace->stagedEdit(0).has_value());
}

// The edit is checked before anything is prepared: the error is there at once, without pumping,
// and neither a job nor a queue entry exists.
TEST_F(WorkspaceTest, AnInvalidEditIsReportedAndQueuesNothing) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {48000, 1000, {}}}}));
  domain::SampleEditSettings edit;
  edit.trimEnd = 5000; // beyond the 1000-frame source
  workspace->applySampleEdit(edit, true);
  EXPECT_TRUE(workspace->lastErrorText().startsWith("Could not edit sound: "));
  EXPECT_FALSE(workspace->isPreparationInFlight());
  EXPECT_TRUE(workspace->pendingEdits().empty());
}

TEST_F(WorkspaceTest, AControllerGestureCollapsesIntoOneUndoStep) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {}}}));
  const auto undoBefore = workspace->undoHistory().undo.size();
  holdPreparations = true;

  // Nothing is running yet, so this edit goes straight into preparation and leaves the queue
  // empty. It is held there, which forces the edits that follow to wait in the queue.
  workspace->applySampleEdit(gainOf(-1000), true); // committed at once
  ASSERT_TRUE(workspace->isPreparationInFlight());
  EXPECT_TRUE(workspace->isPreparationNonBlocking());
  EXPECT_TRUE(workspace->pendingEdits().empty());
  // No status text for an edit commit.
  EXPECT_NE(workspace->statusText(), "Applying edit pad 1...");

  // With false as the second argument an edit may merge into the waiting one. Three calls leave
  // one entry with the newest gain, -4000, and the staged edit shows the same value.
  for (int gain : {-2000, -3000, -4000})
    workspace->applySampleEdit(gainOf(gain), false); // one controller gesture
  ASSERT_EQ(workspace->pendingEdits().size(), 1u);
  EXPECT_EQ(workspace->pendingEdits().front().targets.front().settings.gain, -4000);
  EXPECT_EQ(workspace->stagedEdit(0)->gain, -4000);

  workspace->applySampleEdit(gainOf(-5000), true); // the Edit view: its own step
  workspace->applySampleEdit(gainOf(-6000), true);
  // One merged gesture and two separate edits. The calls with true neither merge with each other
  // nor change the gesture before them.
  EXPECT_EQ(workspace->pendingEdits().size(), 3u);

  holdPreparations = false;
  // Waits for the queue as well, because every queued entry is a further commit after the one that
  // was held.
  ASSERT_TRUE(pumpUntil([this] { return idle() && workspace->pendingEdits().empty(); }));
  EXPECT_EQ(padEdit(*workspace, 0).gain, -6000);
  // Four steps: the first edit, the gesture and the two separate edits. Six edits were sent, and
  // undo goes back over the gesture as a whole.
  EXPECT_EQ(workspace->undoHistory().undo.size(), undoBefore + 4);
  EXPECT_EQ(workspace->undoHistory().undo.back().label, "edit pad 1");
  EXPECT_EQ(workspace->statusText(), "Edit applied. Play the pad to hear it.");
  EXPECT_FALSE(workspace->stagedEdit(0).has_value());
}

TEST_F(WorkspaceTest, ATempoChangeWaitsForAnEditCommitAndIsIgnoredDuringOtherWork) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {}}}));
  holdPreparations = true;
  workspace->applySampleEdit(gainOf(-1000), true);
  ASSERT_TRUE(workspace->isPreparationNonBlocking());
  workspace->changePlaybackTempo(90.0, false);
  workspace->changePlaybackTempo(100.0, true); // the newest value wins
  // Still the starting tempo: neither call touches the state while the edit is in flight.
  EXPECT_EQ(workspace->state()->kit.playbackTempo().targetBpm, 120.0);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->state()->kit.playbackTempo(), (domain::KitPlaybackTempo{100.0, true}));
  EXPECT_EQ(workspace->undoHistory().undo.back().label, "change playback tempo");
  // The waiting tempo change is applied on top of the committed edit, so the new gain must survive
  // it.
  EXPECT_EQ(padEdit(*workspace, 0).gain, -1000);

  holdPreparations = true;
  // A playback change is not an edit commit, so the tempo of 110 is dropped instead of kept for
  // later, and 100 still stands after the work is done.
  ASSERT_TRUE(workspace->beginPreparation({}, 0, nullptr, Change::padPlayback, "change playback on pad 1"));
  workspace->changePlaybackTempo(110.0, false);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->state()->kit.playbackTempo().targetBpm, 100.0);
}

TEST_F(WorkspaceTest, NormalisationTargetsTheCurrentPadOrTheSelection) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {}}, {1, {}}}));
  holdPreparations = true;
  workspace->normalizePads(domain::SampleEditSettings{});
  EXPECT_EQ(workspace->statusText(), "Applying normalize pad 1...");
  // Taken while the first normalisation is held; a second one that started would move it on.
  const auto generation = workspace->currentPreparationGeneration();
  workspace->normalizePads(domain::SampleEditSettings{}); // busy: silently nothing
  EXPECT_EQ(workspace->currentPreparationGeneration(), generation);
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  holdPreparations = true;
  // Bits 0 and 1 select the first two pads. The label now names the selection instead of the
  // current pad.
  workspace->setPadSelection(std::bitset<128>(0b11), true);
  workspace->normalizePads(domain::SampleEditSettings{});
  EXPECT_EQ(workspace->statusText(), "Applying normalize selected pads...");
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  workspace->engineAudio().audioDeviceStopped();
  workspace->normalizePads(domain::SampleEditSettings{});
  EXPECT_EQ(workspace->lastErrorText(), "Wait for the audio output before editing.");
}

TEST_F(WorkspaceTest, AnEditThatChangesNothingQueuesNothing) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {}}}));
  const auto generation = workspace->currentPreparationGeneration();
  // The settings equal those the pad already has. Passing true would commit a real change at once,
  // so an unchanged generation shows that the comparison comes first.
  workspace->applySampleEdit(domain::SampleEditSettings{}, true);
  EXPECT_EQ(workspace->currentPreparationGeneration(), generation);
  EXPECT_TRUE(workspace->pendingEdits().empty());
}

// Trim positions are meant as times by default, so one edit gives different frame numbers on pads
// of different rates. The rates and lengths below are picked to show a conversion, a clamp and an
// untouched pad.
TEST_F(WorkspaceTest, AnEditOnSelectedPadsIsCarriedAcrossTheirRates) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(),
                        {{0, {48000, 96000, {}}}, {1, {44100, 88200, {}}}, {2, {96000, 4000, {}}}, {3, {}}}));
  std::bitset<128> selection;
  for (int p : {0, 1, 2})
    selection.set(static_cast<std::size_t>(p));
  workspace->setPadSelection(selection, true);
  workspace->setCurrentPad(0);

  domain::SampleEditSettings edit;
  // Counted at the current pad's 48 kHz. Pad 1 gets 4801 * 44100 / 48000 = 4410.92, rounded to
  // 4411. Pad 2 would get 9602 at 96 kHz, but has only 4000 frames, so it stops at 3999.
  edit.trimStart = 4801;
  auto next = workspace->stateWithSampleEdit(edit);
  EXPECT_EQ(next->kit.pad(0).layers().front().edit().trimStart, 4801u);
  EXPECT_EQ(next->kit.pad(1).layers().front().edit().trimStart, 4411u); // 4410.92 at 44.1 kHz
  EXPECT_EQ(next->kit.pad(2).layers().front().edit().trimStart, 3999u); // clamped below its end
  EXPECT_EQ(next->kit.pad(3).layers().front().edit().trimStart, 0u);    // not selected

  // Positions now count as plain frames, so pad 1 takes 4801 without conversion. It has 88200
  // frames, so no clamp is involved.
  workspace->editPositionsInFrames = true;
  next = workspace->stateWithSampleEdit(edit);
  EXPECT_EQ(next->kit.pad(1).layers().front().edit().trimStart, 4801u);

  // The selected pads' edits become one step labelled for the selection.
  workspace->applySampleEdit(edit, true);
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->undoHistory().undo.back().label, "edit selected pads");
}

// The third argument of replaceSound is the edit policy: 0 and 1 are accepted, 2 is refused with a
// request to choose. Bad policy, old generation and stopped output are reported, while a pad
// without a sound is passed over in silence.
TEST_F(WorkspaceTest, ReplacementAndBounceCheckTheOutputTheGenerationAndThePolicy) {
  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {48000, 48000, "Kick"}}}));
  const juce::File file("/music/new kick.wav");

  workspace->replaceSound(file, 0, 2, std::nullopt, std::nullopt);
  EXPECT_EQ(workspace->lastErrorText(), "Choose whether to keep or reset the pad edits.");
  // One behind the current generation, as if the output had changed while a file was being chosen.
  // The policy is valid here, so this check alone decides.
  const auto stale = workspace->engineAudio().auditionGeneration() - 1;
  workspace->replaceSound(file, 0, 0, std::nullopt, stale);
  EXPECT_EQ(workspace->lastErrorText(), "The audio output changed before replacing a sound. Please choose again.");
  // Silently nothing for an empty pad or one out of range.
  const auto generation = workspace->currentPreparationGeneration();
  workspace->replaceSound(file, 5, 0, std::nullopt, std::nullopt);
  workspace->replaceSound(file, 128, 0, std::nullopt, std::nullopt);
  workspace->bounceSound(file, 7, std::nullopt);
  EXPECT_EQ(workspace->currentPreparationGeneration(), generation);

  holdPreparations = true;
  workspace->replaceSound(file, 0, 1, domain::SampleEditSettings{}, std::nullopt);
  ASSERT_TRUE(workspace->isPreparationInFlight());
  EXPECT_EQ(workspace->statusText(), "Applying replace sound on pad 1...");
  // Asserted first because the next line dereferences the result.
  ASSERT_TRUE(workspace->pendingPadLabel(0));
  EXPECT_EQ(workspace->pendingPadLabel(0)->first, "Kick"); // the pad's name while it loads
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  workspace->engineAudio().audioDeviceStopped();
  workspace->bounceSound(juce::File("/music/kick edited.wav"), 0, std::nullopt);
  EXPECT_EQ(workspace->lastErrorText(), "Wait for the audio output before bouncing a sound.");
  // The same arguments with a working output would be accepted, so the stopped device is what gets
  // reported.
  workspace->replaceSound(file, 0, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(workspace->lastErrorText(), "Wait for the audio output before replacing a sound.");
}

TEST_F(WorkspaceTest, ShutdownCancelsWhatRunsAndJoinsEveryThread) {
  // The fixture's own workspace goes first, so the thread count below is a baseline without any
  // workspace.
  workspace.reset();
  // The condition is never true, so this simply pumps until its limit and gives the old
  // workspace's remaining work time to finish.
  pumpUntil([] { return false; }, 50);
  const std::size_t before = threadCount();
  workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), nullptr);
  startOutput();
  holdPreparations = true;
  // The counters are compared with these starting values, so preparations counted earlier do not
  // disturb the result.
  const int started = startedPreparations;
  const int cancelled = cancelledPreparations;
  ASSERT_TRUE(workspace->beginPreparation({"/music/kick.wav"}, 0, nullptr, Change::loadSounds, "load sounds"));
  // Running, not merely queued: a queued job is removed without running.
  ASSERT_TRUE(pumpUntil([&] { return startedPreparations > started; }));
  EXPECT_GT(threadCount(), before);
  workspace.reset(); // waits for the held job, which sees the raised flags
  EXPECT_EQ(cancelledPreparations, cancelled + 1);
  // Back at the baseline, so the workspace left no thread behind even though a job was running
  // when it was destroyed.
  EXPECT_EQ(threadCountSettledTo(before), before);
}

} // namespace
} // namespace sorvane::test
