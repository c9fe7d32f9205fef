/*
 * Drives the audio settings panel through its combo boxes and checks what it offers, enables and
 * reports. A choice in a box goes through AudioDevicePreferences to the device manager, and the
 * panel then shows the resulting state. One scripted driver works and the other refuses to open,
 * so both outcomes can be seen. Further tests cover having no device at all and a refresh that
 * arrives while a list is open.
 */
#include "app/audio/AudioDeviceSettings.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "tests/app/GuiFixture.h"
#include "tests/app/ScriptedAudioDevices.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

namespace sorvane::test {
namespace {

using Row = ui::AudioDeviceSettings::Row;
using DeviceSetup = juce::AudioDeviceManager::AudioDeviceSetup;

class AudioDeviceSettingsTest : public GuiTest {
protected:
  AudioDeviceSettingsTest() {
    auto first = std::make_unique<ScriptedType>("Scripted");
    auto second = std::make_unique<ScriptedType>("Broken");
    scripted = first.get();
    broken = second.get();
    manager.addAudioDeviceType(std::move(first));
    manager.addAudioDeviceType(std::move(second));
    scripted->devices.push_back({"Out A"});
    // Out B mixes usable values with ones the panel has to leave out: 44100.5 and 0 Hz, 0 and
    // 1048577 frames. Five channels leave the last one without a partner in the channel list.
    scripted->devices.push_back({"Out B", {44100.0, 44100.5, 0.0, 48000.0}, {256, 0, 512, 1048577}, 5});
    scripted->devices.back().latencySamples = 480;
    broken->devices.push_back({"Dead"});
    // The driver lists its device Dead but fails to open it, which sends a change down the
    // rollback path.
    broken->refuseOpen = true;
    preferences.bindStorage(juce::File((temp / "audio-device.xml").string()));
  }
  ~AudioDeviceSettingsTest() override { manager.closeAudioDevice(); }

  // Rate and buffer stay unset, and the mask is explicit, so a test can ask for channels that
  // match no entry in the list.
  DeviceSetup outB(juce::BigInteger channels = 0b11) const {
    DeviceSetup setup;
    setup.outputDeviceName = "Out B";
    setup.outputChannels = channels;
    setup.useDefaultOutputChannels = false;
    return setup;
  }

  // Joins each entry's id and text, as in "3=3-4: Out 3 / Out 4", so one comparison covers the
  // order, the ids and the wording.
  static std::vector<std::string> items(juce::ComboBox& box) {
    std::vector<std::string> texts;
    for (int i = 0; i < box.getNumItems(); ++i)
      texts.push_back((juce::String(box.getItemId(i)) + "=" + box.getItemText(i)).toStdString());
    return texts;
  }

  TempFolder temp;
  // The manager must be declared before the preferences, which take a reference to it when
  // constructed. Members are destroyed in reverse order, so the preferences also go first.
  juce::AudioDeviceManager manager;
  ScriptedType* scripted = nullptr;
  ScriptedType* broken = nullptr;
  audio::AudioDevicePreferences preferences{manager};
};

TEST_F(AudioDeviceSettingsTest, RowsListWhatTheDeviceOffersAndCustomChannelsAreNamed) {
  preferences.openPreferredOutput();
  // 0b110 is channels 2 and 3, which straddle the pairs 1-2 and 3-4. No entry fits, so the box
  // shows the custom text instead.
  ASSERT_EQ(preferences.applyOutputSettings("Scripted", outB(0b110)), "");
  ui::AudioDeviceSettings panel(preferences, manager);
  EXPECT_EQ(panel.getWidth(), 520);
  EXPECT_THAT(items(panel.combo(Row::driverRow)), ::testing::ElementsAre("1=Scripted", "2=Broken"));
  EXPECT_EQ(panel.combo(Row::outputRow).getText(), "Out B");
  // An entry's id is the number of its first channel, which is why the ids run 1, 3, 5.
  EXPECT_THAT(items(panel.combo(Row::channelsRow)),
              ::testing::ElementsAre("1=1-2: Out 1 / Out 2", "3=3-4: Out 3 / Out 4", "5=5: Out 5"));
  EXPECT_EQ(panel.combo(Row::channelsRow).getText(), "Custom channel selection");
  EXPECT_THAT(items(panel.combo(Row::rateRow)), ::testing::ElementsAre("44100=44.1 kHz", "48000=48.0 kHz"))
      << "44100.5 Hz and 0 Hz are not offered";
  EXPECT_EQ(items(panel.combo(Row::bufferRow)).size(), 2u) << "0 and 1048577 frames are not offered";
  EXPECT_EQ(panel.combo(Row::bufferRow).getItemText(0),
            juce::String(juce::CharPointer_UTF8("256 samples \xc2\xb7 5.8 ms")));
  EXPECT_TRUE(panel.combo(Row::channelsRow).isVisible());
  EXPECT_FALSE(panel.connect().isVisible());
  // The device reports 480 samples and runs at 44.1 kHz: 480 * 1000 / 44100 is about 10.88, shown
  // as 10.9 ms. The same rate turns 256 samples into 5.8 ms.
  EXPECT_DOUBLE_EQ(panel.readout().latencyMs, 480 * 1000.0 / 44100.0);
  EXPECT_EQ(panel.readout().getText(), "Reported output latency: 10.9 ms.");
  EXPECT_EQ(panel.controlPanel().getButtonText(), "Control panel");
  EXPECT_FALSE(panel.controlPanel().isEnabled()) << "the device has no panel";

  ui::SorvaneLookAndFeel lookAndFeel;
  panel.setLookAndFeel(&lookAndFeel);
  const auto image = paintComponent(panel);
  writeSnapshot("audio-settings-panel", image);
  // The look and feel is declared after the panel and so is destroyed before it; the panel has to
  // let go of it first.
  panel.setLookAndFeel(nullptr);

  // Choosing channels 3 and 4 goes through the preferences and is saved.
  panel.combo(Row::channelsRow).setSelectedId(3, juce::sendNotificationSync);
  // Id 3 stands for channels 3 and 4, which are bits 2 and 3 of the mask. The synchronous
  // notification means the change is complete when setSelectedId returns.
  EXPECT_EQ(manager.getCurrentAudioDevice()->getActiveOutputChannels(), juce::BigInteger(0b1100));
  EXPECT_EQ(panel.combo(Row::channelsRow).getText(), "3-4: Out 3 / Out 4");
  EXPECT_EQ(preferences.preferredSetup().outputChannels, juce::BigInteger(0b1100));
}

TEST_F(AudioDeviceSettingsTest, ADriverThatFailsStaysShownWithItsMessage) {
  preferences.openPreferredOutput();
  ui::AudioDeviceSettings panel(preferences, manager);
  int changes = 0;
  panel.onAudioChanged = [&changes] { ++changes; };
  // Id 2 is the driver that refuses to open. The panel keeps showing it as pending while the old
  // output plays on, so the user can see what failed and try to connect again.
  panel.combo(Row::driverRow).setSelectedId(2, juce::sendNotificationSync);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(panel.pendingDriverName(), "Broken");
  EXPECT_EQ(panel.combo(Row::driverRow).getText(), "Broken");
  EXPECT_FALSE(panel.combo(Row::channelsRow).isEnabled());
  EXPECT_FALSE(panel.combo(Row::rateRow).isEnabled());
  EXPECT_TRUE(panel.connect().isVisible()) << "one output on the chosen driver, which is not running";
  EXPECT_EQ(panel.valueLabel(Row::outputRow).getText(), "Dead");
  EXPECT_THAT(panel.readout().message.toStdString(), ::testing::HasSubstr("Current output: Scripted / Out A."));
  EXPECT_TRUE(preferences.isOutputRunning()) << "the previous output came back";

  // A change on the current driver clears the pending one.
  ASSERT_EQ(preferences.applyOutputSettings("Scripted", outB()), "");
  // Id 1 is the driver already in use, so nothing is left pending and the rows of the running
  // device can be used again.
  panel.combo(Row::driverRow).setSelectedId(1, juce::sendNotificationSync);
  EXPECT_EQ(panel.pendingDriverName(), "");
  EXPECT_TRUE(panel.combo(Row::channelsRow).isEnabled());
}

TEST_F(AudioDeviceSettingsTest, WithoutAnyDeviceTheReadoutSaysWhatToDo) {
  scripted->devices.clear();
  broken->devices.clear();
  preferences.openPreferredOutput();
  ui::AudioDeviceSettings panel(preferences, manager);
  // A latency of -1 marks that there is nothing to report, and the readout text then leaves the
  // latency out.
  EXPECT_EQ(panel.readout().latencyMs, -1.0);
  EXPECT_FALSE(panel.readout().getText().contains("latency"));
  EXPECT_FALSE(panel.combo(Row::outputRow).isEnabled());
  EXPECT_EQ(panel.valueLabel(Row::outputRow).getText(), "No device");
  // With no output running the preferences' own message is shown first.
  EXPECT_EQ(panel.readout().message, preferences.currentStatus().isNotEmpty()
                                         ? preferences.currentStatus()
                                         : juce::String("No audio output available. Connect an interface or "
                                                        "choose an audio driver."));
  manager.closeAudioDevice();
  ui::AudioDeviceSettings fresh(preferences, manager);
  writeSnapshot("audio-settings-no-device", paintComponent(fresh));
}

TEST_F(AudioDeviceSettingsTest, AnOpenListDefersTheRefreshUntilItCloses) {
  preferences.openPreferredOutput();
  juce::Component window;
  window.setSize(520, 340);
  ui::AudioDeviceSettings panel(preferences, manager);
  window.addAndMakeVisible(panel);
  // The list can only pop up from a component that is on the desktop, so the panel gets a real
  // window. Showing it also needs the message loop to run for a moment.
  window.addToDesktop(0);
  window.setVisible(true);
  auto& outputs = panel.combo(Row::outputRow);
  ASSERT_EQ(outputs.getNumItems(), 2);
  outputs.showPopup();
  pumpMessages(50);
  if (!outputs.isPopupActive())
    GTEST_SKIP() << "the list did not open";
  scripted->devices.push_back({"Out C"});
  // Asks for a rescan while the list is open. Refilling the box now would change the entries under
  // the user's pointer, so the count has to stay at 2 until the list closes and then become 3.
  panel.refresh(true);
  EXPECT_EQ(outputs.getNumItems(), 2) << "nothing changes under an open list";
  pumpMessages(400);
  // Without the keyboard focus JUCE may close the list by itself.
  if (outputs.isPopupActive()) {
    EXPECT_EQ(outputs.getNumItems(), 2) << "still open, still waiting";
  }
  outputs.hidePopup();
  EXPECT_TRUE(pumpMessagesUntil([&] { return outputs.getNumItems() == 3; })) << outputs.getNumItems();
  EXPECT_FALSE(scripted->scans == 0) << "the deferred refresh kept its rescan";
  window.removeFromDesktop();
}

// 256 / 48000 s is 5.33 ms, shown as 5.3. Without a supported rate, be it 0 or the fractional
// 44100.5, only the sample count is given.
TEST(AudioSettingsText, BufferSizesReadInSamplesAndMilliseconds) {
  EXPECT_EQ(ui::formatBufferSize(256, 48000.0), juce::String(juce::CharPointer_UTF8("256 samples \xc2\xb7 5.3 ms")));
  EXPECT_EQ(ui::formatBufferSize(256, 0.0), "256 samples");
  EXPECT_EQ(ui::formatBufferSize(256, 44100.5), "256 samples");
}

} // namespace
} // namespace sorvane::test
