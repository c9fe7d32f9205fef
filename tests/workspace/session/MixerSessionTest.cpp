/*
 * Covers the Mixer's life within a session: when it may open, how it commits gains, and when its
 * captured context stops being current. open() captures a state and the inputs of the pads it can
 * set; commitGains() takes a kit derived from that capture and answers pending, unchanged or
 * stale. A pending commit finishes only when its preparation is activated, and the listener here
 * passes that activation back to the Mixer and records the outcome.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <stdexcept>

namespace sorvane::test {
namespace {

using Session = prototype::workspace::Session;
using MixerPart = prototype::workspace::MixerPart;

// What the open Mixer would do with each activation while it waits.
struct MixerActivations : Session::Listener {
  // Activations that arrive before a test has stored a context are ignored, so the kit a test
  // adopts for its setup leaves no entry in the outcomes.
  void preparationActivated(const workspace_state::PreparedState& prepared) override {
    if (context == nullptr)
      return;
    // An invalid_argument is kept as text, so it does not travel out through the session's
    // listener call.
    try {
      outcomes.push_back(session->mixer().activated(*context, prepared));
    } catch (const std::invalid_argument& error) {
      failure = error.what();
    }
  }
  Session* session = nullptr;
  // Shared with the test, so a recapture made during an activation shows in the context the test
  // is looking at.
  std::shared_ptr<MixerPart::LoudnessContext> context;
  std::vector<MixerPart::Activation> outcomes;
  juce::String failure;
};

class MixerSessionTest : public SessionTest {
protected:
  // The base class sets the session up first, since the listener needs it both for its pointer and
  // for registration.
  void SetUp() override {
    SessionTest::SetUp();
    activations.session = session.get();
    session->addListener(&activations);
  }
  void TearDown() override {
    // The listener is a member of this derived fixture and is destroyed before the members of
    // SessionTest. Removing it first leaves the session with no pointer to a dead object.
    session->removeListener(&activations);
    SessionTest::TearDown();
  }
  // Reads the first layer only, so the pad must have one; front() on a pad without layers would be
  // undefined.
  std::int32_t gainOf(int pad) const {
    return session->state()->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit().gain;
  }
  MixerActivations activations;
};

TEST_F(MixerSessionTest, TheMixerOpensOnlyWithAnOutputASoundAndNothingElseOpen) {
  const juce::String waitForOutput = "Wait for the audio output before opening the Mixer.";
  const juce::String loadASound = "Load a sound before opening the Mixer.";
  // Both the output and the sound are missing here, and the answer names the output, which fixes
  // the order of the two refusals.
  EXPECT_EQ(session->mixer().openRefusal(false), waitForOutput) << "no output, no sound";
  startOutput();
  EXPECT_EQ(session->mixer().openRefusal(false), loadASound);
  adopt(stateWithSounds(*session->state(), {{77, {}}}));
  struct Case {
    const char* name;
    bool interaction, confirmation;
    // No value means the Mixer may open. An empty string is still a refusal, but one without a
    // message to show.
    std::optional<juce::String> refusal;
  };
  for (const auto& c : std::initializer_list<Case>{{"open", false, false, std::nullopt},
                                                   {"a chooser is open", true, false, juce::String()},
                                                   {"a question is open", false, true, juce::String()}}) {
    session->document().setConfirmationOpen(c.confirmation);
    EXPECT_EQ(session->mixer().openRefusal(c.interaction), c.refusal) << c.name;
  }
  // The last case left the confirmation open, which would still count as a reason to refuse.
  session->document().setConfirmationOpen(false);

  const auto context = session->mixer().open();
  ASSERT_EQ(context->inputs.size(), 1u);
  EXPECT_EQ(context->inputs.front().pad.index(), 77u);
  EXPECT_TRUE(session->mixer().isCurrent(*context));
}

TEST_F(MixerSessionTest, TheMixerButtonNeedsAnIdleWorkspaceTheOutputAndAPadThatHoldsASound) {
  EXPECT_FALSE(session->mixer().buttonEnabled(false)) << "no output, no sound";
  startOutput();
  EXPECT_FALSE(session->mixer().buttonEnabled(false)) << "no sound";
  // A loaded pad whose kit pad lost its layer holds nothing the Mixer could
  // set: the button stays off, as opening would refuse.
  auto layerless = stateWithSounds(*session->state(), {{77, {}}});
  // Clearing the kit pad removes its layer while padLoaded(77) stays true, so the two ways of
  // asking whether a pad has a sound disagree on purpose.
  layerless->kit.clearPad(77);
  adopt(layerless);
  ASSERT_TRUE(session->state()->padLoaded(77));
  EXPECT_FALSE(session->mixer().buttonEnabled(false)) << "a loaded pad without a layer";
  EXPECT_EQ(session->mixer().openRefusal(false), std::optional<juce::String>("Load a sound before opening the Mixer."));
  adopt(stateWithSounds(*session->state(), {{77, {}}}));
  struct Case {
    const char* name;
    bool windowBusy, confirmation, enabled;
  };
  for (const auto& c : std::initializer_list<Case>{{"idle", false, false, true},
                                                   {"a chooser or an export is open", true, false, false},
                                                   {"a question is open", false, true, false}}) {
    session->document().setConfirmationOpen(c.confirmation);
    EXPECT_EQ(session->mixer().buttonEnabled(c.windowBusy), c.enabled) << c.name;
  }
  session->document().setConfirmationOpen(false);

  // The Mixer's own commit keeps the button off until it is activated.
  auto context = session->mixer().open();
  // Holding the preparation keeps the commit at its pending stage long enough to look at the
  // button.
  holdPreparations = true;
  const auto next =
      workspace_state::withPadVolume(*context->state, context->inputs, domain::PadAddress::fromIndex(77), -6000);
  ASSERT_EQ(session->mixer().commitGains(*context, next, false, "adjust pad 78 volume"), MixerPart::Commit::pending);
  EXPECT_FALSE(session->mixer().buttonEnabled(false)) << "a preparation runs";
  holdPreparations = false;
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
  EXPECT_TRUE(session->mixer().buttonEnabled(false));

  // The button was on just before this with the workspace idle, so the stopped output is the one
  // thing that can turn it off.
  session->engineAudio().audioDeviceStopped();
  EXPECT_FALSE(session->mixer().buttonEnabled(false)) << "the output stopped";
}

TEST_F(MixerSessionTest, ACommittedGainIsOneStepAndTheActivationCapturesThePadsAgain) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}, {34, {}}}));
  // From here the listener passes activations to the Mixer. The commit below must then yield
  // exactly one outcome.
  activations.context = session->mixer().open();
  auto& context = *activations.context;
  const auto steps = session->undoHistory().entries().undo.size();

  auto next = workspace_state::withPadVolume(*context.state, context.inputs, domain::PadAddress::fromIndex(34), -6000);
  ASSERT_EQ(session->mixer().commitGains(context, next, false, "adjust pad 35 volume"), MixerPart::Commit::pending);
  ASSERT_TRUE(context.pendingCommit.has_value());
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));

  ASSERT_EQ(activations.outcomes, std::vector<MixerPart::Activation>{MixerPart::Activation::recaptured});
  EXPECT_FALSE(context.pendingCommit.has_value());
  EXPECT_EQ(gainOf(34), -6000);
  // Pads 0 and 34 were captured in that order, so index 1 is pad 34.
  EXPECT_EQ(context.inputs[1].edit.gain, -6000) << "the inputs were captured from the new kit";
  EXPECT_TRUE(session->mixer().isCurrent(context));
  EXPECT_EQ(session->undoHistory().entries().undo.size(), steps + 1);
  EXPECT_EQ(session->undoHistory().entries().undo.back().label, "adjust pad 35 volume");

  // A preparation the Mixer does not wait for leaves its capture alone.
  const auto inputs = context.inputs;
  // This gain change reaches the kit through adopt() and not commitGains(), so no commit is
  // pending when it is activated. The outcome is other, the capture keeps its old gain for pad 0,
  // and a commit based on it is refused as stale.
  adopt(std::make_shared<workspace_state::State>(
      *workspace_state::withPadVolume(*session->state(), inputs, domain::PadAddress::fromIndex(0), -2000)));
  ASSERT_EQ(gainOf(0), -2000);
  EXPECT_EQ(activations.outcomes.back(), MixerPart::Activation::other);
  EXPECT_EQ(context.inputs.front().edit.gain, inputs.front().edit.gain);
  EXPECT_FALSE(session->mixer().isCurrent(context)) << "the kit moved on";
  EXPECT_EQ(session->mixer().commitGains(context, next, false, "adjust pad 35 volume"), MixerPart::Commit::stale);
}

TEST_F(MixerSessionTest, AnUnchangedKitRecordsNoStepAndARestartedOutputMakesTheCaptureStale) {
  startOutput();
  adopt(stateWithSounds(*session->state(), {{0, {}}}));
  auto context = session->mixer().open();
  const auto steps = session->undoHistory().entries().undo.size();
  // Setting the gain the pad already has gives an equal kit, so the commit ends as unchanged, with
  // no undo step and no preparation.
  auto same =
      workspace_state::withPadVolume(*context->state, context->inputs, domain::PadAddress::fromIndex(0), gainOf(0));
  EXPECT_EQ(session->mixer().commitGains(*context, same, true, "adjust pad 1 volume"), MixerPart::Commit::unchanged);
  EXPECT_EQ(session->undoHistory().entries().undo.size(), steps);
  EXPECT_FALSE(session->preparations().inFlight());

  // The same device is stopped and started with the kit untouched. The restart alone has to make
  // the capture stale.
  session->engineAudio().audioDeviceStopped();
  session->engineAudio().audioDeviceAboutToStart(device.get());
  EXPECT_FALSE(session->mixer().isCurrent(*context));
  auto quieter =
      workspace_state::withPadVolume(*context->state, context->inputs, domain::PadAddress::fromIndex(0), -3000);
  EXPECT_EQ(session->mixer().commitGains(*context, quieter, true, "adjust pad 1 volume"), MixerPart::Commit::stale);
  // Waits for the preparation that follows the restart, so the last check also shows that it
  // records no undo step.
  ASSERT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }));
  EXPECT_EQ(session->undoHistory().entries().undo.size(), steps);
}

} // namespace
} // namespace sorvane::test
