/*
 * Runs a session without a window: a global environment supplies the message loop, a timer ticks
 * the session, and a listener records its reports. No audio thread is involved; `render` calls the
 * engine's callback directly, so sound advances only when a test asks for it.
 */
#include "tests/workspace/session/SessionFixture.h"

#include <cmath>
#include <vector>

namespace sorvane::test {
namespace {

// The message loop, without a display: the session needs no window system.
class MessageLoopEnvironment : public ::testing::Environment {
public:
  void SetUp() override { juce = std::make_unique<::juce::ScopedJuceInitialiser_GUI>(); }
  void TearDown() override { juce.reset(); }

private:
  // The member hides the namespace of the same name inside this class, hence the leading `::` on
  // the type.
  std::unique_ptr<::juce::ScopedJuceInitialiser_GUI> juce;
};

// Exists for its initializer, which registers the environment before the tests run. GoogleTest
// takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new MessageLoopEnvironment);

} // namespace

void SessionReports::stateInstalled(bool) {
  ++installs;
}

void SessionReports::controlsChanged(bool) {
  ++controls;
}

void SessionReports::statusChanged(const juce::String& text, bool error) {
  status = text;
  // A later plain status or an empty error leaves the last error in place until a test clears it.
  if (error && text.isNotEmpty())
    lastError = text;
}

void SessionReports::busyChanged(bool isBusy) {
  busy = isBusy;
}

void SessionReports::kitReplaced() {
  ++replacements;
}

SessionHeartbeat::SessionHeartbeat(prototype::workspace::Session& s) : session(s) {
  startTimerHz(30);
}

SessionHeartbeat::~SessionHeartbeat() {
  stopTimer();
}

void SessionHeartbeat::timerCallback() {
  prototype::workspace::Session::TickInputs inputs;
  inputs.browseActive = browseActive;
  const auto report = session.tick(inputs);
  // Restarts the timer only when the rate changes. At 30 Hz both sides are 33 ms.
  if (getTimerInterval() != 1000 / report.heartbeatHz)
    startTimerHz(report.heartbeatHz);
}

void SessionTest::SetUp() {
  holdPreparations = false;
  session = std::make_unique<prototype::workspace::Session>(nullptr);
  session->addListener(&reports);
  holdPreparationsOf(*session);
  heartbeat = std::make_unique<SessionHeartbeat>(*session);
}

void SessionTest::TearDown() {
  // Released first, so destroying the session does not wait on a held job. The device goes last
  // because the engine may use it until then.
  holdPreparations = false;
  heartbeat.reset();
  session.reset();
  device.reset();
}

bool SessionTest::idle() {
  return !session->preparations().inFlight();
}

double SessionTest::render(int blocks) {
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  double sum = 0.0;
  for (int b = 0; b < blocks; ++b) {
    session->engineAudio().audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
    for (float s : left)
      sum += static_cast<double>(s) * s;
  }
  return sum / (256.0 * blocks);
}

double SessionTest::hitLevel(int pad) {
  auto& engine = session->engineAudio();
  engine.stopAllSounds();
  render(4);
  engine.queuePadTrigger(static_cast<std::size_t>(pad), 1.0f, {}, 0.0, false);
  render(8);
  // The small constant keeps silence at -300 dB instead of minus infinity.
  return 10.0 * std::log10(render(8) + 1e-30);
}

void SessionTest::startOutput(double rate) {
  // Repeated here because a test may have replaced the session made in `SetUp`.
  holdPreparationsOf(*session);
  device = std::make_unique<FakeAudioDevice>(rate);
  session->engineAudio().audioDeviceAboutToStart(device.get());
  // The heartbeat prepares the kit for the new rate.
  ASSERT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }));
}

void SessionTest::adopt(std::shared_ptr<workspace_state::State> state) {
  ASSERT_TRUE(session->preparationFlow().request({}, 0, std::move(state), workspace_state::Change::padPlayback,
                                                 "change playback on pad 1"));
  ASSERT_TRUE(pumpUntil([this] { return idle(); }));
}

} // namespace sorvane::test
