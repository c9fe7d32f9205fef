/*
 * Tests the preview of sampler cues while they are dragged: the engine plays the moved cues, while
 * the session's kit, undo history and change count stay as they were. SetUp imports a loop of
 * 96000 frames and assigns four evenly spaced cues to pads 0 to 3. The tests then hand edited
 * copies of those cues to preview() and compare what the engine's snapshot holds, read through
 * playing() and heard(), with the session's own state. Ending a preview brings the kit's sound
 * back, unless the kit has changed in the meantime.
 */
#include "engine/PlaybackKernel.h"
#include "tests/support/KitBuilders.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sorvane::test {
namespace {

using prototype::SamplerCue;

constexpr std::uint64_t loopFrames = 96000;
constexpr auto orlith = domain::StretchEngine::Orlith;

class SamplerCuePreviewTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    session->samplerStatus().setHandler([this](const juce::String& text, bool) { status = text; });
    loop.emplace(importedTestLoop(juce::File((temp / "loop.wav").string()), loopFrames));
    session->cueAssignment().request(*loop, assigned);
    // The request completes while the session is pumped, not in the call. The undo label then
    // shows that the kit took the cues; without that check, a refused assignment would surface
    // later as puzzling values from heard().
    ASSERT_TRUE(pumpUntil([this] { return idle() && !session->cueAssignment().inFlight(); }));
    ASSERT_EQ(session->undoHistory().entries().undo.back().label, "assign sampler cues") << status;
  }

  // What the engine plays once its next block took the newest snapshot.
  const engine::PlaybackSnapshot& playing() const {
    // A new snapshot becomes current when a block is rendered, so reading the kernel without this
    // block could return the previous one. The rendered samples are thrown away.
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    session->engineAudio().renderBlock(outputs, 2, 256, {});
    return *session->engineAudio().kernel()->currentSnapshot();
  }
  // The one layer the engine plays for a pad.
  const engine::CompiledLayer& heard(int pad) const {
    // firstLayer is a position in the snapshot's one flat list of layers, not within the pad, so
    // this needs a pad that has a layer.
    const auto& snapshot = playing();
    return snapshot.layers()[snapshot.pad(static_cast<std::size_t>(pad)).firstLayer];
  }
  // Reads the session's kit where heard() reads the engine. During a preview the two differ: 24000
  // here against 30000 there.
  std::uint64_t kitTrim(int pad) const {
    return session->state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit().trimStart;
  }

  // The ends are left at 0, so each cue runs to the next start, 24000 frames apiece, and the last
  // one to frame 96000.
  const std::vector<SamplerCue> assigned = {
      {0, 0, 0, 0, orlith}, {1, 24000, 0, 0, orlith}, {2, 48000, 0, 0, orlith}, {3, 72000, 0, 0, orlith}};
  TempFolder temp;
  std::optional<prototype::LoadedSample> loop;
  juce::String status;
};

TEST_F(SamplerCuePreviewTest, ADraggedStartPlaysFromTheEngineAloneAndReleaseRestoresTheKit) {
  // Taken before the drag, so the checks below can show that previewing adds no undo entry and no
  // document change.
  const auto state = session->state();
  const auto history = session->undoHistory().entries().undo.size();
  const auto changes = session->document().changes();
  ASSERT_EQ(heard(1).startFrame, 24000);

  auto dragged = assigned;
  dragged[1].startFrame = 30000;
  session->cuePreview().preview(*loop, dragged);
  EXPECT_TRUE(session->cuePreview().active());
  EXPECT_EQ(heard(1).startFrame, 30000);
  EXPECT_EQ(heard(1).length, 18000u); // to the next cue's start
  EXPECT_EQ(heard(2).startFrame, 48000);
  EXPECT_EQ(session->state(), state);
  EXPECT_EQ(kitTrim(1), 24000u);
  EXPECT_EQ(session->undoHistory().entries().undo.size(), history);
  EXPECT_EQ(session->document().changes(), changes);

  // Each further drag event installs the moved edit again.
  dragged[1].startFrame = 36000;
  session->cuePreview().preview(*loop, dragged);
  EXPECT_EQ(heard(1).startFrame, 36000);

  session->cuePreview().end();
  EXPECT_FALSE(session->cuePreview().active());
  EXPECT_EQ(heard(1).startFrame, 24000);
  EXPECT_EQ(heard(1).length, 24000u);
}

TEST_F(SamplerCuePreviewTest, EndsAtOrBeforeTheStartRunToTheNextStartOrTheSourceEnd) {
  struct Case {
    const char* name;
    int pad;
    std::uint64_t start, end, length;
  };
  // Pad 1 runs from 30000 to pad 2's start: 48000 - 30000 = 18000. Pad 3 has no later start, so it
  // runs to the source's end: 96000 - 80000 = 16000. Pad 2's end lies after its start and is kept:
  // 60000 - 50000 = 10000.
  const Case cases[] = {
      {"an end dragged before the start", 1, 30000, 10, 18000},
      {"an end on the start", 1, 30000, 30000, 18000},
      {"the last cue", 3, 80000, 70000, loopFrames - 80000},
      {"an explicit end", 2, 50000, 60000, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dragged = assigned;
    dragged[static_cast<std::size_t>(c.pad)].startFrame = c.start;
    dragged[static_cast<std::size_t>(c.pad)].endFrame = c.end;
    session->cuePreview().preview(*loop, dragged);
    EXPECT_EQ(status, "");
    EXPECT_EQ(heard(c.pad).startFrame, static_cast<std::int64_t>(c.start));
    EXPECT_EQ(heard(c.pad).length, c.length);
    session->cuePreview().end();
  }
}

TEST_F(SamplerCuePreviewTest, PadsThatDoNotPlayTheSourceAloneAreLeftAlone) {
  // Pad 4 plays another sound, pad 5 the source twice, pad 6 nothing.
  auto next = stateWithSounds(*session->state(), {{4, {}}});
  next->kit.addLayer(5, domain::Layer(testId<domain::LayerId>(601), loop->source.id(), {}));
  next->kit.addLayer(5, domain::Layer(testId<domain::LayerId>(602), loop->source.id(), {}));
  next->samples[5] = *loop;
  adopt(next);
  // Compared by address: finding the same object afterwards shows that no new snapshot was
  // installed, which equal contents would not.
  const auto* before = static_cast<const void*>(&playing());

  const std::vector<SamplerCue> cues = {
      {4, 1000, 0, 0, orlith}, {5, 2000, 0, 0, orlith},       {6, 3000, 0, 0, orlith},
      {200, 10, 0, 0, orlith}, {0, loopFrames, 0, 0, orlith}, // a start at the source's end
  };
  session->cuePreview().preview(*loop, cues);
  EXPECT_FALSE(session->cuePreview().active());
  EXPECT_EQ(static_cast<const void*>(&playing()), before);
}

TEST_F(SamplerCuePreviewTest, AKitChangeDuringThePreviewEndsItWithoutPuttingTheOldKitBack) {
  auto dragged = assigned;
  dragged[0].startFrame = 6000;
  session->cuePreview().preview(*loop, dragged);
  ASSERT_TRUE(session->cuePreview().active());

  session->undoHistory().undo(); // the assignment goes
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  // Taken after the undo, so it stands for the new kit. The later end() must leave it in place,
  // since the kit it would otherwise restore is gone.
  const auto* afterUndo = static_cast<const void*>(&playing());
  EXPECT_TRUE(session->state()->kit.pad(0).layers().empty());
  EXPECT_FALSE(session->cuePreview().active()); // ended by the activation
  session->cuePreview().end();
  EXPECT_FALSE(session->cuePreview().active());
  EXPECT_EQ(static_cast<const void*>(&playing()), afterUndo);
}

TEST_F(SamplerCuePreviewTest, NothingIsPreviewedWhileTheWorkspaceIsBusy) {
  auto dragged = assigned;
  dragged[1].startFrame = 30000;
  const auto* before = static_cast<const void*>(&playing());
  struct Case {
    const char* name;
    std::function<void()> block, unblock;
  };
  const std::vector<Case> cases = {
      {"a source load", [this] { session->samplerSources().beginLoad(); },
       [this] { session->samplerSources().endLoad(); }},
      {"an Edit entry not applied", [this] { session->editPreviews().setEntryPendingCheck([] { return true; }); },
       [this] { session->editPreviews().setEntryPendingCheck(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    session->cuePreview().preview(*loop, dragged);
    EXPECT_FALSE(session->cuePreview().active());
    EXPECT_EQ(static_cast<const void*>(&playing()), before);
    // Lifted before the next case, so that each case is refused for its own reason alone.
    c.unblock();
  }
}

} // namespace
} // namespace sorvane::test
