/*
 * Runs the sampler page inside the workspace window with an output at 44.1 kHz and checks that the
 * view, the session's sampler sources and the undo history agree. SetUp gives one two-second loop
 * to both the view and the session, so a test can act on one side and read the other. Tests act
 * through the view's callbacks, the page or the undo history. Where a result arrives later, they
 * pump messages until it is there before reading it.
 */
#include "tests/workspace/window/WorkspaceFixture.h"

#include "sampler/view/SamplerPage.h"
#include "tests/support/TempFolder.h"

#include <optional>

namespace sorvane::test {
namespace {

using prototype::SamplerPage;
using prototype::SamplerView;
using prototype::WorkspaceView;

// The sampler page with a source of its own, as a load leaves it.
class SamplerOutputWiringTest : public WorkspaceTest {
protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    startOutput(44100.0);
    workspace->showView(static_cast<int>(WorkspaceView::Sampler));
    // 88200 frames at 44100 Hz last two seconds, and the rate equals the output's, so playback can
    // start on the source audio itself.
    loop.emplace(importedTestLoop(juce::File((temp / "loop.wav").string()), 88200, 44100.0));
    view().setStretchEngine(domain::StretchEngine::Signalsmith, true);
    view().setSource(*loop, loop->audio, false, nullptr, {});
    // The view alone is not enough: the label tests read annotations and tempo back from the
    // session, so it must hold the same source.
    workspace->session().samplerSources().replaceSource(*loop);
  }

  SamplerPage& samplerPage() {
    return dynamic_cast<SamplerPage&>(workspace->workspacePages().page(static_cast<int>(WorkspaceView::Sampler)));
  }
  SamplerView& view() { return samplerPage().view(); }

  TempFolder temp;
  std::optional<prototype::LoadedSample> loop;
};

TEST_F(SamplerOutputWiringTest, TheViewPlaysAtTheNewRateAfterTheDeviceChanged) {
  ASSERT_EQ(view().sourcePlayback->sampleRate(), 44100u);
  view().seekSource(30000);
  // Latched inside the pump condition because the suspension is passing: by the time the wait ends
  // the view is no longer suspended, and a check made only then could not tell that it ever was.
  bool suspendedSeen = false;
  device = std::make_unique<FakeAudioDevice>(48000.0);
  workspace->engineAudio().audioDeviceAboutToStart(device.get());
  ASSERT_TRUE(pumpUntil([&] {
    suspendedSeen = suspendedSeen || view().outputSuspended;
    return view().sourcePlayback->sampleRate() == 48000u && !view().outputSuspended;
  }));
  EXPECT_TRUE(suspendedSeen);
  // The same two seconds at the new rate: 88200 * 48000 / 44100 = 96000.
  EXPECT_EQ(view().sourcePlayback->frameCount(), 96000u);
  EXPECT_TRUE(view().isPlayableAtOutputRate());
  EXPECT_EQ(view().source->audio, loop->audio);  // the source itself stays
  EXPECT_EQ(view().readPlayheadFrame(), 30000u); // and so does the position in it
}

TEST_F(SamplerOutputWiringTest, ConfirmedLabelsAreOneStepThatUndoTakesBackOnThePage) {
  domain::SourceMusicAnnotations labels;
  labels.tempoState = domain::AnnotationState::confirmed;
  labels.confirmedBpm = 128.0;
  const auto steps = workspace->session().undoHistory().entries().undo.size();
  SamplerView::fire(view().saveMusicAnnotations, labels);
  ASSERT_EQ(workspace->session().undoHistory().entries().undo.size(), steps + 1);
  EXPECT_EQ(workspace->session().undoHistory().entries().undo.back().label, "confirm source tempo/key");
  EXPECT_EQ(workspace->session().samplerSources().source()->source.annotations(), labels);
  EXPECT_TRUE(workspace->session().document().hasUnsavedChanges());

  workspace->session().undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_EQ(workspace->session().samplerSources().source()->source.annotations(), domain::SourceMusicAnnotations{});
  EXPECT_EQ(view().source->audio, loop->audio);
  EXPECT_EQ(view().sourcePlayback, loop->audio);
}

TEST_F(SamplerOutputWiringTest, UnknownLeavesThePageWithoutASourceTempoThroughUndoAndRedo) {
  // The page knows the source at 100 BPM and plays it at 120.
  const SamplerView::TempoOptions tempo{100.0, 120.0, false};
  workspace->session().samplerSources().setTempo(tempo);
  view().syncTempoControls(tempo, true);
  view().setTempoOptions(tempo, true);
  const double ratio = view().playbackTimeRatio;
  // With a ratio of 1 the last check would also pass if playback had been reset to unstretched.
  ASSERT_NE(ratio, 1.0);

  domain::SourceMusicAnnotations unknown;
  unknown.tempoState = domain::AnnotationState::unknown;
  const auto steps = workspace->session().undoHistory().entries().undo.size();
  SamplerView::fire(view().saveMusicAnnotations, unknown);
  ASSERT_EQ(workspace->session().undoHistory().entries().undo.size(), steps + 1);
  // Checked without pumping, so the view has to forget the tempo within the call itself.
  EXPECT_FALSE(view().sourceBpmKnown);

  workspace->session().undoHistory().undo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }, 30000));
  EXPECT_TRUE(view().sourceBpmKnown);
  EXPECT_DOUBLE_EQ(view().sourceBpm, 100.0);

  workspace->session().undoHistory().redo();
  ASSERT_TRUE(pumpUntil([this] { return idle(); }, 30000));
  EXPECT_EQ(workspace->session().samplerSources().source()->source.annotations(), unknown);
  EXPECT_FALSE(view().sourceBpmKnown);
  // Marking the tempo Unknown leaves playback alone.
  EXPECT_DOUBLE_EQ(workspace->session().samplerSources().tempo().sourceBpm, 100.0);
  EXPECT_DOUBLE_EQ(view().playbackTimeRatio, ratio);
}

TEST_F(SamplerOutputWiringTest, APitchBeyondTheRangeIsIgnored) {
  // A value out of range is dropped, not clamped: 2500 and -2500 leave the pitch at 0, while 2499
  // is taken as it is.
  for (const int cents : {2500, -2500}) {
    samplerPage().applySamplerPitch(cents);
    EXPECT_EQ(view().pitchCents, 0) << cents;
  }
  samplerPage().applySamplerPitch(2499);
  EXPECT_EQ(view().pitchCents, 2499);
}

} // namespace
} // namespace sorvane::test
