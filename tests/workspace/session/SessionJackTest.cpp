#include "tests/support/JackDummyServer.h"
#include "tests/support/JackOutputDevice.h"
#include "tests/support/JackPortReader.h"
#include "tests/workspace/session/SessionFixture.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

namespace sorvane::test {
namespace {

class SessionJackTest : public SessionTest {
protected:
  // Mean square of the left channel over recorded frames [from, to), in dB.
  double level(const JackPortReader& reader, std::size_t from, std::size_t to) const {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
      sum += static_cast<double>(reader.channel(0)[i]) * reader.channel(0)[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
  }

  // The server outlives the session, whose output is a client of it: a
  // client whose server goes first can still be called on JACK's thread
  // after its device is gone.
  std::optional<JackDummyServer> server;
};

// A workspace on a real device: the live equalizer of an unapplied edit is
// what reaches the output, and the applied sound comes back when it ends.
TEST_F(SessionJackTest, AnEqualizerOnlyEditIsHeardOnTheDeviceAndEndsWithTheAppliedLevel) {
  server.emplace(48000, 256);
  if (!server->running())
    GTEST_SKIP() << "no JACK server could start";
  auto& engine = session->engineAudio();
  auto& manager = engine.deviceManager();
  ASSERT_EQ(openFirstJackOutput(manager), "");
  ASSERT_EQ(engine.startOutput({}), "");
  engine.setMasterLevel(1.0f);
  ASSERT_TRUE(pumpUntil([this] { return session->outputCurrent() && idle(); }, 20000));

  // Six seconds of a 440 Hz tone on pad 1.
  TestSound sound{48000, 6 * 48000, {}, 2, {}};
  for (std::uint64_t i = 0; i < sound.frames; ++i) {
    const auto s =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    sound.samples.push_back(s);
    sound.samples.push_back(s);
  }
  adopt(stateWithSounds(*session->state(), {{0, sound}}));
  ASSERT_TRUE(session->state()->padHoldsSound(0));

  JackPortReader reader(48000 * 8);
  ASSERT_TRUE(reader.ready());
  ASSERT_TRUE(reader.connect("JUCEJack:out_1", 0));
  ASSERT_TRUE(reader.connect("JUCEJack:out_2", 1));
  // Waits in recorded frames, not in time: a loaded machine runs cycles late.
  const auto waitFor = [&](std::size_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reader.frames() < frames && std::chrono::steady_clock::now() < deadline)
      pumpUntil([] { return false; }, 5);
    return reader.frames() >= frames;
  };
  reader.record(true);
  ASSERT_TRUE(waitFor(4 * 256));
  engine.queuePadTrigger(0, 1.0f, {}, 0.0, false);
  ASSERT_TRUE(waitFor(reader.frames() + 36000));

  domain::SampleEditSettings quieter;
  quieter.equalizer.outputGain = -12000;
  // Each change is stamped before and after the call: under load the call
  // may wait a while for the engine's state, and the device plays on.
  const auto previewAsked = reader.frames();
  session->liveSampleStates().previewEdit(quieter);
  const auto previewAt = reader.frames();
  ASSERT_TRUE(session->liveSampleStates().has(0));
  ASSERT_TRUE(waitFor(previewAt + 48000));

  const auto endAsked = reader.frames();
  session->liveSampleStates().previewEdit(domain::SampleEditSettings{});
  session->liveSamplePreview().finish(true);
  session->liveSampleStates().apply();
  const auto endAt = reader.frames();
  EXPECT_FALSE(session->liveSampleStates().has(0));
  ASSERT_TRUE(waitFor(endAt + 48000));
  reader.record(false);

  auto* device = manager.getCurrentAudioDevice();
  if (device == nullptr || !device->isPlaying() || !engine.playbackReady())
    GTEST_SKIP() << "the JACK server dropped the engine's client";

  // A margin after each change covers the crossfade and the device's period.
  const double applied = level(reader, previewAsked - 24000, previewAsked - 2000);
  const double previewed = level(reader, previewAt + 9600, endAsked - 2000);
  const double restored = level(reader, endAt + 9600, endAt + 40000);
  EXPECT_NEAR(applied, 10.0 * std::log10(0.125), 0.5); // the tone itself
  EXPECT_NEAR(previewed - applied, -12.0, 0.5);
  EXPECT_NEAR(restored, applied, 0.5);
}

} // namespace
} // namespace sorvane::test
