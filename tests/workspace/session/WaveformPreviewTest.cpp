#include "tests/workspace/session/SessionFixture.h"

#include <memory>
#include <vector>

namespace sorvane::test {
namespace {

class WaveformPreviewTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    // Pads 1 and 2 play one sound object with the same settings; pad 3 its own.
    auto state =
        stateWithSounds(*session->state(), {{0, {48000, 24000, {}}}, {1, {48000, 24000, {}}}, {2, {48000, 12000, {}}}});
    state->samples[1]->audio = state->samples[0]->audio;
    adopt(state);
    session->editPreviews().setRenderedPreviewHandler(
        [this](std::shared_ptr<const workspace_state::RenderedPreview> preview) {
          drawings.push_back(std::move(preview));
        });
  }

  // Waits well past the debounce and, when one is expected, the drawing.
  void settle(bool expectDrawing = true) {
    pumpUntil([] { return false; }, session->editPreviews().waveformDelayMs() + (expectDrawing ? 150 : 400));
    if (expectDrawing)
      pumpUntil([this] { return !drawings.empty(); }, 3000);
    pumpUntil([] { return false; }, 50);
  }

  std::vector<std::shared_ptr<const workspace_state::RenderedPreview>> drawings;
};

TEST_F(WaveformPreviewTest, ABurstOfRequestsRendersOnceAndTwoPadsOfOneSoundShareIt) {
  // A request after the drawing is served from it again: the burst must end
  // inside the pause however long a loaded machine takes to pump.
  session->editPreviews().setWaveformDelayMs(1000);
  for (int i = 0; i < 6; ++i) {
    session->waveformPreview().request();
    pumpUntil([] { return false; }, 20);
  }
  settle();
  ASSERT_EQ(drawings.size(), 1u);
  const auto& preview = *drawings.front();
  EXPECT_EQ(preview.frames, 24000u);
  EXPECT_EQ(preview.sampleRate, 48000u);
  EXPECT_LE(preview.peaks.size(), 2048u);
  EXPECT_NEAR(preview.peaks.front().second, 0.25, 1e-6);
  // The completion filled both pads of the sound, not the third.
  const auto& table = session->preparedAudio().waveforms();
  EXPECT_EQ(table[0].preview, drawings.front());
  EXPECT_EQ(table[1].preview, drawings.front());
  EXPECT_EQ(table[2].preview, nullptr);

  // Selecting the other pad shows the drawing at once, with no job.
  session->setCurrentPad(1);
  session->waveformPreview().request();
  ASSERT_EQ(drawings.size(), 2u);
  EXPECT_EQ(drawings.back(), drawings.front());
  settle();
  EXPECT_EQ(drawings.size(), 2u);
}

TEST_F(WaveformPreviewTest, ARequestWithAnotherKeyReplacesTheWaitingOne) {
  session->waveformPreview().request();
  session->setCurrentPad(2);
  session->waveformPreview().request();
  settle();
  ASSERT_EQ(drawings.size(), 1u);
  EXPECT_EQ(drawings.front()->frames, 12000u);
  EXPECT_EQ(session->preparedAudio().waveforms()[0].preview, nullptr);
}

TEST_F(WaveformPreviewTest, NothingIsDrawnWhileALiveEditOrAPreparationIsUnderWay) {
  struct Case {
    const char* name;
    std::function<void()> during;
  };
  const std::vector<Case> cases{
      {"live edit", [this] { session->editPreviews().setLiveEditUnderWay(true); }},
      {"live pad start", [this] { session->liveElastic().setPadStart(0, 700, 1000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drawings.clear();
    session->waveformPreview().request(); // waiting
    c.during();
    session->waveformPreview().request(); // cancels the waiting one
    settle(false);
    EXPECT_TRUE(drawings.empty());
    session->editPreviews().setLiveEditUnderWay(false);
    session->liveElastic().clear();
    pumpUntil([this] { return !session->liveElastic().isPending(); });
  }
  // A preparation begun after the request cancels it too.
  holdPreparations = true;
  session->waveformPreview().request();
  ASSERT_TRUE(session->preparationFlow().request({}, 0, nullptr, workspace_state::Change::reprepare, "reprepare"));
  settle(false);
  EXPECT_TRUE(drawings.empty());
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
}

TEST_F(WaveformPreviewTest, ARenderBeyondTheBudgetKeepsTheDrawingSilently) {
  session->waveformPreview().request();
  settle();
  ASSERT_EQ(drawings.size(), 1u);
  // A new gain misses the table; the budget holds less than the sound.
  domain::SampleEditSettings louder;
  louder.gain = 3000;
  adopt(std::make_shared<workspace_state::State>(*session->sampleEdits().stateWith(louder)));
  session->preparedAudio().setBudget(1000);
  reports.lastError.clear();
  session->waveformPreview().request();
  settle(false);
  EXPECT_EQ(drawings.size(), 1u);
  EXPECT_TRUE(reports.lastError.isEmpty());
  // With the budget back the same request key is served, once it changes.
  session->preparedAudio().setBudget(prototype::workspace::PreparedAudioPart::defaultBudgetBytes);
  session->waveformPreview().cancel();
  session->waveformPreview().request();
  settle();
  ASSERT_EQ(drawings.size(), 2u);
  EXPECT_NEAR(drawings.back()->peaks.front().second, 0.25 * 1.4125, 1e-3);
}

TEST_F(WaveformPreviewTest, ANewKitStateKeepsTheRecordsOfUnchangedPads) {
  session->waveformPreview().request();
  settle();
  ASSERT_EQ(drawings.size(), 1u);
  // Pad 3 changes; pads 1 and 2 keep sound and settings.
  session->setCurrentPad(2);
  domain::SampleEditSettings quieter;
  quieter.gain = -6000;
  adopt(std::make_shared<workspace_state::State>(*session->sampleEdits().stateWith(quieter)));
  const auto& table = session->preparedAudio().waveforms();
  EXPECT_EQ(table[0].preview, drawings.front());
  EXPECT_EQ(table[1].preview, drawings.front());
  EXPECT_EQ(table[2].preview, nullptr);
}

TEST_F(WaveformPreviewTest, TheKeptDrawingIsGivenOnlyForTheSettingsOnScreen) {
  session->waveformPreview().request();
  settle();
  ASSERT_EQ(drawings.size(), 1u);
  const auto applied = session->state()->kit.pad(0).layers().front().edit();
  domain::SampleEditSettings staged = applied;
  staged.gain = -3000;
  const struct {
    const char* what;
    int pad;
    domain::SampleEditSettings shown;
    bool given;
  } cases[] = {
      {"the kit's settings", 0, applied, true},
      {"an edit still staged", 0, staged, false},
      {"the pad sharing the sound", 1, applied, true},
      {"a pad not drawn yet", 2, session->state()->kit.pad(2).layers().front().edit(), false},
      {"an empty pad", 5, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session->waveformPreview().storedPreview(c.pad, c.shown), c.given ? drawings.front() : nullptr) << c.what;

  // A device at another rate than the kit was prepared for: nothing fits.
  startOutput(44100.0);
  EXPECT_EQ(session->waveformPreview().storedPreview(0, session->state()->kit.pad(0).layers().front().edit()), nullptr);
}

} // namespace
} // namespace sorvane::test
