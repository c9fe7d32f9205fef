#include "tests/support/RealtimeWatch.h"
#include "tests/workspace/session/SessionFixture.h"

#include <cmath>
#include <numbers>

namespace sorvane::test {
namespace {

// The session's previews as the audio thread meets them: every callback of
// the device is watched for allocations and locks while the session installs
// live starts, live equalizers, a rendered preview and an equalizer listen.
class SessionRealtimeTest : public SessionTest {
protected:
  void run(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      RealtimeRegion region("the audio callback under the session's previews");
      session->engineAudio().audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, {});
    }
  }
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
  float* outputs[2] = {left.data(), right.data()};
};

TEST_F(SessionRealtimeTest, TheSessionsPreviewsNeitherAllocateNorLockInTheCallback) {
  if (!RealtimeWatch::available())
    GTEST_SKIP() << "allocations are not counted in this build";
  startOutput();
  TestSound sound{48000, 96000, {}, 2, {}};
  for (std::uint64_t i = 0; i < sound.frames; ++i) {
    const auto s =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / 48000.0));
    sound.samples.push_back(s);
    sound.samples.push_back(s);
  }
  adopt(stateWithSounds(*session->state(), {{0, sound}, {1, sound}}));
  for (const auto engine : {domain::StretchEngine::Signalsmith, domain::StretchEngine::Orlith}) {
    SCOPED_TRACE(static_cast<int>(engine));
    session->setCurrentPad(0);
    domain::SampleEditSettings applied;
    applied.engine = engine;
    adopt(std::make_shared<workspace_state::State>(*session->sampleEdits().stateWith(applied)));
    auto& audio = session->engineAudio();
    run(1);

    // Live starts primed for pad 1, then hits inside the range under them.
    session->liveElastic().setPadStart(0, -700, 1300);
    ASSERT_TRUE(pumpUntil([this] { return session->liveElastic().preparedFor(0).has_value(); }));
    audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
    audio.queuePadTrigger(0, 1.0f, {}, 0.5, false);
    run(4);
    session->liveElastic().setPadStart(0, 200, 700); // the override changes while voices sound
    audio.queuePadTrigger(0, 1.0f, {}, 0.25, false);
    run(4);
    session->liveElastic().clear();

    // A live equalizer attaching on a sounding pad.
    auto quieter = applied;
    quieter.equalizer.outputGain = -6000;
    audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
    run(2);
    session->liveSampleStates().previewEdit(quieter);
    ASSERT_TRUE(session->liveSampleStates().has(0));
    run(4);

    // A rendered preview swapped in while the pad sounds, then restored.
    auto trimmed = applied;
    trimmed.trimStart = 4800;
    session->liveSamplePreview().request(session->sampleEdits().stateWith(trimmed));
    ASSERT_TRUE(pumpUntil([this] { return session->liveSamplePreview().isInstalled(); }));
    audio.queuePadTrigger(0, 1.0f, {}, 0.5, false);
    run(4);
    session->liveSamplePreview().finish(true);
    session->liveSampleStates().release();
    run(2);

    // An equalizer listen, live and then swapped for a render.
    session->editPreviews().setPageShown(true);
    session->equalizerListen().start(quieter, std::nullopt, true);
    ASSERT_TRUE(session->equalizerListen().isLive());
    run(4);
    auto louder = quieter;
    louder.equalizer.outputGain = 3000;
    session->equalizerListen().start(louder, std::nullopt, true);
    run(4);
    auto pitched = louder;
    pitched.pitchCents = 300;
    session->equalizerListen().start(pitched, std::nullopt, true);
    ASSERT_TRUE(pumpUntil([this] { return session->equalizerListen().playing() != nullptr; }));
    run(4);
    session->equalizerListen().stop();
    run(2);
  }
}

} // namespace
} // namespace sorvane::test
