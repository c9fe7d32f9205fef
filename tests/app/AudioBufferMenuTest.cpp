/*
 * Checks the audio header's two views of the buffer setting: the popup menu of buffer sizes and
 * the status readout. The menu is built from plain numbers and read back item by item, so it needs
 * no device. The readout is filled from a juce::AudioDeviceManager holding a scripted device,
 * first with nothing open and then with the device running.
 */
#include "app/audio/AudioBufferMenu.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ScriptedAudioDevices.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

class AudioBufferMenuTest : public GuiTest {};

TEST_F(AudioBufferMenuTest, TheMenuListsOfferedSizesTicksTheCurrentOneAndEndsWithTheSettings) {
  EXPECT_EQ(ui::audioBufferMenuText(480, 48000.0),
            juce::String(juce::CharPointer_UTF8("480 samples   \xc2\xb7   10.0 ms")));
  EXPECT_EQ(ui::audioBufferMenuText(480, 0.0), "480 samples");

  // Item ids are 1-based positions in the list passed in, so 0, 256 and 512 would be 1, 2 and 3.
  // The 0 is skipped without renumbering, which leaves 256 as 2 and the current 512 as the ticked
  // 3.
  auto menu = ui::makeAudioBufferMenu({0, 256, 512}, 48000.0, 512);
  std::vector<std::string> texts;
  std::vector<int> ids;
  int ticked = 0;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
    const auto& item = it.getItem();
    texts.push_back(item.text.toStdString());
    ids.push_back(item.itemID);
    if (item.isTicked)
      ticked = item.itemID;
  }
  EXPECT_THAT(ids, ::testing::ElementsAre(0, 2, 3, 0, ui::audioDeviceSettingsItem))
      << "a size of 0 is left out but keeps its position's number";
  EXPECT_EQ(texts.front(), "Audio buffer");
  EXPECT_EQ(texts.back(), "Audio device settings...");
  EXPECT_EQ(ticked, 3);
}

TEST_F(AudioBufferMenuTest, TheHeaderReadoutFollowsTheOpenDevice) {
  juce::AudioDeviceManager manager;
  auto type = std::make_unique<ScriptedType>("Scripted");
  type->devices.push_back({"Out A", {48000.0}, {256}});
  manager.addAudioDeviceType(std::move(type));
  ui::AudioStatusButton status;
  // Registering a driver type opens nothing, so the readout has to cope with a null current device
  // here.
  ui::refreshAudioStatus(status, manager, 0);
  EXPECT_EQ(status.rate(), "No audio");
  EXPECT_EQ(status.device(), "No device");

  juce::AudioDeviceManager::AudioDeviceSetup setup;
  setup.outputDeviceName = "Out A";
  manager.setCurrentAudioDeviceType("Scripted", false);
  // An empty string from setAudioDeviceSetup means success. The readout does not follow the
  // manager by itself in this test, so it is refreshed again, now with 2 dropped events for the
  // tooltip.
  ASSERT_EQ(manager.setAudioDeviceSetup(setup, false), "");
  ui::refreshAudioStatus(status, manager, 2);
  EXPECT_EQ(status.rate(), "48 kHz");
  EXPECT_EQ(status.buffer(), "256 samples");
  EXPECT_EQ(status.device(), "Out A");
  EXPECT_THAT(status.settingsButton().getTooltip().toStdString(), ::testing::EndsWith("2 dropped events."));
  manager.closeAudioDevice();
}

} // namespace
} // namespace sorvane::test
