/*
 * Exercises the live elastic starts of a session: a pitch and time request for a pad is primed by
 * a job off the test's thread, then installed in the engine's kernel, where the tests read it
 * back. The usual order is to start the output, adopt a state, render a block so that the engine
 * holds the pads' layers, and only then make a request. Results are waited for with pumpUntil,
 * while gates keep chosen jobs waiting so that a request can change, or a commit can start, during
 * the work.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <thread>

namespace sorvane::test {
namespace {

// Holds every priming job at its first layer until let through, and counts
// the jobs that reached it.
struct PrimeGate {
  std::atomic<int> entered{0};
  // Far above any count reached here, so an attached gate merely counts jobs until a test lowers
  // it.
  std::atomic<int> allowed{1 << 30};
  std::atomic<bool> shutdown{false};

  // The hook keeps a pointer to this gate, so the gate has to outlive every job that can still
  // call it.
  void attach(prototype::workspace::Session& session) {
    session.liveElastic().setPrimeHook([this] {
      // Jobs are numbered from 1 in order of arrival. With allowed at 1 the first passes at once
      // and the second sleeps until allowed becomes 2.
      const int index = ++entered;
      while (index > allowed.load() && !shutdown.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
};

class LiveElasticStartsTest : public SessionTest {
protected:
  void TearDown() override {
    // Comes before the base teardown, because a job still held by the gate would otherwise go on
    // sleeping while the session is being taken down.
    gate.shutdown = true;
    SessionTest::TearDown();
  }

  // Makes `state` current and lets the audio thread take its snapshot.
  void adoptPlayed(std::shared_ptr<workspace_state::State> state) {
    adopt(std::move(state));
    render();
  }
  // Runs the device callback on the test's own thread with no input and one stereo block of 256
  // frames. The samples are dropped; the call matters for what the engine takes over during it.
  void render() {
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    session->engineAudio().audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
  }

  // Null while no start is installed for the pad. The index is cast to an unsigned type, so it
  // must not be negative.
  const engine::LiveElasticStart* installed(int pad) const {
    return session->engineAudio().kernel()->liveElasticStart(static_cast<std::size_t>(pad));
  }

  PrimeGate gate;
};

// Covers an output that is not started, a pad index of 128 and a pad without a sound. The request
// for 128 is not read back; only the final pending check covers it.
TEST_F(LiveElasticStartsTest, RequestsThatCannotPlayChangeNothing) {
  session->liveElastic().setPadStart(0, 200, 1000); // the output is not ready
  EXPECT_FALSE(session->liveElastic().request(0).has_value());
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}}));
  session->liveElastic().setPadStart(128, 200, 1000);
  session->liveElastic().setPadStart(5, 200, 1000); // no sound
  EXPECT_FALSE(session->liveElastic().request(5).has_value());
  EXPECT_FALSE(session->liveElastic().isPending());
}

TEST_F(LiveElasticStartsTest, TwoPadsArePrimedOneAfterTheOtherLowerPadFirst) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{1, {}}, {3, {}}}));
  gate.attach(*session);
  // Lets pad 3's job finish and stops the next one, which makes the moment between the two results
  // observable.
  gate.allowed = 1;
  session->liveElastic().setPadStart(3, 300, 1000);
  session->liveElastic().setPadStart(1, 0, 1000); // unchanged values still get a start
  ASSERT_TRUE(pumpUntil([this] { return session->liveElastic().preparedFor(3).has_value(); }));
  // Pad 3 was asked first and its job already ran; pad 1 waits behind.
  EXPECT_FALSE(session->liveElastic().preparedFor(1).has_value());
  gate.allowed = 2;
  ASSERT_TRUE(pumpUntil([this] { return session->liveElastic().preparedFor(1).has_value(); }));
  ASSERT_NE(installed(1), nullptr);
  EXPECT_EQ(installed(1)->pitch, 0);
  ASSERT_NE(installed(3), nullptr);
  EXPECT_EQ(installed(3)->pitch, 300);
  // One job per request: asking for pad 1 did not cause pad 3 to be primed again.
  EXPECT_EQ(gate.entered.load(), 2);
  EXPECT_TRUE(reports.lastError.isEmpty());
}

// Three jobs run in turn: pad 3 at 300, which is stale by the time it ends, then pad 1 at 100,
// then pad 3 at 400.
TEST_F(LiveElasticStartsTest, TheLowerPadIsPrimedFirstWhenBothWait) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{1, {}}, {3, {}}}));
  gate.attach(*session);
  gate.allowed = 0;
  // Both requests land before any job can finish: the scan picks pad 1
  // once the first job's result comes back.
  session->liveElastic().setPadStart(3, 300, 1000);
  session->liveElastic().setPadStart(1, 100, 1000);
  session->liveElastic().setPadStart(3, 400, 1000); // pad 3's running job is now stale
  // Passes the stale job and pad 1's job but holds the third, so pad 3 must still be unprepared
  // when pad 1 is ready.
  gate.allowed = 2;
  ASSERT_TRUE(pumpUntil([this] { return session->liveElastic().preparedFor(1).has_value(); }));
  EXPECT_FALSE(session->liveElastic().preparedFor(3).has_value());
  EXPECT_EQ(installed(3), nullptr); // the stale 300 was not installed
  gate.allowed = 3;
  ASSERT_TRUE(pumpUntil([this] { return session->liveElastic().preparedFor(3).has_value(); }));
  EXPECT_EQ(session->liveElastic().preparedFor(3)->cents, 400);
  ASSERT_NE(installed(3), nullptr);
  EXPECT_EQ(installed(3)->pitch, 400);
  EXPECT_TRUE(reports.lastError.isEmpty());
}

TEST_F(LiveElasticStartsTest, AStaleResultIsNeitherInstalledNorShown) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}}));
  gate.attach(*session);
  gate.allowed = 0;
  session->liveElastic().setPadStart(0, 200, 1000);
  // The first job has to be inside the hook before the request changes. Without this wait the new
  // values could replace 200 before any job had started, and no stale result would arise.
  ASSERT_TRUE(pumpUntil([this] { return gate.entered.load() == 1; }));
  session->liveElastic().setPadStart(0, 500, 1500);
  gate.allowed = 2;
  ASSERT_TRUE(pumpUntil([this] { return session->liveElastic().preparedFor(0).has_value(); }));
  const prototype::workspace::LiveElasticPart::PitchTime expected{500, 1500};
  EXPECT_EQ(*session->liveElastic().preparedFor(0), expected);
  ASSERT_NE(installed(0), nullptr);
  EXPECT_EQ(installed(0)->pitch, 500);
  EXPECT_EQ(installed(0)->speed, 1500);
  // The stale job and its replacement, with no further retry.
  EXPECT_EQ(gate.entered.load(), 2);
  EXPECT_TRUE(reports.lastError.isEmpty());
}

TEST_F(LiveElasticStartsTest, RequestsOutsideTheEnginesRangeStayRecordedAndSilent) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}}));
  gate.attach(*session);
  // The pitch is too high in the first case, the time too long in the second and too short in the
  // third; the other value of each pair is left unchanged.
  for (const auto& [cents, time] : std::vector<std::pair<int, int>>{{2600, 1000}, {0, 20000}, {0, 50}}) {
    SCOPED_TRACE(cents);
    session->liveElastic().setPadStart(0, cents, time);
    ASSERT_TRUE(session->liveElastic().request(0).has_value());
    // The condition is never true, so pumpUntil uses up its whole limit. Ten rounds, each with an
    // explicit refresh, give a wrongly started job repeated chances to show up in the gate's
    // count.
    for (int tick = 0; tick < 10; ++tick) {
      session->liveElastic().refresh();
      pumpUntil([] { return false; }, 35);
    }
    EXPECT_EQ(gate.entered.load(), 0);
    EXPECT_FALSE(session->liveElastic().preparedFor(0).has_value());
    EXPECT_EQ(installed(0), nullptr);
    EXPECT_TRUE(reports.lastError.isEmpty());
  }
}

TEST_F(LiveElasticStartsTest, ANewOperationEndsTheLiveStartsAtTheNextHeartbeat) {
  startOutput();
  const auto state = stateWithSounds(*session->state(), {{0, {}}});
  adoptPlayed(state);
  session->liveElastic().setPadStart(0, 700, 1000);
  ASSERT_TRUE(pumpUntil([this] { return installed(0) != nullptr; }));
  EXPECT_TRUE(session->liveElastic().isPending());

  // Pad 0 has the same sound in the new state, yet its live start still ends: adopting another
  // state is enough.
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}, {2, {}}}));
  ASSERT_TRUE(pumpUntil([this] { return !session->liveElastic().request(0).has_value(); }));
  EXPECT_FALSE(session->liveElastic().isPending());
  EXPECT_EQ(installed(0), nullptr);
  EXPECT_FALSE(session->engineAudio().hasPadLayerSlot(0));
}

TEST_F(LiveElasticStartsTest, StopAllAndCancelEndWhatTheyShould) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}}));
  session->liveElastic().setPadStart(0, 700, 1000);
  ASSERT_TRUE(pumpUntil([this] { return installed(0) != nullptr; }));

  // Cancelling keeps what the engine plays and the requests.
  session->liveElastic().cancelPreparation();
  // Pending is about preparation, not about requests, so it turns false here although the request
  // and the installed start both remain.
  EXPECT_FALSE(session->liveElastic().isPending());
  EXPECT_TRUE(session->liveElastic().request(0).has_value());
  EXPECT_NE(installed(0), nullptr);

  // The applied pitch and time, from the Edit view: pad 0 drives the starts.
  session->liveElastic().previewEdit(domain::SampleEditSettings{});
  ASSERT_EQ(session->liveElastic().drivingPad(), 0);
  // The checks below follow without pumping, so the driving pad, the request and the installed
  // start must all be gone when this call returns.
  session->stopAllSounds();
  EXPECT_FALSE(session->liveElastic().drivingPad().has_value());
  EXPECT_FALSE(session->liveElastic().request(0).has_value());
  EXPECT_EQ(installed(0), nullptr);
}

TEST_F(LiveElasticStartsTest, TheEditViewsLiveChangeRequestsOnlyPitchAndTimeAndEndsWithTheEdit) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}, {1, {}}}));
  domain::SampleEditSettings louder;
  // A change of gain alone makes the pad the driving one but creates no request, as neither pitch
  // nor time differs from the applied values.
  louder.gain = 2000;
  session->liveElastic().previewEdit(louder);
  EXPECT_FALSE(session->liveElastic().request(0).has_value());
  EXPECT_EQ(session->liveElastic().drivingPad(), 0);

  domain::SampleEditSettings higher;
  higher.pitchCents = 300;
  session->liveElastic().previewEdit(higher);
  ASSERT_TRUE(session->liveElastic().request(0).has_value());
  EXPECT_EQ(session->liveElastic().request(0)->cents, 300);
  EXPECT_FALSE(session->liveElastic().request(1).has_value()); // not a target
  ASSERT_TRUE(pumpUntil([this] { return installed(0) != nullptr; }));

  // Back to the applied pitch: the request follows, as it already exists.
  session->liveElastic().previewEdit(domain::SampleEditSettings{});
  // The request stays with 0 cents instead of vanishing. Dropping it would leave the start
  // installed for 300 with nothing to replace it.
  EXPECT_EQ(session->liveElastic().request(0)->cents, 0);

  // Editing another pad ends the first pad's live starts.
  session->liveElastic().previewEdit(higher);
  session->setCurrentPad(1);
  session->liveElastic().previewEdit(higher);
  EXPECT_FALSE(session->liveElastic().request(0).has_value());
  ASSERT_TRUE(session->liveElastic().request(1).has_value());

  // Ended without a commit: everything returns to the applied values.
  session->liveElastic().endEdit();
  EXPECT_FALSE(session->liveElastic().request(1).has_value());
  EXPECT_FALSE(session->liveElastic().drivingPad().has_value());
}

TEST_F(LiveElasticStartsTest, ALiveEditBeingCommittedKeepsItsPitchAndTime) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}}));
  domain::SampleEditSettings higher;
  higher.pitchCents = 500;
  session->liveElastic().previewEdit(higher);
  // Keeps the commit in flight, so that the edit ends while its result is not yet in the kit.
  holdPreparations = true;
  session->sampleEdits().apply(higher, true);
  ASSERT_TRUE(session->preparations().inFlight());
  // Without a commit in flight this would clear the request. Here it stays at 500, so the pad does
  // not fall back to the old pitch before the commit arrives.
  session->liveElastic().endEdit();
  ASSERT_TRUE(session->liveElastic().request(0).has_value());
  EXPECT_EQ(session->liveElastic().request(0)->cents, 500);
  EXPECT_FALSE(session->liveElastic().isPending());
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return !session->preparations().inFlight(); }));
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

TEST_F(LiveElasticStartsTest, AnEmptyPlanPrimesNothingUntilTheEngineHoldsTheLayers) {
  startOutput();
  // Adopts without rendering, unlike adoptPlayed, to leave the engine without the pad's layers.
  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  gate.attach(*session);
  // The audio thread has not taken the snapshot: the pad has no layers yet.
  ASSERT_EQ(session->engineAudio().padLayerStates(0).count, 0u);
  session->liveElastic().setPadStart(0, 300, 1000);
  EXPECT_TRUE(session->liveElastic().request(0).has_value());
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(gate.entered.load(), 0);
  EXPECT_FALSE(session->liveElastic().preparedFor(0).has_value());
  // Once it has, the heartbeat sends the request again and it is primed.
  render();
  ASSERT_TRUE(pumpUntil([this] { return session->liveElastic().preparedFor(0).has_value(); }));
  // The early request started no job of its own; the single one counted came after the render.
  EXPECT_EQ(gate.entered.load(), 1);
  EXPECT_NE(installed(0), nullptr);
}

} // namespace
} // namespace sorvane::test

namespace sorvane::test {
namespace {

// Traces two overlapping commits: 300 is prepared while 700 waits, then 300 enters the kit while
// 700 is still heard live, and at last 700 enters the kit and the live start is dropped.
TEST_F(LiveElasticStartsTest, PitchDraggedBeyondAnEditBeingCommittedPlaysUntilItsOwnCommitIsIn) {
  startOutput();
  adoptPlayed(stateWithSounds(*session->state(), {{0, {}}}));
  // Each preparation waits until let through.
  struct Gate {
    std::atomic<int> started{0};
    std::atomic<int> allowed{0};
  };
  // Shared with the hook, which the session can still hold after this test's local variables are
  // gone.
  const auto preparationGate = std::make_shared<Gate>();
  session->preparations().setStartHook([preparationGate](const std::function<bool()>& cancelled) {
    const int index = ++preparationGate->started;
    // Also leaves on cancellation, so a cancelled preparation does not wait for a permit that may
    // never come.
    while (index > preparationGate->allowed.load() && !cancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const auto pitchOf = [this] { return session->state()->kit.pad(0).layers().front().edit().pitchCents; };
  // The pitch the kernel applies over the kit's own, as opposed to pitchOf, which reads what has
  // been committed.
  const auto playedPitch = [this] { return session->engineAudio().kernel()->padElasticOverride(0); };
  auto& gestures = session->editGestures();

  domain::SampleEditSettings first;
  first.pitchCents = 300;
  gestures.controlMoved(first);
  gestures.committed(first, std::nullopt, false);
  ASSERT_TRUE(session->preparations().inFlight());
  pumpUntil([] { return false; }, 150); // heartbeats while it is prepared
  ASSERT_TRUE(session->liveElastic().request(0).has_value());
  EXPECT_EQ(session->liveElastic().request(0)->cents, 300);

  // Dragged on and applied while the first commit is prepared: it waits.
  domain::SampleEditSettings second;
  second.pitchCents = 700;
  gestures.controlMoved(second);
  gestures.committed(second, std::nullopt, false);
  ASSERT_EQ(session->sampleEdits().pending().size(), 1u);

  preparationGate->allowed = 1;
  // The second preparation starting shows that the first commit is through, which the kit's pitch
  // of 300 then confirms.
  ASSERT_TRUE(pumpUntil([&] { return preparationGate->started.load() == 2; }));
  ASSERT_EQ(pitchOf(), 300);
  pumpUntil([] { return false; }, 150);
  ASSERT_TRUE(session->liveElastic().request(0).has_value());
  // The arrival of the older commit must not end the newer request, or the pad would drop from 700
  // to 300 until the second commit is in.
  EXPECT_EQ(session->liveElastic().request(0)->cents, 700);
  EXPECT_TRUE(playedPitch().present);
  EXPECT_EQ(playedPitch().pitch, 700);

  // Once the second edit is in, the kit plays it and the live start ends.
  preparationGate->allowed = 2;
  ASSERT_TRUE(pumpUntil([this] { return !session->preparations().inFlight(); }));
  EXPECT_EQ(pitchOf(), 700);
  EXPECT_FALSE(session->liveElastic().request(0).has_value());
  EXPECT_FALSE(playedPitch().present);
}

} // namespace
} // namespace sorvane::test
