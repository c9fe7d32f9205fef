/*
 * Starts JUCE once for the whole test process and gives tests a workspace, ready-made kit states
 * and a way to run the message loop. Each test gets its own workspace with the hold hook
 * installed; startOutput then attaches a fake device, and adopt pushes a new state through a real
 * preparation. Both pump messages until the workspace is idle, so a test continues with the change
 * in place. The hold flag and the two counters are process-wide atomics, shared by the test and
 * the hook.
 */
#include "tests/workspace/session/WorkspaceFixture.h"

#include "tests/app/XvfbAtoms.h"
#include "tests/support/KitBuilders.h"

#include <chrono>
#include <thread>

// The libraries are built without modal loops, so tests drive JUCE's own
// dispatch step for the Linux message queue.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace sorvane::test {
namespace {

class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // Before JUCE connects: it reads the window manager's atoms only then.
    internWindowManagerAtoms();
    juce = std::make_unique<::juce::ScopedJuceInitialiser_GUI>();
  }
  // Runs after the last test, so JUCE shuts down here and not during static destruction.
  void TearDown() override { juce.reset(); }

private:
  std::unique_ptr<::juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// environment; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

std::atomic<bool> holdPreparations{false};
std::atomic<int> startedPreparations{0};
std::atomic<int> cancelledPreparations{0};

// A cancel ends the wait even while the flag is still set, and is counted whether or not the
// preparation was held. WorkspaceTest::SetUp clears the flag but leaves the counters alone.
void holdPreparationsOf(prototype::AppWorkspace& workspace) {
  workspace.preparationStartHook = [](const std::function<bool()>& cancelled) {
    ++startedPreparations;
    while (holdPreparations.load() && !cancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (cancelled())
      ++cancelledPreparations;
  };
}

// The condition is tested before the deadline, so one that already holds returns true without
// dispatching anything. A predicate that is never true turns this into a plain timed pump.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
  while (!done()) {
    if (juce::Time::getMillisecondCounterHiRes() > end)
      return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      juce::Thread::sleep(1);
  }
  return true;
}

std::shared_ptr<workspace_state::State> stateWithSounds(const workspace_state::State& base,
                                                        const std::map<int, TestSound>& sounds) {
  auto state = std::make_shared<workspace_state::State>(base);
  static std::uint32_t seed = 5000; // source and layer IDs stay new across calls
  for (const auto& [pad, sound] : sounds) {
    ++seed;
    const domain::AudioFingerprint fingerprint("sorvane.ieee754-f32le-interleaved", 1, testDigest(0xaa), sound.rate, 2,
                                               sound.frames);
    // The digest byte is the low eight bits of the seed: 5001 gives 137. It repeats after 256
    // sounds, while the IDs are given the whole seed.
    domain::SampleSource source(testId<domain::SampleId>(seed),
                                domain::SourceIdentity(testDigest(static_cast<std::uint8_t>(seed)), 1000, fingerprint),
                                testPath("/samples/pad" + std::to_string(pad) + ".wav"), std::nullopt, {});
    domain::Layer layer(testId<domain::LayerId>(seed), source.id(), domain::SampleEditSettings{});
    state->kit.importLayer(static_cast<std::size_t>(pad), layer, source);
    if (!sound.padName.empty())
      state->kit.setPadName(static_cast<std::size_t>(pad), sound.padName);
    // Interleaved stereo, so 24000 frames need 48000 values.
    std::vector<float> samples(static_cast<std::size_t>(sound.frames * 2), 0.25f);
    state->samples[static_cast<std::size_t>(pad)] =
        prototype::LoadedSample{source,
                                std::make_shared<const engine::DecodedAudio>(sound.rate, 2, std::move(samples)),
                                "pad" + juce::String(pad),
                                {},
                                std::nullopt,
                                {},
                                nullptr,
                                {}};
  }
  return state;
}

void WorkspaceTest::SetUp() {
  holdPreparations = false;
  workspace = std::make_unique<prototype::AppWorkspace>(false, juce::File(), juce::Image(), nullptr);
  holdPreparationsOf(*workspace);
}

// Releases a held preparation first so it can finish, then drops the workspace before the device,
// whose raw pointer it was given.
void WorkspaceTest::TearDown() {
  holdPreparations = false;
  workspace.reset();
  device.reset();
}

bool WorkspaceTest::idle() {
  return !workspace->isPreparationInFlight();
}

void WorkspaceTest::startOutput(double rate) {
  holdPreparationsOf(*workspace);
  device = std::make_unique<FakeAudioDevice>(rate);
  workspace->engineAudio().audioDeviceAboutToStart(device.get());
  // The heartbeat prepares the kit for the new rate.
  ASSERT_TRUE(pumpUntil([this] { return workspace->outputCurrent() && idle(); }));
}

// The change kind is padPlayback whatever differs in the state. A failed assertion leaves only
// this helper, not the calling test.
void WorkspaceTest::adopt(std::shared_ptr<workspace_state::State> state) {
  ASSERT_TRUE(workspace->beginPreparation({}, 0, std::move(state), workspace_state::Change::padPlayback,
                                          "change playback on pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
}

} // namespace sorvane::test
