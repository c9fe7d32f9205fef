/*
 * Starts and closes the engine's audio output on scripted fake devices, and checks the messages
 * and state it reports. Except in the hosted test, the fake device type is added before any output
 * is opened, and startOutput returns an empty string for success or the text to show the user. The
 * hosted test instead binds the host's locks, after which the engine refuses to open a device
 * itself.
 */
#include "engine/SamplerAudio.h"

#include "tests/support/FakeAudioDevice.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace sorvane;
using prototype::SamplerAudio;

namespace {

// The output timer needs a message manager; nothing here runs its loop.
struct MessageThread {
  // Declared first in the tests that use it, so it is destroyed last and the message manager
  // outlives the engine and its timer.
  MessageThread() { juce::MessageManager::getInstance(); }
  ~MessageThread() { juce::MessageManager::deleteInstance(); }
};

} // namespace

TEST(SamplerAudioDevice, WithoutAnyOutputStartOutputReportsItAndNothingCrashes) {
  MessageThread messages;
  SamplerAudio audio;
  // Registering a type up front also keeps JUCE from creating the platform's own device types, so
  // real hardware cannot answer instead of the empty list.
  audio.deviceManager().addAudioDeviceType(
      std::make_unique<test::FakeAudioDeviceType>(std::vector<test::FakeAudioDeviceType::Entry>{}));
  const auto storage = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("audio-device.xml");
  EXPECT_EQ(audio.startOutput(storage),
            "No usable audio output is available. Connect an output device and choose Refresh.");
  // Started means that the start has been carried out, not that a device is open; the sample rate
  // of 0 shows that none is.
  EXPECT_TRUE(audio.outputStarted());
  EXPECT_EQ(audio.deviceSampleRate(), 0u);
  audio.saveDevicePreferences();
  EXPECT_EQ(audio.describeOutput(),
            "No usable audio output is available. Connect an output device and choose Refresh.");
}

TEST(SamplerAudioDevice, AScriptedDeviceStartsTheEngineAndClosingStopsIt) {
  MessageThread messages;
  auto audio = std::make_unique<SamplerAudio>();
  audio->deviceManager().addAudioDeviceType(std::make_unique<test::FakeAudioDeviceType>(
      std::vector<test::FakeAudioDeviceType::Entry>{{"Desk", 44100.0, 128, 2}}));
  const auto generation = audio->outputGeneration();
  EXPECT_EQ(audio->startOutput({}), "");
  EXPECT_EQ(audio->deviceSampleRate(), 44100u);
  EXPECT_GT(audio->outputGeneration(), generation);
  EXPECT_TRUE(audio->outputPreferences().isOutputRunning());
  // A later call only re-checks; the storage may no longer change.
  EXPECT_EQ(audio->startOutput({}), "");
  EXPECT_FALSE(
      audio->useOutputPreferences(std::make_unique<prototype::DefaultOutputPreferences>(audio->deviceManager())));
  // Closes the device behind the engine's back through the manager. The engine must notice and
  // report a rate of 0 before it is destroyed.
  audio->deviceManager().closeAudioDevice();
  EXPECT_EQ(audio->deviceSampleRate(), 0u);
  audio.reset();
}

TEST(SamplerAudioDevice, PreferencesThatAlreadyOpenedAnOutputRefuseNewStorage) {
  MessageThread messages;
  SamplerAudio audio;
  audio.deviceManager().addAudioDeviceType(std::make_unique<test::FakeAudioDeviceType>(
      std::vector<test::FakeAudioDeviceType::Entry>{{"Desk", 48000.0, 256, 2}}));
  // Opens the device through the preferences without startOutput. The later startOutput is then
  // refused, and a refusal leaves the engine not started.
  EXPECT_EQ(audio.outputPreferences().openPreferredOutput(), "");
  EXPECT_EQ(audio.startOutput({}), "Audio preference storage cannot change after output starts.");
  EXPECT_FALSE(audio.outputStarted());
}

TEST(SamplerAudioDevice, HostedEnginesLeaveTheDeviceToTheHost) {
  SamplerAudio audio;
  std::recursive_mutex mutex;
  juce::CriticalSection lock;
  audio.bindHostLocks(&mutex, &lock);
  EXPECT_EQ(audio.startOutput({}), "Audio output is managed by the host.");
  EXPECT_EQ(audio.describeOutput(), "Audio output is managed by the host.");
  EXPECT_FALSE(audio.outputStarted());
  // Compares addresses: the engine must use the host's own lock object, since a separate one would
  // not exclude the host's callback.
  EXPECT_EQ(&audio.callbackLock(), &lock);
  // Declared last, so it releases the mutex before the mutex is destroyed.
  auto held = audio.lockHost();
  EXPECT_TRUE(held.owns_lock());
}
