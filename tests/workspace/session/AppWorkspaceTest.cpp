/*
 * Drives a whole workspace through its public calls and checks what a user would see: the status
 * text, the pads' pending labels, the kit state and the undo history. Most tests start the output
 * first, because a preparation is refused while there is no output rate. An accepted request
 * raises the preparation generation and stays in flight until the message loop is pumped to idle,
 * so results are read after pumpUntil. Setting holdPreparations keeps a request in flight, so that
 * the state between request and result can be examined.
 */
#include "tests/workspace/session/WorkspaceFixture.h"

#include "kit/PadColours.h"

#include <limits>

namespace sorvane::test {
namespace {

using workspace_state::Change;

// Compared word for word with the status text, so a change of wording in the workspace has to be
// made here as well.
const juce::String dropHint = "Drop audio files onto the pads, or select a pad and choose Load sounds.";

// Searches the direct children only and returns the first label whose tooltip matches exactly. The
// parent keeps ownership, and nullptr means no match, so callers assert before they use the
// result.
juce::Label* labelWithTooltip(juce::Component& parent, const juce::String& tooltip) {
  for (auto* child : parent.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getTooltip() == tooltip)
      return label;
  return nullptr;
}

TEST_F(WorkspaceTest, AStandaloneWorkspaceWithoutOutputShowsTheDropHintAndPreparesNothing) {
  EXPECT_EQ(workspace->statusText(), dropHint);
  // The hint is already set as text while its display is still hidden; the two are separate
  // states.
  EXPECT_FALSE(workspace->statusVisible());
  EXPECT_EQ(workspace->engineAudio().deviceSampleRate(), 0u);
  EXPECT_FALSE(workspace->isHosted());
  EXPECT_EQ(workspace->state()->kit.name(), "Personal kit");
  EXPECT_EQ(workspace->getWidth(), 1060);
  EXPECT_EQ(workspace->getHeight(), 800);
  // With the output stopped the heartbeat requests no preparation.
  pumpUntil([] { return false; }, 150);
  // The predicate above is never true, so the pump runs to its limit and gives a heartbeat time to
  // act. Generation 0 then shows that no request was accepted.
  EXPECT_EQ(workspace->currentPreparationGeneration(), 0u);
}

TEST_F(WorkspaceTest, AHostedWorkspaceBorrowsTheEngineAndNamesTheHostAudio) {
  // Declared before the workspace that borrows it, so it is destroyed after it.
  prototype::SamplerAudio host;
  prototype::AppWorkspace hosted(true, juce::File(), juce::Image(), &host);
  EXPECT_TRUE(hosted.isHosted());
  EXPECT_EQ(&hosted.engineAudio(), &host);
  // Building a hosted workspace must not start the output of the borrowed engine.
  EXPECT_FALSE(host.outputStarted());
  EXPECT_FALSE(hosted.audioStatusButton().isVisible());
  const auto* label = labelWithTooltip(hosted, "Audio output and buffer size are controlled by your host.");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
}

TEST_F(WorkspaceTest, RequestsAreRefusedSilentlyByTheTableOfChecks) {
  // No output rate yet.
  EXPECT_FALSE(workspace->beginPreparation({}, 0, nullptr, Change::reprepare, {}));
  startOutput();
  // Taken once the output runs and compared again after the refusals, so one that raised the
  // generation or wrote a message would show.
  const auto generation = workspace->currentPreparationGeneration();
  const auto status = workspace->statusText();

  // A stale audition generation.
  const auto audition = workspace->engineAudio().auditionGeneration();
  // One less than the current audition generation differs from it whatever its value, so the
  // request counts as made for an earlier audition.
  EXPECT_FALSE(
      workspace->beginPreparation({}, 0, nullptr, Change::padPlayback, "x", std::nullopt, std::nullopt, audition - 1));
  // Files that do not fit the pads.
  EXPECT_FALSE(workspace->beginPreparation({"/a.wav", "/b.wav", "/c.wav"}, 126, nullptr, Change::loadSounds, "x"));
  // The call above would need pads 126 to 128, and 127 is the last. Here the pads exist, but three
  // files suit five selected pads neither as one file for each nor as one file for all.
  std::bitset<128> five;
  for (int p : {1, 2, 3, 4, 5})
    five.set(static_cast<std::size_t>(p));
  EXPECT_FALSE(workspace->beginPreparation({"/a.wav", "/b.wav", "/c.wav"}, 0, nullptr, Change::loadSounds, "x", {}, {},
                                           {}, five));
  EXPECT_EQ(workspace->currentPreparationGeneration(), generation);
  EXPECT_EQ(workspace->statusText(), status);
  EXPECT_FALSE(workspace->isPreparationInFlight());

  // One in flight refuses the next; the generation stays.
  holdPreparations = true;
  // Two files from pad 126 fill 126 and 127, the last start at which both still fit.
  EXPECT_TRUE(workspace->beginPreparation({"/music/kick.wav", "/music/snare.wav"}, 126, nullptr,
                                          Change::selectedSampleEdits, "reverse selected sounds"));
  EXPECT_EQ(workspace->currentPreparationGeneration(), generation + 1);
  EXPECT_FALSE(workspace->beginPreparation({}, 0, nullptr, Change::padPlayback, "x"));
  EXPECT_EQ(workspace->currentPreparationGeneration(), generation + 1);
  // Files made it a load, shown with the files' names on their pads.
  EXPECT_EQ(workspace->statusText(), "Loading your sounds...");
  ASSERT_TRUE(workspace->pendingPadLabel(126));
  EXPECT_EQ(workspace->pendingPadLabel(126)->first, "kick");
  EXPECT_EQ(workspace->pendingPadLabel(127)->first, "snare");
  // ... and the look they will have once loaded.
  EXPECT_EQ(workspace->pendingPadLabel(127)->second, domain::packPadAppearance(2, 2));
  EXPECT_TRUE(workspace->canCancelLoading());
  const auto* session = workspace->loadingSession(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->sources.size(), 2u);
  // padSource holds an index into sources: pad 126 takes the first file and pad 127 the second.
  EXPECT_EQ(session->padSource[126], 0);
  EXPECT_EQ(session->padSource[127], 1);
}

TEST_F(WorkspaceTest, ARepreparationLeavesTheNoticeOfAFailedActivationShown) {
  startOutput();
  // Throws at activation, after the request has been accepted. That is why beginPreparation below
  // still returns true and the failure appears only once the loop is pumped.
  workspace->beforeActivationCommit = [](const workspace_state::PreparedState&) {
    throw std::runtime_error("Injected failure.");
  };
  ASSERT_TRUE(workspace->beginPreparation({}, 0, stateWithSounds(*workspace->state(), {{0, {}}}), Change::padPlayback,
                                          "change playback on pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  const auto notice = workspace->statusText();
  ASSERT_TRUE(notice.startsWith("Could not apply change: "));
  // Removed before the restart, or the heartbeat's own preparation would run into the same
  // failure.
  workspace->beforeActivationCommit = nullptr;

  // The output restarts: the heartbeat prepares the kit again without a word.
  const auto generation = workspace->currentPreparationGeneration();
  workspace->engineAudio().audioDeviceStopped();
  workspace->engineAudio().audioDeviceAboutToStart(device.get());
  // A higher generation is the sign that the heartbeat has made its request; the notice is
  // compared right after it.
  ASSERT_TRUE(pumpUntil([&] { return workspace->currentPreparationGeneration() > generation; }));
  EXPECT_EQ(workspace->statusText(), notice);
  ASSERT_TRUE(pumpUntil([this] { return workspace->outputCurrent() && idle(); }));
}

TEST_F(WorkspaceTest, OneFileOnSelectedPadsSharesOneAuditionSource) {
  startOutput();
  holdPreparations = true;
  std::bitset<128> pads;
  for (int p : {4, 5, 6})
    pads.set(static_cast<std::size_t>(p));
  ASSERT_TRUE(workspace->beginPreparation({"/music/loop.wav"}, 0, nullptr, Change::loadSounds, "load sounds", {}, {},
                                          {}, pads));
  const auto* session = workspace->loadingSession(0);
  ASSERT_NE(session, nullptr);
  // One file for three pads is one source, and each of those pads refers to index 0 instead of
  // having a copy of its own.
  EXPECT_EQ(session->sources.size(), 1u);
  for (int p : {4, 5, 6})
    EXPECT_EQ(session->padSource[static_cast<std::size_t>(p)], 0);
  // A pad outside the selection has no source in this load, which is marked by -1.
  EXPECT_EQ(session->padSource[3], -1);
}

TEST_F(WorkspaceTest, UndoCancelsALoadInFlightAndLeavesTheHistoryAlone) {
  startOutput();
  const auto undoEntries = workspace->undoHistory().undo.size();
  holdPreparations = true;
  const int cancelledBefore = cancelledPreparations;
  ASSERT_TRUE(workspace->beginPreparation({"/music/kick.wav"}, 0, nullptr, Change::loadSounds, "load sounds"));
  const auto generation = workspace->currentPreparationGeneration();
  // With a sound load in flight, undo cancels the load and takes no entry from the history, so the
  // undo count stays and redo remains empty.
  workspace->undo();
  EXPECT_EQ(workspace->statusText(), "Sound loading cancelled. Your pads are unchanged.");
  EXPECT_FALSE(workspace->isPreparationInFlight());
  EXPECT_FALSE(workspace->pendingPadLabel(0).has_value());
  // Cancelling moves the generation on, so the number taken for the load is no longer the current
  // one.
  EXPECT_GT(workspace->currentPreparationGeneration(), generation);
  EXPECT_EQ(workspace->loadingSession(0), nullptr);
  EXPECT_EQ(workspace->undoHistory().undo.size(), undoEntries);
  EXPECT_TRUE(workspace->undoHistory().redo.empty());
  // The cancelled job ends without a result.
  EXPECT_TRUE(pumpUntil([&] { return cancelledPreparations > cancelledBefore; }));
}

TEST_F(WorkspaceTest, UndoDuringAnEditCommitAndWithoutOutputDoesNothing) {
  // Without an output neither call may start a preparation, so the generation stays at 0.
  workspace->undo();
  workspace->redo();
  EXPECT_EQ(workspace->currentPreparationGeneration(), 0u);

  startOutput();
  adopt(stateWithSounds(*workspace->state(), {{0, {}}}));
  holdPreparations = true;
  domain::SampleEditSettings edit;
  edit.gain = -3000;
  workspace->applySampleEdit(edit, true);
  ASSERT_TRUE(workspace->isPreparationInFlight());
  const auto generation = workspace->currentPreparationGeneration();
  // Unlike a sound load, a sample edit in flight is not cancelled by undo: the same preparation
  // goes on under the same generation.
  workspace->undo();
  EXPECT_TRUE(workspace->isPreparationInFlight());
  EXPECT_EQ(workspace->currentPreparationGeneration(), generation);
}

TEST_F(WorkspaceTest, TempoChangesAreUndoneAndRedoneThroughTheHistory) {
  startOutput();
  // Two values lie just outside the accepted tempo range. NaN needs its own case because it
  // compares false with both bounds, so a test for too low or too high alone would let it pass.
  for (double bad : {19.9, 300.5, std::numeric_limits<double>::quiet_NaN()})
    workspace->changePlaybackTempo(bad, false);
  EXPECT_TRUE(workspace->undoHistory().undo.empty());

  // A tempo change reaches both the kit and the engine within the call, so nothing is pumped here;
  // undo and redo below do need it.
  workspace->changePlaybackTempo(96.0, false);
  EXPECT_EQ(workspace->state()->kit.playbackTempo().targetBpm, 96.0);
  EXPECT_EQ(workspace->engineAudio().kitTempo().tempo, 96.0);
  ASSERT_EQ(workspace->undoHistory().undo.size(), 1u);
  EXPECT_EQ(workspace->undoHistory().undo.back().label, "change playback tempo");

  workspace->undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->statusText(), "Undid change playback tempo.");
  EXPECT_EQ(workspace->state()->kit.playbackTempo().targetBpm, 120.0);
  ASSERT_EQ(workspace->undoHistory().redo.size(), 1u);

  workspace->redo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->statusText(), "Redid change playback tempo.");
  EXPECT_EQ(workspace->state()->kit.playbackTempo().targetBpm, 96.0);

  // A new operation after an undo empties the redo list.
  workspace->undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  workspace->changePlaybackTempo(100.0, false);
  EXPECT_TRUE(workspace->undoHistory().redo.empty());
}

TEST_F(WorkspaceTest, UndoAndRedoCarryTheSamplerSnapshotsSwapped) {
  startOutput();
  const auto sounds = stateWithSounds(*workspace->state(), {{0, {}}});
  // A reference into sounds, which has to stay alive for as long as the snapshots are made from
  // it. That state is never adopted; it only supplies a sample.
  const auto& sample = *sounds->samples[0];
  // The snapshots differ in pitch alone, so the pitch tells which of the two ended up in which
  // place.
  const auto snapshot = [&sample](std::int32_t pitch) {
    return workspace_state::SamplerSourceSnapshot{sample, sample, sample.audio, 120.0,
                                                  120.0,  false,  pitch,        domain::StretchEngine::Orlith};
  };
  workspace->changePlaybackTempo(96.0, false);
  // Edits the recorded entry in place. The reference points into the undo list, so it must not be
  // used once undo() below has changed that list.
  auto& recorded = workspace->undoHistory().undo.back();
  recorded.samplerSnapshotToRestore = snapshot(-100); // before the operation
  recorded.samplerSnapshotExpected = snapshot(200);   // right after it
  recorded.arrangement = 1;

  workspace->undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  ASSERT_EQ(workspace->undoHistory().redo.size(), 1u);
  // The undo entry restored -100 and expected 200. Its redo entry has to restore 200 and expect
  // -100, since the undo has left the sampler at the earlier state.
  const auto& undone = workspace->undoHistory().redo.back();
  ASSERT_TRUE(undone.samplerSnapshotToRestore && undone.samplerSnapshotExpected);
  EXPECT_EQ(undone.samplerSnapshotToRestore->pitchCents, 200);
  EXPECT_EQ(undone.samplerSnapshotExpected->pitchCents, -100);
  EXPECT_EQ(undone.samplerSnapshotExpected->viewSource.source.id(), sample.source.id());
  EXPECT_EQ(undone.arrangement, 1);

  workspace->redo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  // The second swap brings back the original order, so the pair survives repeated undo and redo.
  const auto& redone = workspace->undoHistory().undo.back();
  ASSERT_TRUE(redone.samplerSnapshotToRestore && redone.samplerSnapshotExpected);
  EXPECT_EQ(redone.samplerSnapshotToRestore->pitchCents, -100);
  EXPECT_EQ(redone.samplerSnapshotExpected->pitchCents, 200);
}

TEST_F(WorkspaceTest, TheHundredAndFirstChangeDropsTheFirst) {
  startOutput();
  // Runs from 60 to 160 BPM, all accepted values that differ from the one before, so there are 101
  // changes to record. An entry holds the state before its change: the first holds 120, the second
  // 60.
  for (int n = 0; n < 101; ++n)
    workspace->changePlaybackTempo(60.0 + n, false);
  const auto& undo = workspace->undoHistory().undo;
  ASSERT_EQ(undo.size(), 100u);
  // The entry of the first change (the 120 BPM state) is gone; the oldest kept is 60 BPM.
  EXPECT_EQ(undo.front().state->kit.playbackTempo().targetBpm, 60.0);

  // The list is still full here, so the entry of the edit below pushes out another one and the
  // status text mentions the limit.
  adopt(stateWithSounds(*workspace->state(), {{0, {}}}));
  domain::SampleEditSettings edit;
  edit.gain = -1000;
  workspace->applySampleEdit(edit, true);
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->statusText(), "Edit applied. Undo keeps the latest 100 changes.");
  EXPECT_EQ(undo.size(), 100u);
}

} // namespace
} // namespace sorvane::test
