#include "app/AudioDevicePreferences.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <functional>

namespace sorvane::test {
namespace {

using DeviceSetup = juce::AudioDeviceManager::AudioDeviceSetup;

// A device that opens at a requested rate and buffer only when it offers
// them, plays the channels it was opened with, and may have a control panel.
class ScriptedDevice : public juce::AudioIODevice {
public:
  struct Spec {
    juce::String name;
    juce::Array<double> rates{48000.0};
    juce::Array<int> buffers{256};
    int outputs = 2;
    // Run when the control panel shows; true means settings changed.
    std::function<bool(ScriptedDevice&)> panel;
    juce::String lastError;
  };

  ScriptedDevice(Spec s, const juce::String& type) : juce::AudioIODevice(s.name, type), spec(std::move(s)) {}

  juce::StringArray getOutputChannelNames() override {
    juce::StringArray names;
    for (int c = 0; c < spec.outputs; ++c)
      names.add("Out " + juce::String(c + 1));
    return names;
  }
  juce::StringArray getInputChannelNames() override { return {}; }
  juce::Array<double> getAvailableSampleRates() override { return spec.rates; }
  juce::Array<int> getAvailableBufferSizes() override { return spec.buffers; }
  int getDefaultBufferSize() override { return spec.buffers[0]; }
  juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int buffer) override {
    rate_ = spec.rates.contains(rate) ? rate : spec.rates[0];
    buffer_ = spec.buffers.contains(buffer) ? buffer : spec.buffers[0];
    active_ = outputs;
    active_.setRange(spec.outputs, std::max(0, active_.getHighestBit() + 1 - spec.outputs), false);
    open_ = true;
    return {};
  }
  void close() override {
    stop();
    open_ = false;
  }
  bool isOpen() override { return open_; }
  void start(juce::AudioIODeviceCallback* callback) override {
    callback_ = callback;
    if (callback != nullptr)
      callback->audioDeviceAboutToStart(this);
  }
  void stop() override {
    if (auto* c = std::exchange(callback_, nullptr))
      c->audioDeviceStopped();
  }
  bool isPlaying() override { return callback_ != nullptr; }
  juce::String getLastError() override { return spec.lastError; }
  int getCurrentBufferSizeSamples() override { return buffer_; }
  double getCurrentSampleRate() override { return rate_; }
  int getCurrentBitDepth() override { return 32; }
  juce::BigInteger getActiveOutputChannels() const override { return active_; }
  juce::BigInteger getActiveInputChannels() const override { return {}; }
  int getOutputLatencyInSamples() override { return 0; }
  int getInputLatencyInSamples() override { return 0; }
  bool hasControlPanel() const override { return spec.panel != nullptr; }
  bool showControlPanel() override { return spec.panel(*this); }
  // What a driver's own panel might change.
  void setCurrentBuffer(int frames) { buffer_ = frames; }

  Spec spec;

private:
  double rate_ = 0.0;
  int buffer_ = 0;
  juce::BigInteger active_;
  bool open_ = false;
  juce::AudioIODeviceCallback* callback_ = nullptr;
};

// A device type whose devices the test plugs in and out.
class ScriptedType : public juce::AudioIODeviceType {
public:
  explicit ScriptedType(const juce::String& name) : juce::AudioIODeviceType(name) {}

  std::vector<ScriptedDevice::Spec> devices;
  int scans = 0;

  void scanForDevices() override { ++scans; }
  juce::StringArray getDeviceNames(bool inputs) const override {
    juce::StringArray names;
    if (!inputs)
      for (const auto& d : devices)
        names.add(d.name);
    return names;
  }
  int getDefaultDeviceIndex(bool) const override { return 0; }
  int getIndexOfDevice(juce::AudioIODevice* device, bool inputs) const override {
    return device == nullptr ? -1 : getDeviceNames(inputs).indexOf(device->getName());
  }
  bool hasSeparateInputsAndOutputs() const override { return true; }
  juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
    for (const auto& d : devices)
      if (d.name == output)
        return new ScriptedDevice(d, getTypeName());
    return nullptr;
  }
};

class AudioDevicePreferencesTest : public TempFolderTest {
protected:
  AudioDevicePreferencesTest() {
    // Registered first, the scripted types keep the manager from making the
    // real ALSA and JACK ones.
    auto asioType = std::make_unique<ScriptedType>("ASIO");
    auto scriptedType = std::make_unique<ScriptedType>("Scripted");
    asio = asioType.get();
    scripted = scriptedType.get();
    manager.addAudioDeviceType(std::move(asioType));
    manager.addAudioDeviceType(std::move(scriptedType));
    asio->devices.push_back({"ASIO Box"});
    scripted->devices.push_back({"Out A"});
    scripted->devices.push_back({"Out B", {44100.0, 48000.0}, {256, 512}, 4});
  }
  ~AudioDevicePreferencesTest() override { manager.closeAudioDevice(); }

  juce::File file() const { return juce::File((temp / "Sorvane" / "audio-device.xml").string()); }

  void writePreference(const juce::String& attributes) {
    file().getParentDirectory().createDirectory();
    file().replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvaneAudioDevice " + attributes + "/>");
  }

  std::unique_ptr<audio::AudioDevicePreferences> start() {
    auto preferences = std::make_unique<audio::AudioDevicePreferences>(manager);
    preferences->bindStorage(file());
    preferences->openPreferredOutput();
    return preferences;
  }

  juce::String device() const {
    auto* d = manager.getCurrentAudioDevice();
    return d == nullptr ? juce::String() : d->getTypeName() + "/" + d->getName();
  }

  juce::AudioDeviceManager manager;
  ScriptedType* asio = nullptr;
  ScriptedType* scripted = nullptr;
};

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

TEST_F(AudioDevicePreferencesTest, InvalidFilesKeepTheirBytesAndSayWhy) {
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
  for (const auto& [attributes, message] : cases) {
    writePreference(attributes);
    const auto before = file().loadFileAsString();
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
  writePreference(good + "channels=\"11\" pad=\"" + juce::String::repeatedString("x", 65537) + "\"");
  manager.closeAudioDevice();
  EXPECT_EQ(start()->currentStatus(), "The audio preferences could not be read; using a default output.");
}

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
  scripted->devices.clear();
  asio->devices.clear();
  auto none = start();
  EXPECT_EQ(none->currentStatus(),
            "The preferred audio driver or output device is unavailable. No usable audio output is available. "
            "Connect an output device and choose Refresh.");
  EXPECT_FALSE(none->isOutputRunning());

  // Plugged back in, the next status check opens a default output.
  scripted->devices.push_back({"Out A"});
  EXPECT_EQ(none->statusText(true), "");
  EXPECT_TRUE(none->isOutputRunning());
}

TEST_F(AudioDevicePreferencesTest, UserChangesAreCheckedAppliedAndSavedOrRolledBack) {
  auto preferences = start();
  ASSERT_EQ(device(), "Scripted/Out A");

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
  for (double rate : {7999.0, 192001.0, 44100.5, std::numeric_limits<double>::quiet_NaN(), -48000.0}) {
    setup.sampleRate = rate;
    EXPECT_FALSE(audio::isSupportedOutputSetup(setup)) << rate;
  }
  setup.sampleRate = 192000.0;
  EXPECT_TRUE(audio::isSupportedOutputSetup(setup));
  setup.bufferSize = 1048577;
  EXPECT_FALSE(audio::isSupportedOutputSetup(setup));
  setup.bufferSize = 0;
  setup.useDefaultOutputChannels = false;
  setup.outputChannels = 0;
  EXPECT_FALSE(audio::isSupportedOutputSetup(setup));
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
  auto xml = audio::makeDeviceSetupXml(output);
  EXPECT_EQ(xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()),
            "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"\" "
            "audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\" audioDeviceInChans=\"0\" "
            "audioDeviceOutChans=\"1100\"/>");
  output.setup.useDefaultOutputChannels = true;
  EXPECT_FALSE(audio::makeDeviceSetupXml(output)->hasAttribute("audioDeviceOutChans"));
}

} // namespace
} // namespace sorvane::test
