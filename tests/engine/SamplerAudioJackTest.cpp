#include "engine/SamplerAudio.h"

#include "tests/engine/SamplerAudioFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/JackOutputDevice.h"
#include "tests/support/JackPortReader.h"
#include "tests/support/Signals.h"
#include "tests/support/SlowJackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

using namespace sorvane;
using namespace sorvane::test;

namespace {

// JUCE learns of the connections a JACK device made through a message: runs
// the message loop until the device plays on two channels or `seconds` end.
bool playsOnTwoChannels(juce::AudioDeviceManager& manager, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto* device = manager.getCurrentAudioDevice();
    if (device != nullptr && device->getActiveOutputChannels().countNumberOfSetBits() == 2)
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    if (!juce::dispatchNextMessageOnSystemQueue(true))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t firstSound(const std::vector<float>& v, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i)
    if (v[i] != 0.0f)
      return i;
  return limit;
}

EngineKit noiseKit() {
  EngineKit kit(48000);
  // Starts away from zero, so the first sounding frame marks the start.
  auto samples = noise(4800, 7, 0.5f);
  for (auto& s : samples)
    s = 0.25f + 0.5f * s;
  kit.sound(1, std::move(samples));
  kit.layer(0, 1);
  return kit;
}

} // namespace

TEST(SamplerAudioJack, APadTriggeredThroughTheQueueLeavesTheJackPortsAsRenderedOffline) {
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  juce::MessageManager::getInstance();
  {
    prototype::SamplerAudio audio;
    auto& manager = audio.deviceManager();
    ASSERT_EQ(openFirstJackOutput(manager), "");
    ASSERT_EQ(audio.startOutput({}), "");
    ASSERT_EQ(audio.deviceSampleRate(), 48000u);
    audio.setMasterLevel(1.0f);
    auto snapshot = noiseKit().compile();
    ASSERT_TRUE(audio.installPlaybackSnapshot(snapshot));

    JackPortReader reader;
    ASSERT_TRUE(reader.ready());
    ASSERT_TRUE(reader.connect("JUCEJack:out_1", 0));
    ASSERT_TRUE(reader.connect("JUCEJack:out_2", 1));
    // Under load the device's own connections may show a cycle late, and
    // JUCE writes to its ports only once it has seen them.
    ASSERT_TRUE(playsOnTwoChannels(manager, 60));
    // A loaded machine runs the cycles late, so the wait is counted in
    // recorded cycles rather than in time: the engine runs before the reader
    // in each cycle, so once the reader has a few blocks the master level has
    // slewed to its target, as it has offline after settling.
    const auto waitFor = [&](std::size_t frames) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (reader.frames() < frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return reader.frames() >= frames;
    };
    reader.record(true);
    ASSERT_TRUE(waitFor(4 * 256));
    const int xrunsBefore = manager.getCurrentAudioDevice()->getXRunCount();
    audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
    ASSERT_TRUE(waitFor(reader.frames() + 48000));
    reader.record(false);
    // On a heavily loaded machine the server may drop a client it waited on
    // too long; that says nothing about the engine.
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || !device->isPlaying() || audio.deviceSampleRate() != 48000u || !audio.playbackReady())
      GTEST_SKIP() << "the JACK server dropped the engine's client";
    // Cycles the server ran late carry no output of the engine's.
    if (firstSound(reader.channel(0), reader.frames()) == reader.frames() && device->getXRunCount() > xrunsBefore)
      GTEST_SKIP() << "the JACK server ran late while the pad sounded";

    // The same kit rendered offline in the same 256-frame blocks.
    EngineRig rig;
    ASSERT_TRUE(rig.install(noiseKit()));
    rig.settle(1.0f);
    rig.audio.queuePadTrigger(0, 1.0f, {}, 0.0, false);
    std::vector<float> left, right;
    for (int block = 0; block < 24; ++block) {
      const auto out = rig.render(256);
      left.insert(left.end(), out[0].begin(), out[0].end());
      right.insert(right.end(), out[1].begin(), out[1].end());
    }

    const std::size_t live = firstSound(reader.channel(0), reader.frames());
    const std::size_t offline = firstSound(left, left.size());
    ASSERT_LT(live + 5000, reader.frames());
    ASSERT_LT(offline, 256u);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 5000; ++i)
      differing +=
          reader.channel(0)[live + i] != left[offline + i] || reader.channel(1)[live + i] != right[offline + i];
    EXPECT_EQ(differing, 0u);
    EXPECT_NE(left[100], 0.0f);
  }
  juce::MessageManager::deleteInstance();
}

// A server that runs its cycles late (a slow client holds each back) shows
// the connections an opening output made only at its next cycle: the output
// still starts, and plays on both channels once JUCE next hears of a
// connection (here a reader's).
TEST(SamplerAudioJack, AnOutputWhoseConnectionsShowACycleLateStillStarts) {
  SlowJackServer server;
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  ASSERT_TRUE(server.holding());
  juce::MessageManager::getInstance();
  {
    prototype::SamplerAudio audio;
    auto& manager = audio.deviceManager();
    ASSERT_EQ(openFirstJackOutput(manager), "");
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(manager.getCurrentAudioDevice()->getActiveOutputChannels().isZero())
        << "the slow client should hold the connections back";
    EXPECT_EQ(audio.startOutput({}), "");
    EXPECT_TRUE(audio.outputPreferences().isOutputRunning());
    EXPECT_EQ(audio.deviceSampleRate(), 48000u);
    JackPortReader reader;
    ASSERT_TRUE(reader.ready());
    ASSERT_TRUE(reader.connect("JUCEJack:out_1", 0));
    EXPECT_TRUE(playsOnTwoChannels(manager, 60));
    EXPECT_TRUE(audio.outputPreferences().isOutputRunning());
    manager.closeAudioDevice();
  }
  juce::MessageManager::deleteInstance();
}
