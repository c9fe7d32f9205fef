/*
 * Assigns sampler cues to pads through the session and checks the resulting trims, the messages
 * and the history. A request becomes a preparation, and its commit changes the pads and adds one
 * undo entry for all of them. While one assignment is in flight, a further request waits and is
 * replaced by any newer one. Refusals leave the kit as it was, report through the sampler's status
 * handler where there is something to say, and still ask for the pads to be synced.
 */
#include "decoding/SampleImport.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::SamplerCue;

constexpr std::uint64_t sourceFrames = 96000; // 2 seconds at 48 kHz

// A real 2-second stereo WAV, imported as the sampler would hold it.
prototype::LoadedSample importedLoop(const TempFolder& folder) {
  const juce::File file((folder / "loop.wav").string());
  {
    // The inner scope destroys the writer before the import below opens the file. A WAV writer
    // completes its header when it is destroyed, so the file would be unfinished without it.
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    // The writer takes over the released stream and deletes it together with itself.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.release(), 48000, 2, 24, {}, 0));
    const auto noise = test::noise(sourceFrames, 3, 0.5f, 1);
    juce::AudioBuffer<float> buffer(2, static_cast<int>(sourceFrames));
    for (int ch = 0; ch < 2; ++ch)
      buffer.copyFrom(ch, 0, noise.data(), static_cast<int>(sourceFrames));
    EXPECT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
  }
  return prototype::loadedSampleOf(prototype::importSampleSource(
      file, 1ull << 30, 1ull << 30, nullptr, [] { return false; }, prototype::SampleLoadPurpose::Preview));
}

class CueAssignmentTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    // Keeps the latest message and its alert flag, so a test sees what the sampler was told last.
    session->samplerStatus().setHandler([this](const juce::String& text, bool alert) {
      status = text;
      alerted = alert;
    });
    // Counts the calls, as a sync is expected even where the kit does not change.
    session->cueAssignment().setPadSync([this] { ++syncs; });
    loop.emplace(importedLoop(temp));
  }
  const domain::Pad& pad(int index) const { return session->state()->kit.pad(static_cast<std::size_t>(index)); }
  // Waits for the session and the assignment, but not for a request still queued behind it. A test
  // that queues one has to check waiting() as well.
  bool settle() {
    return pumpUntil([this] { return idle() && !session->cueAssignment().inFlight(); });
  }

  TempFolder temp;
  std::optional<prototype::LoadedSample> loop;
  juce::String status;
  bool alerted = false;
  int syncs = 0;
};

// Cue n goes to pad n and starts at n x 24000. The third value is the end frame; 0 leaves it open,
// so a cue runs to the start of the next one and the last cue to the end of the source at 96000.
const std::vector<SamplerCue> fourCues = {
    {0, 0, 0, 0, domain::StretchEngine::Orlith},
    {1, 24000, 0, 0, domain::StretchEngine::Orlith},
    {2, 48000, 0, 0, domain::StretchEngine::Orlith},
    {3, 72000, 0, 0, domain::StretchEngine::Orlith},
};

TEST_F(CueAssignmentTest, FourCuesBecomePadsOfOneChokeGroupInOneUndoableStep) {
  session->samplerSources().setTempo({100, 150, false});
  session->cueAssignment().request(*loop, fourCues);
  ASSERT_TRUE(session->cueAssignment().inFlight());
  ASSERT_TRUE(settle());
  EXPECT_EQ(reports.status, "Chops assigned. Each pad shares the source; edit its trim and fades independently.");
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(pad(p).layers().size(), 1u);
    const auto& edit = pad(p).layers().front().edit();
    // Pad 1, for example, gets 24000 to 48000, and pad 3 gets 72000 to 96000, the end of the
    // source.
    EXPECT_EQ(edit.trimStart, static_cast<std::uint64_t>(p) * 24000);
    EXPECT_EQ(edit.trimEnd, std::optional<std::uint64_t>((static_cast<std::uint64_t>(p) + 1) * 24000));
    // 100 / 150 of the time is 666.67 permille, rounded to 667.
    EXPECT_EQ(edit.timePermille, 667);
    EXPECT_EQ(pad(p).playback().chokeGroup(), 1);
    // The pads refer to the one imported source by its id and differ only in their edits.
    EXPECT_EQ(pad(p).layers().front().sampleId(), loop->source.id());
    EXPECT_TRUE(session->state()->padHoldsSound(p));
    ASSERT_TRUE(session->state()->padCueSources[static_cast<std::size_t>(p)].has_value());
  }
  ASSERT_FALSE(session->undoHistory().entries().undo.empty());
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "assign sampler cues");

  // A single undo has to empty all four pads, because the assignment is one entry.
  session->undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  for (int p = 0; p < 4; ++p)
    EXPECT_TRUE(pad(p).layers().empty());
}

TEST_F(CueAssignmentTest, RefusedRequestsShowWhyAndPutThePadsBack) {
  struct Case {
    std::string name;
    std::vector<SamplerCue> cues;
    bool otherKit;
    juce::String status;
  };
  const std::vector<Case> cases = {
      {"two cues on one pad",
       {{2, 0, 0, 0, domain::StretchEngine::Orlith}, {2, 100, 0, 0, domain::StretchEngine::Orlith}},
       false,
       "Could not assign cues: Choose valid, unique cue pads."},
      {"an end after the source",
       {{0, 0, sourceFrames + 1, 0, domain::StretchEngine::Orlith}},
       false,
       "Could not assign cues: Choose a pad end after its start and within the source."},
      {"another kit since the request", fourCues, true, ""},
      // Last: the output stays stopped.
      {"the output stopped", fourCues, false, "The audio output changed. Wait for it to recover, then assign again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status.clear();
    const int syncsBefore = syncs;
    const auto history = session->undoHistory().entries().undo.size();
    const auto before = session->state();
    if (c.name == "the output stopped")
      session->engineAudio().audioDeviceStopped();
    // Places the request directly and calls assign() itself, so that the kit it names can differ
    // from the current one, as if the kit had changed while the request waited.
    session->cueAssignment().setWaiting(prototype::workspace::SamplerCueAssignmentPart::Request{
        *loop, c.cues, c.otherKit ? testId<domain::KitId>(77) : before->kit.id()});
    session->cueAssignment().assign();
    // A request for another kit is dropped without a message or an alert, yet the pads are still
    // synced once.
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(alerted, c.status.isNotEmpty());
    EXPECT_EQ(syncs, syncsBefore + 1);
    EXPECT_FALSE(session->cueAssignment().waiting());
    EXPECT_FALSE(session->cueAssignment().inFlight());
    // Compares the state pointers, so even an equal copy put in its place would fail.
    EXPECT_EQ(session->state(), before);
    EXPECT_EQ(session->undoHistory().entries().undo.size(), history);
    alerted = false;
  }
}

TEST_F(CueAssignmentTest, UnchangedCuesStartNothingAndOnlyTheLatestQueuedRequestRuns) {
  session->cueAssignment().request(*loop, fourCues);
  ASSERT_TRUE(settle());
  const auto history = session->undoHistory().entries().undo.size();
  const auto before = session->state();
  const int syncsBefore = syncs;
  // These cues match what the pads already hold, so there is no preparation and no new entry, only
  // the sync.
  session->cueAssignment().request(*loop, fourCues);
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_EQ(session->state(), before);
  EXPECT_EQ(session->undoHistory().entries().undo.size(), history);
  EXPECT_EQ(syncs, syncsBefore + 1);

  holdPreparations = true;
  auto first = fourCues;
  first[0].endFrame = 1000;
  // The first request goes in flight with its end at 1000. The second, with 2000, waits until the
  // third, with 3000, takes its place.
  session->cueAssignment().request(*loop, first);
  ASSERT_TRUE(session->cueAssignment().inFlight());
  auto second = fourCues;
  second[0].endFrame = 2000;
  session->cueAssignment().request(*loop, second);
  auto third = fourCues;
  third[0].endFrame = 3000;
  session->cueAssignment().request(*loop, third);
  EXPECT_TRUE(session->cueAssignment().waiting());
  holdPreparations = false;
  // waiting() is included because the queued request starts only after the first has finished.
  ASSERT_TRUE(pumpUntil(
      [this] { return idle() && !session->cueAssignment().inFlight() && !session->cueAssignment().waiting(); }));
  EXPECT_EQ(pad(0).layers().front().edit().trimEnd, std::optional<std::uint64_t>(3000));
  // Two new entries, one for the first request and one for the third; the second never ran.
  EXPECT_EQ(session->undoHistory().entries().undo.size(), history + 2);
}

TEST_F(CueAssignmentTest, AFailedAssignmentDropsTheRequestQueuedBehindIt) {
  // Throws when the prepared kit is about to be committed, so the request is accepted and goes in
  // flight before it fails.
  session->preparations().setBeforeCommit(
      [](const workspace_state::PreparedState&) { throw std::runtime_error("The kit could not be installed."); });
  const auto history = session->undoHistory().entries().undo.size();
  holdPreparations = true;
  session->cueAssignment().request(*loop, fourCues);
  ASSERT_TRUE(session->cueAssignment().inFlight());
  auto later = fourCues;
  later[0].endFrame = 1000;
  session->cueAssignment().request(*loop, later);
  ASSERT_TRUE(session->cueAssignment().waiting());
  holdPreparations = false;
  ASSERT_TRUE(settle());
  // The failure clears the queue: the later request is neither waiting nor started, and the pads
  // and history stay as they were.
  EXPECT_FALSE(session->cueAssignment().waiting());
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_TRUE(pad(0).layers().empty());
  EXPECT_EQ(session->undoHistory().entries().undo.size(), history);
  EXPECT_TRUE(reports.lastError.contains("The kit could not be installed."));
  // The sampler, where the cues were assigned, says so too.
  EXPECT_EQ(status, "Could not apply change: The kit could not be installed.");
  EXPECT_TRUE(alerted);
}

} // namespace
} // namespace sorvane::test
