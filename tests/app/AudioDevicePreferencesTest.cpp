/*
 * Checks how an output device is picked at start, saved to XML, restored, changed by the user and
 * rolled back. A real juce::AudioDeviceManager is filled with scripted drivers, a test prepares
 * the settings file or leaves it absent, and start() binds that file and opens an output. Results
 * are then read from the status message, from the device open in the manager and from the file
 * itself. The manager outlives a start, so a test that imitates another launch closes the device
 * first. The setup rules at the end are checked without a device.
 */
#include "app/audio/AudioDevicePreferences.h"
#include "tests/app/ScriptedAudioDevices.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <functional>

namespace sorvane::test {
namespace {

using DeviceSetup = juce::AudioDeviceManager::AudioDeviceSetup;

// Gives a test one device manager, two scripted drivers and a settings file inside the temporary
// folder.
class AudioDevicePreferencesTest : public TempFolderTest {
protected:
  AudioDevicePreferencesTest() {
    // Registered first, the scripted types keep the manager from making the
    // real ALSA and JACK ones.
    auto asioType = std::make_unique<ScriptedType>("ASIO");
    auto scriptedType = std::make_unique<ScriptedType>("Scripted");
    // The raw pointers are taken before ownership moves to the manager. They stay usable because
    // the types live as long as the manager does, and tests use them to plug and unplug devices
    // later.
    asio = asioType.get();
    scripted = scriptedType.get();
    manager.addAudioDeviceType(std::move(asioType));
    manager.addAudioDeviceType(std::move(scriptedType));
    asio->devices.push_back({"ASIO Box"});
    scripted->devices.push_back({"Out A"});
    // Out B offers two rates, two buffer sizes and four channels, so tests can pick a setup that
    // differs from the default and also ask for sizes it lacks, such as 300 or 1024.
    scripted->devices.push_back({"Out B", {44100.0, 48000.0}, {256, 512}, 4});
  }
  // The device is closed while the manager and its driver types still exist.
  ~AudioDevicePreferencesTest() override { manager.closeAudioDevice(); }

  juce::File file() const { return juce::File((temp / "Sorvane" / "audio-device.xml").string()); }

  // The attributes go into the element exactly as given, quotes included, so a test can store
  // values that a normal save would not produce. The parent folder is made first because the
  // temporary folder starts without it.
  void writePreference(const juce::String& attributes) {
    file().getParentDirectory().createDirectory();
    file().replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvaneAudioDevice " + attributes + "/>");
  }

  // Imitates a program launch. The file must be bound before the output opens, since bindStorage
  // refuses once output has started. Calling this again in the same test needs the manager's
  // device closed first, or the new object would find the old device still running.
  std::unique_ptr<audio::AudioDevicePreferences> start() {
    auto preferences = std::make_unique<audio::AudioDevicePreferences>(manager);
    preferences->bindStorage(file());
    preferences->openPreferredOutput();
    return preferences;
  }

  // Names the open device as driver/output, for example "Scripted/Out A", or gives an empty string
  // when none is open. Including the driver lets a test tell apart which type the fallback search
  // settled on.
  juce::String device() const {
    auto* d = manager.getCurrentAudioDevice();
    return d == nullptr ? juce::String() : d->getTypeName() + "/" + d->getName();
  }

  juce::AudioDeviceManager manager;
  ScriptedType* asio = nullptr;
  ScriptedType* scripted = nullptr;
};

// With no file present, the default search picks the output and the result is written at once. The
// channels attribute is a binary mask with channel 1 as the rightmost digit, so "11" is channels 1
// and 2.
TEST_F(AudioDevicePreferencesTest, TheFirstStartOpensTheFirstNonAsioOutputAndWritesVersionOne) {
  auto preferences = start();
  EXPECT_EQ(preferences->currentStatus(), "");
  EXPECT_EQ(device(), "Scripted/Out A") << "the fallback search passes the ASIO type by";
  EXPECT_TRUE(preferences->isOutputRunning());
  const auto root = juce::parseXML(file());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getTagName(), "SorvaneAudioDevice");
  EXPECT_EQ(root->getIntAttribute("version"), 1);
  EXPECT_EQ(root->getStringAttribute("type"), "Scripted");
  EXPECT_EQ(root->getStringAttribute("output"), "Out A");
  EXPECT_EQ(root->getDoubleAttribute("rate"), 48000.0);
  EXPECT_EQ(root->getIntAttribute("buffer"), 256);
  EXPECT_EQ(root->getStringAttribute("channels"), "11");
  EXPECT_TRUE(file().loadFileAsString().startsWith("<?xml"));
  EXPECT_FALSE(preferences->bindStorage(juce::File())) << "the storage is fixed once output started";

  // The saved output is opened as it is at the next start.
  manager.closeAudioDevice();
  auto again = start();
  EXPECT_EQ(again->currentStatus(), "");
  EXPECT_FALSE(again->outputDiffersFromPreferred());
}

// A file that is refused must not be overwritten by the default output that plays in its place, or
// the user's settings would be lost.
TEST_F(AudioDevicePreferencesTest, InvalidFilesKeepTheirBytesAndSayWhy) {
  // Holds the attributes that are valid in themselves and ends in a space, so that a case can
  // append its own channels value and fail for that reason alone.
  const juce::String good = "version=\"1\" type=\"Scripted\" output=\"Out B\" rate=\"48000\" buffer=\"512\" ";
  const std::pair<juce::String, const char*> cases[] = {
      {good + "channels=\"111\"", "The saved audio device settings are invalid; using a default output."},
      {good + "channels=\"0\"", "The saved audio device settings are invalid; using a default output."},
      {good + "channels=\"1x\"", "The saved audio device settings are invalid; using a default output."},
      {"version=\"1\" type=\"Scripted\" output=\"Out B\" rate=\"44100.5\" buffer=\"512\" channels=\"11\"",
       "The saved audio device settings are invalid; using a default output."},
      {"version=\"1\" type=\"Scripted\" output=\"Out B\" rate=\"0\" buffer=\"512\" channels=\"11\"",
       "The saved audio device settings are invalid; using a default output."},
      {"version=\"1\" type=\"Scripted\" output=\"Out B\" rate=\"48000\" buffer=\"0\" channels=\"11\"",
       "The saved audio device settings are invalid; using a default output."},
      {"version=\"1\" type=\"Scripted\" output=\"Out B\" rate=\"48000\" buffer=\"1048577\" channels=\"11\"",
       "The saved audio device settings are invalid; using a default output."},
      {"version=\"1\" type=\"\" output=\"Out B\" rate=\"48000\" buffer=\"512\" channels=\"11\"",
       "The saved audio device settings are invalid; using a default output."},
      {"version=\"2\" type=\"Scripted\" output=\"Out B\" rate=\"48000\" buffer=\"512\" channels=\"11\"",
       "The audio preferences are invalid or from an unsupported version; using a default output."},
  };
  // One attribute is wrong in each case: three channels, none, a digit that is not binary, a
  // fractional or zero rate, a zero or too large buffer, an empty driver name, or version 2. The
  // version has a message of its own, and its other attributes are valid.
  for (const auto& [attributes, message] : cases) {
    writePreference(attributes);
    const auto before = file().loadFileAsString();
    // The previous case left its fallback output running, so it is closed to make this start open
    // one from nothing.
    manager.closeAudioDevice();
    auto preferences = start();
    EXPECT_EQ(preferences->currentStatus(), message) << attributes;
    EXPECT_EQ(file().loadFileAsString(), before) << attributes;
    EXPECT_TRUE(preferences->isOutputRunning()) << attributes;
  }

  // A folder in the file's place, or a file over 64 KiB, cannot be read.
  file().deleteFile();
  ASSERT_TRUE(file().createDirectory());
  manager.closeAudioDevice();
  EXPECT_EQ(start()->currentStatus(), "The audio preferences could not be read; using a default output.");
  ASSERT_TRUE(file().deleteRecursively());
  // The padding alone is 65537 characters, one more than 64 KiB (65536), so the limit is passed
  // whatever the other attributes add. Those are valid, which leaves the size as the reason for
  // the refusal.
  writePreference(good + "channels=\"11\" pad=\"" + juce::String::repeatedString("x", 65537) + "\"");
  manager.closeAudioDevice();
  EXPECT_EQ(start()->currentStatus(), "The audio preferences could not be read; using a default output.");
}

// A preferred device that is missing or will not take its settings is not reported as an error
// while another output can play. The difference shows only through outputDiffersFromPreferred(),
// and the file keeps the preference for a later start.
TEST_F(AudioDevicePreferencesTest, AnUnpluggedOrRefusingPreferredDeviceFallsBackQuietly) {
  writePreference("version=\"1\" type=\"Scripted\" output=\"Gone\" rate=\"48000\" buffer=\"256\" channels=\"11\"");
  const auto saved = file().loadFileAsString();
  auto unplugged = start();
  EXPECT_EQ(unplugged->currentStatus(), "");
  EXPECT_EQ(device(), "Scripted/Out A");
  EXPECT_TRUE(unplugged->outputDiffersFromPreferred());
  EXPECT_EQ(file().loadFileAsString(), saved) << "the unplugged device stays preferred";

  // Out B opens, but at 256 frames instead of the preferred 1024.
  manager.closeAudioDevice();
  writePreference("version=\"1\" type=\"Scripted\" output=\"Out B\" rate=\"48000\" buffer=\"1024\" channels=\"11\"");
  auto refused = start();
  EXPECT_EQ(refused->currentStatus(), "");
  EXPECT_TRUE(refused->outputDiffersFromPreferred());
  EXPECT_EQ(device(), "Scripted/Out A") << "closed again, and the default output plays";

  // With no output device at all both reasons are given.
  manager.closeAudioDevice();
  // Both drivers lose their devices, the ASIO one too, so neither the preferred output nor a
  // fallback can be found. The status then joins the two messages, preferred output first.
  scripted->devices.clear();
  asio->devices.clear();
  auto none = start();
  EXPECT_EQ(none->currentStatus(),
            "The preferred audio driver or output device is unavailable. No usable audio output is available. "
            "Connect an output device and choose Refresh.");
  EXPECT_FALSE(none->isOutputRunning());

  // Plugged back in, the next status check opens a default output.
  scripted->devices.push_back({"Out A"});
  // Out B is still the preferred output in the file but only Out A has returned, so the check has
  // to open a default output. It also clears the message left by the failed start.
  EXPECT_EQ(none->statusText(true), "");
  EXPECT_TRUE(none->isOutputRunning());
}

// An output that opens without error but shows its channels late (JACK
// while its server's cycle runs late) starts, at the first start, from the
// saved preference or as the user's choice, and is saved with the channels
// asked for; only one still without channels once its grace has passed
// stops counting as running.
TEST_F(AudioDevicePreferencesTest, AnOutputWhoseChannelsShowLateStartsAndCountsOnlyWhileItsGraceLasts) {
  // The three ways an output can come to be opened; each has to accept a device whose channels are
  // not visible yet.
  enum class Opened { firstStart, fromPreference, chosen };
  struct Case {
    const char* name;
    Opened opened;
    juce::BigInteger asked;
    bool shows;
    const char* savedChannels;
  };
  // The mask and the saved text say the same thing: 0b1100 is stored as "1100", channels 3 and 4.
  // The shows flag decides whether the device reveals its channels before the grace ends.
  for (const auto& c : {Case{"first start, shown", Opened::firstStart, 0b11, true, "11"},
                        Case{"first start, never shown", Opened::firstStart, 0b11, false, "11"},
                        Case{"preferred channels 3 and 4, shown", Opened::fromPreference, 0b1100, true, "1100"},
                        Case{"chosen channels 3 and 4, shown", Opened::chosen, 0b1100, true, "1100"},
                        Case{"chosen channels 1 and 2, never shown", Opened::chosen, 0b11, false, "11"}}) {
    SCOPED_TRACE(c.name);
    // The cases share one manager and one file, so both are reset here. Otherwise a case would
    // start from the output or the preference of the one before.
    manager.closeAudioDevice();
    file().deleteFile();
    scripted->devices.clear();
    // Out A is listed first so that the start opens it, which leaves the switch to Late as a real
    // change by the user. In the other cases Late is the only output the search can use.
    if (c.opened == Opened::chosen)
      scripted->devices.push_back({"Out A"});
    ScriptedDevice::Spec late{"Late", {48000.0}, {256}, 4};
    late.channelsLate = true;
    scripted->devices.push_back(late);
    if (c.opened == Opened::fromPreference)
      writePreference("version=\"1\" type=\"Scripted\" output=\"Late\" rate=\"48000\" buffer=\"256\" channels=\"" +
                      juce::String(c.savedChannels) + "\"");
    // Long enough that a loaded machine checks it while it lasts.
    constexpr juce::uint32 graceMs = 2000;
    // Built directly and not through start(), because the grace period is passed to the
    // constructor.
    audio::AudioDevicePreferences preferences(manager, graceMs);
    preferences.bindStorage(file());
    EXPECT_EQ(preferences.openPreferredOutput(), "");
    if (c.opened == Opened::chosen) {
      ASSERT_EQ(device(), "Scripted/Out A");
      DeviceSetup choice;
      choice.outputDeviceName = "Late";
      choice.sampleRate = 48000.0;
      choice.bufferSize = 256;
      choice.outputChannels = c.asked;
      choice.useDefaultOutputChannels = false;
      EXPECT_EQ(preferences.applyOutputSettings("Scripted", choice), "");
    }
    EXPECT_EQ(device(), "Scripted/Late");
    // This has to run before the grace ends. The device shows no channels yet, but it still counts
    // as running and as matching the preference.
    EXPECT_TRUE(preferences.isOutputRunning());
    EXPECT_FALSE(preferences.outputDiffersFromPreferred());
    // The mask is saved as it was asked for. Reading it back from the device at this point would
    // store no channels, which the next start would refuse as invalid.
    EXPECT_EQ(juce::parseXML(file())->getStringAttribute("channels"), c.savedChannels);
    auto* opened = dynamic_cast<ScriptedDevice*>(manager.getCurrentAudioDevice());
    ASSERT_NE(opened, nullptr);
    if (c.shows)
      opened->showChannels();
    juce::Thread::sleep(static_cast<int>(graceMs) + 100); // past the grace
    // The sleep lasts 2100 ms against a grace of 2000 ms, so from here the answer depends only on
    // whether the channels have appeared.
    EXPECT_EQ(preferences.isOutputRunning(), c.shows);
    if (c.shows) {
      EXPECT_EQ(opened->getActiveOutputChannels(), c.asked);
    }
  }
}

// Runs through the outcomes of a user's change in turn: refused by the setup rules, refused for an
// unknown device, applied and saved, then refused by the device with the earlier output restored.
TEST_F(AudioDevicePreferencesTest, UserChangesAreCheckedAppliedAndSavedOrRolledBack) {
  auto preferences = start();
  ASSERT_EQ(device(), "Scripted/Out A");

  // Rate and buffer stay at 0, which the setup rules accept as no choice, so the third channel is
  // the only reason for the refusal.
  DeviceSetup three;
  three.outputDeviceName = "Out B";
  three.outputChannels = 0b111;
  three.useDefaultOutputChannels = false;
  EXPECT_EQ(preferences->applyOutputSettings("Scripted", three),
            "Choose a supported sample rate, buffer and one or two output channels.");
  EXPECT_EQ(device(), "Scripted/Out A") << "refused before anything closed";

  DeviceSetup missing;
  missing.outputDeviceName = "Nowhere";
  EXPECT_EQ(preferences->applyOutputSettings("Scripted", missing),
            "The selected audio driver or output device is unavailable.");

  // Custom channels 3 and 4 of Out B at 44.1 kHz and 512 frames.
  DeviceSetup custom;
  custom.outputDeviceName = "Out B";
  custom.sampleRate = 44100.0;
  custom.bufferSize = 512;
  custom.outputChannels = 0b1100;
  custom.useDefaultOutputChannels = false;
  EXPECT_EQ(preferences->applyOutputSettings("Scripted", custom), "");
  EXPECT_EQ(device(), "Scripted/Out B");
  const auto root = juce::parseXML(file());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getStringAttribute("channels"), "1100");
  EXPECT_EQ(root->getDoubleAttribute("rate"), 44100.0);
  EXPECT_EQ(root->getIntAttribute("buffer"), 512);
  // The preference in memory has to match what was just written to the file.
  EXPECT_EQ(preferences->preferredSetup().outputChannels, juce::BigInteger(0b1100));

  // A buffer Out B does not offer: the previous output comes back.
  DeviceSetup odd = custom;
  odd.bufferSize = 300;
  EXPECT_EQ(preferences->applyOutputSettings("Scripted", odd),
            "The selected sample rate or buffer size is unavailable.");
  EXPECT_EQ(device(), "Scripted/Out B");
  EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);
  EXPECT_EQ(juce::parseXML(file())->getIntAttribute("buffer"), 512) << "a refused change is not saved";

  // The explicit choice may name an ASIO device.
  DeviceSetup box;
  box.outputDeviceName = "ASIO Box";
  EXPECT_EQ(preferences->applyOutputSettings("ASIO", box), "");
  EXPECT_EQ(device(), "ASIO/ASIO Box");
}

TEST_F(AudioDevicePreferencesTest, TheDriverControlPanelReopensAndAdoptsTheNewSettings) {
  auto preferences = start();
  EXPECT_EQ(preferences->showDriverControlPanel(), "The current audio driver has no control panel.");

  // The callback stands in for a user working in the driver's panel. It runs inside
  // showDriverControlPanel(), so it can check that a second panel and a settings change are both
  // refused meanwhile, then it changes the buffer from 256 to 512.
  scripted->devices[1].panel = [&preferences](ScriptedDevice& device) {
    EXPECT_EQ(preferences->showDriverControlPanel(), "The audio driver control panel is already open.");
    DeviceSetup any;
    any.outputDeviceName = "Out A";
    EXPECT_EQ(preferences->applyOutputSettings("Scripted", any),
              "Close the audio driver control panel before changing output settings.");
    device.setCurrentBuffer(512);
    return true;
  };
  DeviceSetup outB;
  outB.outputDeviceName = "Out B";
  ASSERT_EQ(preferences->applyOutputSettings("Scripted", outB), "");
  // Starting from 256 shows that the 512 found later came from the panel.
  ASSERT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 256);
  const auto statusBefore = preferences->currentStatus();
  EXPECT_EQ(preferences->showDriverControlPanel(), "");
  EXPECT_FALSE(preferences->isControlPanelOpen());
  EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512) << "reopened as the panel left it";
  EXPECT_EQ(juce::parseXML(file())->getIntAttribute("buffer"), 512) << "and adopted as the preferred output";
  EXPECT_EQ(statusBefore, "");
}

TEST(AudioDeviceSetupRules, SupportedSetupsAndTheDeviceSetupElement) {
  DeviceSetup setup;
  setup.useDefaultOutputChannels = true;
  EXPECT_TRUE(audio::isSupportedOutputSetup(setup));
  // The setup has default channels and no chosen buffer, so only the rate can fail. 44100.5 lies
  // in range but is not whole, and NaN makes every ordered comparison false, so a check that only
  // looks for too low or too high would let it through.
  for (double rate : {7999.0, 192001.0, 44100.5, std::numeric_limits<double>::quiet_NaN(), -48000.0}) {
    setup.sampleRate = rate;
    EXPECT_FALSE(audio::isSupportedOutputSetup(setup)) << rate;
  }
  setup.sampleRate = 192000.0;
  EXPECT_TRUE(audio::isSupportedOutputSetup(setup));
  setup.bufferSize = 1048577;
  EXPECT_FALSE(audio::isSupportedOutputSetup(setup));
  // Back to an accepted buffer, so that the channel mask alone decides the checks that follow.
  setup.bufferSize = 0;
  setup.useDefaultOutputChannels = false;
  setup.outputChannels = 0;
  EXPECT_FALSE(audio::isSupportedOutputSetup(setup));
  // Bits count from 0, so bit 127 is channel 128, the highest one accepted; bit 128 is refused
  // although it is also a single channel.
  setup.outputChannels.setBit(127);
  EXPECT_TRUE(audio::isSupportedOutputSetup(setup));
  setup.outputChannels.clear();
  setup.outputChannels.setBit(128);
  EXPECT_FALSE(audio::isSupportedOutputSetup(setup));

  audio::PreferredOutput output;
  output.type = "JACK";
  output.setup.outputDeviceName = "system";
  output.setup.sampleRate = 48000.0;
  output.setup.bufferSize = 256;
  output.setup.outputChannels = 0b1100;
  output.setup.useDefaultOutputChannels = false;
  // The element follows the layout that juce::AudioDeviceManager reads. Channels are written in
  // binary, and the input name is empty with a mask of 0 because only output is used.
  auto xml = audio::makeDeviceSetupXml(output);
  EXPECT_EQ(xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
            "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"\" "
            "audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\" audioDeviceInChans=\"0\" "
            "audioDeviceOutChans=\"1100\"/>");
  output.setup.useDefaultOutputChannels = true;
  // JUCE takes a missing audioDeviceOutChans to mean default channels, so writing a mask here
  // would turn the default into a fixed choice.
  EXPECT_FALSE(audio::makeDeviceSetupXml(output)->hasAttribute("audioDeviceOutChans"));
}

} // namespace
} // namespace sorvane::test
