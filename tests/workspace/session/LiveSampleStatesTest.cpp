/*
 * Checks that an equalizer-only edit sounds on the target pads at once, through a live state in
 * the engine and without a preparation. Each test previews an edit and compares what the session
 * holds with what the kernel reports. A live state goes when a tick finds it equal to the applied
 * settings, when another operation adopts a kit, or when all sounds stop.
 */
#include "tests/workspace/session/SessionFixture.h"

namespace sorvane::test {
namespace {

class LiveSampleStatesTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    startOutput();
    adopt(stateWithSounds(*session->state(), {{0, {48000, 96000, {}}}, {1, {48000, 96000, {}}}}));
    render(1); // the audio thread takes the kit
  }

  bool liveInEngine(int pad) const {
    return session->engineAudio().kernel()->liveSampleStateActive(static_cast<std::size_t>(pad));
  }

  static domain::SampleEditSettings withOutputGain(std::int32_t milliDecibels) {
    domain::SampleEditSettings edit;
    edit.equalizer.outputGain = milliDecibels;
    return edit;
  }

  // Runs by hand the steps these tests need from a heartbeat, refreshing liveElastic before the
  // live states are applied. A state that has come to match the applied settings is expected to be
  // gone after this call.
  void tick() {
    session->liveElastic().refresh();
    session->liveSampleStates().apply();
  }
};

TEST_F(LiveSampleStatesTest, AnEqualizerOnlyEditIsHeardAtOnceWithoutAJob) {
  const double applied = hitLevel(0);
  const auto generation = session->preparations().generation();
  session->liveSampleStates().previewEdit(withOutputGain(-12000));
  EXPECT_FALSE(session->preparations().inFlight());
  EXPECT_EQ(session->preparations().generation(), generation);
  ASSERT_TRUE(session->liveSampleStates().has(0));
  EXPECT_TRUE(liveInEngine(0));
  EXPECT_FALSE(liveInEngine(1)); // not a target
  // -12000 millidecibels is -12 dB. The difference is taken against the level measured before the
  // preview, so the sound's own loudness cancels out.
  EXPECT_NEAR(hitLevel(0) - applied, -12.0, 0.5);

  // The heartbeat keeps a state that still differs from the applied sound.
  tick();
  EXPECT_TRUE(session->liveSampleStates().has(0));

  // Back to the applied settings: dropped on the next tick.
  session->liveSampleStates().previewEdit(domain::SampleEditSettings{});
  tick();
  EXPECT_FALSE(session->liveSampleStates().has(0));
  EXPECT_FALSE(liveInEngine(0));
  EXPECT_NEAR(hitLevel(0), applied, 0.5);
}

TEST_F(LiveSampleStatesTest, NothingDifferentInstallsNothing) {
  session->liveSampleStates().previewEdit(domain::SampleEditSettings{});
  EXPECT_FALSE(session->liveSampleStates().has(0));
  EXPECT_FALSE(liveInEngine(0));
  EXPECT_FALSE(session->preparations().inFlight());
}

TEST_F(LiveSampleStatesTest, AnEditBeyondTheEqualizerIsNotPlayedLive) {
  auto edit = withOutputGain(-12000);
  // One setting outside the equalizer is enough to keep the whole edit from sounding live, its
  // gain included.
  edit.trimEnd = 48000;
  session->liveSampleStates().previewEdit(edit);
  EXPECT_FALSE(session->liveSampleStates().has(0));
  EXPECT_FALSE(liveInEngine(0));
}

TEST_F(LiveSampleStatesTest, SelectedPadsAllTakeTheLiveEqualizerAndAnotherOperationReleasesThem) {
  std::bitset<prototype::workspace::Session::padCount> both;
  both.set(0).set(1);
  session->padSelection().assign(both, true);
  session->liveSampleStates().previewEdit(withOutputGain(-6000));
  EXPECT_TRUE(liveInEngine(0));
  EXPECT_TRUE(liveInEngine(1));

  session->padSelection().assign({}, false);
  // The adopted state still has sounds on pads 0 and 1, so their live states go because of the
  // operation and not because the pads emptied.
  adopt(stateWithSounds(*session->state(), {{0, {48000, 96000, {}}}, {1, {48000, 96000, {}}}, {2, {}}}));
  EXPECT_FALSE(session->liveSampleStates().has(0));
  EXPECT_FALSE(session->liveSampleStates().has(1));
  EXPECT_FALSE(liveInEngine(0));
}

TEST_F(LiveSampleStatesTest, AppliedEqualizerEditKeepsItsLevelAndDropsTheLiveState) {
  session->liveSampleStates().previewEdit(withOutputGain(-12000));
  const double live = hitLevel(0);
  session->sampleEdits().apply(withOutputGain(-12000), true);
  ASSERT_TRUE(pumpUntil([this] { return !session->preparations().inFlight(); }));
  render(1);
  tick();
  EXPECT_FALSE(session->liveSampleStates().has(0));
  // A gain applied by both the live state and the new kit would land about 12 dB below the live
  // level, and a lost one about 12 dB above it; both miss the 0.5 dB window.
  EXPECT_NEAR(hitLevel(0), live, 0.5);
}

TEST_F(LiveSampleStatesTest, StopAllReleasesTheLiveStates) {
  session->liveSampleStates().previewEdit(withOutputGain(-3000));
  ASSERT_TRUE(liveInEngine(0));
  session->stopAllSounds();
  EXPECT_FALSE(session->liveSampleStates().has(0));
  EXPECT_FALSE(liveInEngine(0));
}

} // namespace
} // namespace sorvane::test
