#include "app/audio/AudioDevicePreferences.h"
#include "app/ui/AudioStatusButton.h"
#include "engine/SamplerAudio.h"
#include "tests/app/GuiFixture.h"
#include "tests/support/JackDummyServer.h"
#include "tests/support/SlowJackServer.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

class HeaderAudioJackTest : public GuiTest {};

TEST_F(HeaderAudioJackTest, TheHeaderShowsTheJackOutputChosenThroughThePreferences) {
  JackDummyServer server(48000, 256);
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  TempFolder temp;
  const juce::File storage((temp / "Sorvane" / "audio-device.xml").string());
  {
    prototype::SamplerAudio engine;
    auto owned = std::make_unique<audio::AudioDevicePreferences>(engine.deviceManager());
    auto& preferences = *owned;
    ASSERT_TRUE(engine.useOutputPreferences(std::move(owned)));
    engine.startOutput(storage);
    EXPECT_TRUE(preferences.hasOpenedOutput());

    auto& manager = engine.deviceManager();
    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : manager.getAvailableDeviceTypes())
      if (type->getTypeName() == "JACK")
        jack = type;
    ASSERT_NE(jack, nullptr);
    jack->scanForDevices();
    const auto names = jack->getDeviceNames(false);
    ASSERT_FALSE(names.isEmpty());
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = names[0];
    setup.useDefaultOutputChannels = true;
    EXPECT_EQ(preferences.applyOutputSettings("JACK", setup), "");
    ASSERT_TRUE(preferences.isOutputRunning());
    EXPECT_EQ(engine.deviceSampleRate(), 48000u);
    const auto saved = juce::parseXML(storage);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("type"), "JACK");
    EXPECT_EQ(saved->getIntAttribute("buffer"), 256);

    auto* device = manager.getCurrentAudioDevice();
    ui::AudioStatusButton status;
    status.setSize(240, 36);
    status.setStatus(device->getName(), device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(), 0);
    EXPECT_EQ(status.rate(), "48 kHz");
    EXPECT_EQ(status.buffer(), "256 samples");
    EXPECT_EQ(status.latency(), "5.3 ms");
    writeSnapshot("header-audio-status-jack", paintComponent(status));
    manager.closeAudioDevice();
  }
}

// A JACK server whose cycles run late (a slow client holds each back) shows
// the connections the opening output made only at its next cycle: the saved
// JACK output still starts at once, with no refusal, and its preferences
// stay as they were.
TEST_F(HeaderAudioJackTest, ThePreferredJackOutputStartsWhileTheServersCyclesRunLate) {
  SlowJackServer server;
  if (!server.running())
    GTEST_SKIP() << "no JACK server could start";
  ASSERT_TRUE(server.holding());
  TempFolder temp;
  const juce::File storage((temp / "Sorvane" / "audio-device.xml").string());
  ASSERT_TRUE(storage.getParentDirectory().createDirectory());
  const juce::String saved = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvaneAudioDevice version=\"1\" "
                             "type=\"JACK\" output=\"system\" rate=\"48000\" buffer=\"256\" channels=\"11\"/>";
  ASSERT_TRUE(storage.replaceWithText(saved));
  const auto bytes = storage.loadFileAsString();
  {
    prototype::SamplerAudio engine;
    auto owned = std::make_unique<audio::AudioDevicePreferences>(engine.deviceManager());
    auto& preferences = *owned;
    ASSERT_TRUE(engine.useOutputPreferences(std::move(owned)));
    EXPECT_EQ(engine.startOutput(storage), "");
    EXPECT_TRUE(preferences.isOutputRunning());
    EXPECT_FALSE(preferences.outputDiffersFromPreferred());
    EXPECT_EQ(engine.deviceManager().getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ(engine.deviceSampleRate(), 48000u);
    EXPECT_EQ(storage.loadFileAsString(), bytes);
    engine.deviceManager().closeAudioDevice();
  }
}

} // namespace
} // namespace sorvane::test
