/*
 * Checks when a session hosted by a plug-in publishes its state. The session is built on an engine
 * the fixture owns, and a fake host counts the publications and keeps the last kit and pad.
 * Starting the output, installing a prepared change and changing the tempo each publish without
 * being asked, while an explicit publication with nothing new adds none.
 */
#include "tests/workspace/session/SessionFixture.h"

namespace sorvane::test {
namespace {

using workspace_state::Change;

// A session that borrows the host's engine and publishes to a fake host.
class HostedSessionTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    hosted = std::make_unique<prototype::workspace::Session>(&engine);
    holdPreparationsOf(*hosted);
    host.attach(*hosted);
    hostedHeartbeat = std::make_unique<SessionHeartbeat>(*hosted);
  }
  void TearDown() override {
    // The heartbeat was built on the session, so it goes first; the engine is a member and
    // outlives both.
    hostedHeartbeat.reset();
    hosted.reset();
    SessionTest::TearDown();
  }

  void startHostOutput() {
    engine.audioDeviceAboutToStart(&output);
    // Waits for the preparation at the host's rate to finish, so its publication is already
    // counted when the test starts.
    ASSERT_TRUE(pumpUntil([this] { return hosted->outputCurrent() && !hosted->preparations().inFlight(); }));
  }

  FakeAudioDevice output{48000.0};
  prototype::SamplerAudio engine;
  FakeHost host;
  std::unique_ptr<prototype::workspace::Session> hosted;
  std::unique_ptr<SessionHeartbeat> hostedHeartbeat;
};

TEST_F(HostedSessionTest, TheStateIsPublishedOnceForEachChangeOfKitOrPad) {
  startHostOutput();
  EXPECT_EQ(host.publications, 1);
  EXPECT_EQ(host.publishedKit, "Personal kit");
  EXPECT_TRUE(hosted->hosting().recallCurrent());

  hosted->hosting().publishState(); // nothing changed
  EXPECT_EQ(host.publications, 1);
  hosted->setCurrentPad(5);
  hosted->hosting().publishState();
  EXPECT_EQ(host.publications, 2);
  EXPECT_EQ(host.publishedPad, 5u);

  ASSERT_TRUE(hosted->preparationFlow().request({}, 0, stateWithSounds(*hosted->state(), {{0, {}}}),
                                                Change::padPlayback, "change playback on pad 1"));
  // publishState is not called here: the third publication comes from the prepared change being
  // installed.
  ASSERT_TRUE(pumpUntil([this] { return !hosted->preparations().inFlight(); }));
  EXPECT_EQ(host.publications, 3);
  // A tempo change is installed at once, and published with it.
  hosted->sampleEdits().changePlaybackTempo(96.0, false);
  EXPECT_EQ(host.publications, 4);
  EXPECT_TRUE(hosted->hosting().recallCurrent());
}

} // namespace
} // namespace sorvane::test
