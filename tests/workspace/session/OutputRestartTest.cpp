/*
 * Starts a request at 44.1 kHz, restarts the output at 48 kHz while the request is held, and
 * checks that the request ends with its own failure text and leaves kit and undo history as they
 * were. Four kinds of request run against three orders of events, twelve rounds in all. The
 * heartbeat is stopped in each round and session ticks are made by hand, so the table decides
 * whether a tick or the request's result meets the restart first.
 */
#include "tests/support/Signals.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"
#include "tests/workspace/session/SessionFixture.h"

#include <functional>
#include <vector>

namespace sorvane::test {
namespace {

using workspace_state::Change;

const juce::String cancelledText = "Loading cancelled because the audio output changed. Your pads are unchanged.";
const juce::String applyingText =
    "The audio output changed while applying the change. Your kit and undo history are unchanged; please try again.";

// A request held at its start while the output restarts from 44.1 to 48 kHz.
// Whether the heartbeat or the request's own result meets the restart
// first, the request ends with its failure text, and the kit's preparation
// for the new output, which follows, leaves that text shown.
class OutputRestartTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    sound = folder.write("kick.wav", wavFloatFile(2, 48000, sine(2400, 48000.0, 110.0, 0.5f, 2)));
  }

  // Heartbeats by hand, each after the messages they leave, until the kit
  // plays at the new output.
  bool settle() {
    // Each turn waits for pending work, then asks whether the kit matches the output, and ticks
    // only if it does not. It gives up with false when the work does not end in time or after 50
    // ticks.
    for (int beat = 0; beat < 50; ++beat) {
      if (!pumpUntil([this] { return idle(); }))
        return false;
      if (session->outputCurrent())
        return true;
      session->tick({});
    }
    return false;
  }

  TempFolder folder;
  std::filesystem::path sound;
  // The engine is given this object's address on a restart, so it is a fixture member and not a
  // local of one round.
  FakeAudioDevice restarted{48000.0};
};

TEST_F(OutputRestartTest, ARequestTheOutputRestartEndsSaysSoWhicheverMeetsTheRestartFirst) {
  using Start = std::function<bool()>;
  // The file is meant for pad index 1, which is empty in the adopted kit. That is why each round
  // ends by checking that this pad still holds no sound.
  const Start load = [this] {
    auto& loads = session->soundLoads();
    const auto context = loads.capture();
    const juce::StringArray files{juce::String(sound.string())};
    return loads.start(context, files, loads.ontoPads(files, 1, false), false);
  };
  const Start replacement = [this] {
    session->soundReplacement().replace(juce::File(sound.string()), 0, 1, std::nullopt,
                                        session->engineAuditionGeneration());
    // The answer of replace() is not used; whether the request started is read from the
    // preparation being in flight.
    return session->preparations().inFlight();
  };
  const Start sampleEdit = [this] {
    // The edit is made on a copy of the state, so the session's own state stays comparable with
    // the one saved before the request.
    auto next = std::make_shared<workspace_state::State>(*session->state());
    auto edit = next->kit.pad(0).layers().front().edit();
    edit.gain = -600;
    next->kit.setLayerEdit(next->kit.pad(0).layers().front().id(), edit);
    return session->preparationFlow().request({}, 0, std::move(next), Change::sampleEdit, "edit pad 1");
  };
  const Start samplerChange = [this] {
    auto next = std::make_shared<workspace_state::State>(*session->state());
    next->kit.setPadName(0, "Chop");
    return session->preparationFlow().request({}, 0, std::move(next), Change::samplerSource, "update cue pads");
  };

  struct Order {
    const char* name;
    // Runs while the request's job waits at its start.
    std::function<void()> restart;
  };
  // The position in this list matters: the loop picks the expected text by index and treats the
  // last entry alone as the one where the result comes first.
  const std::vector<Order> orders{
      {"the heartbeat meets the restart while the job waits",
       [this] {
         session->engineAudio().audioDeviceStopped();
         session->engineAudio().audioDeviceAboutToStart(&restarted);
         session->tick({});
       }},
      {"the heartbeat meets the stopped output, then the output starts",
       [this] {
         session->engineAudio().audioDeviceStopped();
         session->tick({});
         session->engineAudio().audioDeviceAboutToStart(&restarted);
       }},
      {"the request's result arrives before any heartbeat",
       [this] {
         session->engineAudio().audioDeviceStopped();
         session->engineAudio().audioDeviceAboutToStart(&restarted);
       }},
  };

  // A load and a replacement have two different texts because a tick cancels them outright. The
  // other two requests end with the same text in either order, so both fields are equal for them.
  struct Case {
    const char* name;
    Start start;
    // The text once the heartbeat met the restart first, and once the
    // result did; the heartbeat stops only a load.
    juce::String heartbeatFirst, resultFirst;
  };
  const std::vector<Case> cases{
      {"a load", load, cancelledText,
       "The kit or audio output changed while loading. Your kit and undo history are unchanged; review the files "
       "again."},
      {"a replacement", replacement, cancelledText,
       "The kit or audio output changed while replacing a sound. Your kit and undo history are unchanged; please "
       "choose again."},
      {"a sample edit", sampleEdit, applyingText, applyingText},
      {"a sampler change", samplerChange,
       "The kit, selected pad, audio output or effect tempo changed while applying the change. Your kit and undo "
       "history are unchanged; review the gains again.",
       "The kit, selected pad, audio output or effect tempo changed while applying the change. Your kit and undo "
       "history are unchanged; review the gains again."},
  };

  for (const auto& c : cases)
    for (std::size_t o = 0; o < orders.size(); ++o) {
      SCOPED_TRACE(std::string(c.name) + ", " + orders[o].name);
      // The previous round stopped its heartbeat, so each round makes a new one before starting
      // the output, then stops it once the output runs.
      heartbeat = std::make_unique<SessionHeartbeat>(*session);
      startOutput(44100.0);
      heartbeat->stop(); // from here each heartbeat is the test's own
      adopt(stateWithSounds(*session->state(), {{0, {}}}));
      const auto before = session->state();
      const auto undoBefore = session->undoHistory().entries().undo.size();
      // Cleared so that a text left by the previous round cannot satisfy the comparison below.
      reports.lastError.clear();

      // The hold has to be set before the request starts and released only after the restart.
      // Otherwise the job could finish at 44.1 kHz and there would be nothing left to fail.
      holdPreparations = true;
      ASSERT_TRUE(c.start());
      orders[o].restart();
      holdPreparations = false;
      ASSERT_TRUE(settle());

      // With three orders, o = 0 and o = 1 give the heartbeat's text and o = 2 the result's.
      const auto& expected = o + 1 < orders.size() ? c.heartbeatFirst : c.resultFirst;
      EXPECT_EQ(reports.lastError, expected);
      // settle() has already let the kit be prepared again, so this also shows that the later
      // preparation did not overwrite the status.
      EXPECT_EQ(reports.status, expected);
      const auto& pad = session->state()->kit.pad(0);
      EXPECT_EQ(pad.name(), before->kit.pad(0).name());
      EXPECT_EQ(pad.layers().front().edit(), before->kit.pad(0).layers().front().edit());
      EXPECT_EQ(session->state()->samples[0]->source.id(), before->samples[0]->source.id());
      EXPECT_FALSE(session->state()->padHoldsSound(1));
      EXPECT_EQ(session->undoHistory().entries().undo.size(), undoBefore);
      // The round began at 44100, so this value shows that the kit really was prepared for the
      // restarted output.
      EXPECT_EQ(session->preparations().preparedRate(), 48000);
      // Leaves the output stopped, so the next round can start it again at 44.1 kHz.
      session->engineAudio().audioDeviceStopped();
    }
}

} // namespace
} // namespace sorvane::test
