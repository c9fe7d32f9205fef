/*
 * Opens the audio output, checks that it really plays, and falls back to a default output when it
 * does not. The preferred output is read from the preferences file on the first open; after that,
 * user choices and control panel changes replace it once they have been proven to run. A fallback
 * used in place of a known preference is not saved, and only sets differsFromPreferred. Most paths
 * end in tryOutput or openDefaultOutput, followed by isOutputRunning, because an open without an
 * error is not taken as proof of a working output.
 */
#include "app/audio/AudioDevicePreferences.h"

#include "app/ui/PreferenceFiles.h"

#include <cmath>

namespace sorvane::audio {
namespace {

using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

// Compared with JUCE's type names: the search for a default output skips this type, and the
// control panel code probes it separately.
constexpr const char* asioTypeName = "ASIO";
constexpr juce::int64 maximumFileBytes = 65536;
constexpr int maximumBuffer = 1048576;
constexpr int maximumText = 1024;

constexpr const char* unreadableText = "The audio preferences could not be read; using a default output.";
constexpr const char* unsupportedText =
    "The audio preferences are invalid or from an unsupported version; using a default output.";
constexpr const char* invalidText = "The saved audio device settings are invalid; using a default output.";
constexpr const char* noOutputText =
    "No usable audio output is available. Connect an output device and choose Refresh.";

// Writes the set as binary digits with the highest channel first: channels 0 and 1 give "11",
// channels 2 and 3 give "1100". An empty set gives "0", so the attribute is not left blank.
juce::String channelDigits(const juce::BigInteger& channels) {
  const auto text = channels.toString(2);
  return text.isEmpty() ? juce::String("0") : text;
}

bool sameChannels(const juce::BigInteger& a, const juce::BigInteger& b) {
  return a == b;
}

// One or two bits, the highest below 128.
bool usableChannelSet(const juce::BigInteger& channels) {
  const int count = channels.countNumberOfSetBits();
  return (count == 1 || count == 2) && channels.getHighestBit() < 128;
}

// The default-input flag is cleared along with the channels; left set, it would let JUCE choose
// inputs in place of the empty set.
Setup outputOnly(Setup setup) {
  setup.inputDeviceName = {};
  setup.inputChannels.clear();
  setup.useDefaultInputChannels = false;
  return setup;
}

} // namespace

bool isUsableSampleRate(double rate) {
  return std::isfinite(rate) && rate == std::floor(rate) && rate >= 8000.0 && rate <= 192000.0;
}

bool isSupportedOutputSetup(const Setup& setup) {
  // A rate or buffer of 0 leaves the choice to the device; tryOutput then skips the comparison for
  // that value.
  if (!(setup.sampleRate == 0.0 || isUsableSampleRate(setup.sampleRate)))
    return false;
  if (setup.bufferSize < 0 || setup.bufferSize > maximumBuffer)
    return false;
  return setup.useDefaultOutputChannels || usableChannelSet(setup.outputChannels);
}

std::unique_ptr<juce::XmlElement> makeDeviceSetupXml(const PreferredOutput& output) {
  auto xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
  xml->setAttribute("deviceType", output.type);
  xml->setAttribute("audioOutputDeviceName", output.setup.outputDeviceName);
  xml->setAttribute("audioInputDeviceName", juce::String());
  xml->setAttribute("audioDeviceRate", output.setup.sampleRate);
  xml->setAttribute("audioDeviceBufferSize", output.setup.bufferSize);
  xml->setAttribute("audioDeviceInChans", "0");
  // JUCE takes a missing audioDeviceOutChans as a wish for the default channels, so the attribute
  // is written only for an explicit set. The input channels are written as "0" for the same
  // reason: leaving them out would ask for default inputs.
  if (!output.setup.useDefaultOutputChannels)
    xml->setAttribute("audioDeviceOutChans", channelDigits(output.setup.outputChannels));
  return xml;
}

AudioDevicePreferences::AudioDevicePreferences(juce::AudioDeviceManager& manager, juce::uint32 channelGraceMs)
    : deviceManager(manager), openedChannels(channelGraceMs) {}

void AudioDevicePreferences::noteOpened(const Setup& setup) {
  // Default channels are recorded as channels 0 and 1, the two outputs that initialiseWith asks
  // for.
  openedChannels.opened(deviceManager.getCurrentAudioDevice(), setup.useDefaultOutputChannels
                                                                   ? juce::BigInteger().setRange(0, 2, true)
                                                                   : setup.outputChannels);
}

bool AudioDevicePreferences::bindStorage(const juce::File& storage) {
  // The file is read once, on the first open, so a path bound after that would not be loaded.
  if (started)
    return false;
  preferencesFile = storage;
  return true;
}

juce::String AudioDevicePreferences::initialiseWith(const PreferredOutput& output) {
  const auto xml = makeDeviceSetupXml(output);
  // No inputs and two outputs are requested. The `false` stops JUCE from choosing another device
  // on failure, which leaves the fallback to openDefaultOutput.
  const auto error = deviceManager.initialise(0, 2, xml.get(), false, {}, nullptr);
  noteOpened(output.setup);
  return error;
}

bool AudioDevicePreferences::isOutputRunning() const {
  auto* type = deviceManager.getCurrentDeviceTypeObject();
  auto* device = deviceManager.getCurrentAudioDevice();
  if (type == nullptr || device == nullptr || !device->isOpen() || !device->isPlaying())
    return false;
  if (openedChannels.of(*device).isZero())
    return false;
  // A device can still report that it is playing after it has vanished from the system, so its
  // name must also be in the type's list. That list is only as fresh as the last scan, which is
  // why callers run rescanDevices first.
  if (!type->getDeviceNames(false).contains(deviceManager.getAudioDeviceSetup().outputDeviceName))
    return false;
  return isUsableSampleRate(device->getCurrentSampleRate());
}

void AudioDevicePreferences::rescanDevices() {
  // Without a current type the manager has not built its device types yet; JUCE builds and scans
  // them when they are first listed.
  if (deviceManager.getCurrentDeviceTypeObject() == nullptr)
    return;
  for (auto* type : deviceManager.getAvailableDeviceTypes())
    type->scanForDevices();
}

bool AudioDevicePreferences::isAvailable(const PreferredOutput& candidate) const {
  for (auto* type : deviceManager.getAvailableDeviceTypes())
    if (type->getTypeName() == candidate.type)
      return type->getDeviceNames(false).contains(candidate.setup.outputDeviceName);
  return false;
}

PreferredOutput AudioDevicePreferences::currentOutput() const {
  PreferredOutput output;
  output.type = deviceManager.getCurrentAudioDeviceType();
  output.setup = outputOnly(deviceManager.getAudioDeviceSetup());
  // For an open device, the rate, buffer and channels it really uses replace the requested ones.
  // The result names its channels explicitly, so it can be saved and later compared exactly.
  if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->isOpen()) {
    output.setup.sampleRate = device->getCurrentSampleRate();
    output.setup.bufferSize = device->getCurrentBufferSizeSamples();
    output.setup.outputChannels = openedChannels.of(*device);
  }
  output.setup.useDefaultOutputChannels = false;
  return output;
}

bool AudioDevicePreferences::matchesPreferred() const {
  if (!preferred || !isOutputRunning())
    return false;
  const auto current = currentOutput();
  return current.type == preferred->type && current.setup.outputDeviceName == preferred->setup.outputDeviceName &&
         current.setup.sampleRate == preferred->setup.sampleRate &&
         current.setup.bufferSize == preferred->setup.bufferSize &&
         sameChannels(current.setup.outputChannels, preferred->setup.outputChannels);
}

void AudioDevicePreferences::updateDifference() {
  // A stopped output does not count as different: the flag means that something else is playing in
  // place of the preferred output.
  differsFromPreferred = preferred.has_value() && isOutputRunning() && !matchesPreferred();
}

juce::String AudioDevicePreferences::adoptCurrentOutput() {
  preferred = currentOutput();
  differsFromPreferred = false;
  // The new output stays in use and preferred for this run even if saving fails; the status then
  // carries the save error.
  status = savePreferences();
  return status;
}

juce::String AudioDevicePreferences::loadPreferences() {
  // No file is the normal first start and no error: `preferred` stays empty, and
  // openPreferredOutput then opens and saves a default.
  if (preferencesFile == juce::File() || !preferencesFile.exists())
    return {};
  if (!preferencesFile.existsAsFile() || preferencesFile.isSymbolicLink() ||
      preferencesFile.getSize() > maximumFileBytes)
    return unreadableText;
  const auto root = ui::readPreferenceXml(preferencesFile);
  if (root == nullptr || root->name != "SorvaneAudioDevice" || root->intAttribute("version", 0) != 1)
    return unsupportedText;

  const auto type = root->stringAttribute("type");
  const auto output = root->stringAttribute("output");
  // A missing rate or buffer becomes -1, which fails the range checks below. The channel digits
  // are parsed before they are checked, but the result is used only if every check passes: "1100"
  // selects channels 2 and 3, while "111" is refused for having three.
  const double rate = root->hasAttribute("rate") ? root->doubleAttribute("rate") : -1.0;
  const int buffer = root->hasAttribute("buffer") ? root->intAttribute("buffer") : -1;
  const auto channels = root->stringAttribute("channels");
  juce::BigInteger channelSet;
  channelSet.parseString(channels, 2);
  const bool valid = type.isNotEmpty() && type.length() <= maximumText && output.isNotEmpty() &&
                     output.length() <= maximumText && isUsableSampleRate(rate) && buffer >= 1 &&
                     buffer <= maximumBuffer && channels.isNotEmpty() && channels.length() <= 128 &&
                     channels.containsOnly("01") && usableChannelSet(channelSet);
  if (!valid)
    return invalidText;
  PreferredOutput loaded;
  loaded.type = type;
  loaded.setup.outputDeviceName = output;
  loaded.setup.sampleRate = rate;
  loaded.setup.bufferSize = buffer;
  loaded.setup.outputChannels = channelSet;
  loaded.setup.useDefaultOutputChannels = false;
  loaded.setup.useDefaultInputChannels = false;
  preferred = loaded;
  return {};
}

juce::String AudioDevicePreferences::savePreferences() {
  // With no file bound or nothing preferred there is nothing to write, and that counts as success.
  if (preferencesFile == juce::File() || !preferred)
    return {};
  if (preferencesFile.getParentDirectory().createDirectory().failed())
    return "Audio settings changed, but the preferences folder could not be created.";
  juce::XmlElement root("SorvaneAudioDevice");
  root.setAttribute("version", 1);
  root.setAttribute("type", preferred->type);
  root.setAttribute("output", preferred->setup.outputDeviceName);
  root.setAttribute("rate", preferred->setup.sampleRate);
  root.setAttribute("buffer", preferred->setup.bufferSize);
  root.setAttribute("channels", channelDigits(preferred->setup.outputChannels));
  if (!ui::writePreferenceXml(root, preferencesFile))
    return "Audio settings changed, but the preferences could not be saved.";
  return {};
}

juce::String AudioDevicePreferences::openDefaultOutput() {
  deviceManager.closeAudioDevice();
  PreferredOutput empty;
  empty.setup.useDefaultOutputChannels = true;
  // The error from this first attempt survives only if no type below offers an output device; each
  // candidate tried replaces it.
  juce::String error = initialiseWith(empty);
  for (auto* type : deviceManager.getAvailableDeviceTypes()) {
    if (type->getTypeName() == asioTypeName)
      continue;
    const auto names = type->getDeviceNames(false);
    if (names.isEmpty())
      continue;
    // The default index is clamped into the list, so -1 selects the first name.
    const int index = juce::jlimit(0, names.size() - 1, type->getDefaultDeviceIndex(false));
    PreferredOutput candidate;
    candidate.type = type->getTypeName();
    candidate.setup.outputDeviceName = names[index];
    candidate.setup.useDefaultOutputChannels = true;
    error = initialiseWith(candidate);
    // The first output that really runs wins. Neither `preferred` nor the file is touched here, so
    // the callers decide whether a fallback is adopted.
    if (error.isEmpty() && isOutputRunning())
      return {};
    deviceManager.closeAudioDevice();
  }
  deviceManager.closeAudioDevice();
  return error.isNotEmpty() ? error : juce::String(noOutputText);
}

juce::String AudioDevicePreferences::tryOutput(const PreferredOutput& candidate, bool closeFirst) {
  // This refusal comes before anything is changed, so the output in use keeps playing. The
  // failures after the setup call leave the device closed, and the caller must then restore or
  // replace it.
  if (!isAvailable(candidate))
    return "The audio driver or output device is unavailable.";
  if (deviceManager.getCurrentAudioDeviceType() != candidate.type)
    deviceManager.setCurrentAudioDeviceType(candidate.type, false);
  // JUCE does nothing when an open device is given the setup it already has, so closeFirst is what
  // forces a real restart.
  if (closeFirst || !isOutputRunning())
    deviceManager.closeAudioDevice();
  const auto error = deviceManager.setAudioDeviceSetup(outputOnly(candidate.setup), false);
  noteOpened(candidate.setup);
  if (error.isNotEmpty()) {
    deviceManager.closeAudioDevice();
    return error;
  }
  auto close = [this](const char* text) {
    deviceManager.closeAudioDevice();
    return juce::String(text);
  };
  if (!isOutputRunning())
    return close("The device did not provide a usable audio output.");
  auto* device = deviceManager.getCurrentAudioDevice();
  if (!candidate.setup.useDefaultOutputChannels &&
      !sameChannels(openedChannels.of(*device), candidate.setup.outputChannels))
    return close("The selected output channels are unavailable.");
  // The device may open with other values than those asked for. A request for 256 samples that
  // opens with 512 is closed and reported, while a requested 0 accepts either.
  if ((candidate.setup.sampleRate > 0.0 && candidate.setup.sampleRate != device->getCurrentSampleRate()) ||
      (candidate.setup.bufferSize > 0 && candidate.setup.bufferSize != device->getCurrentBufferSizeSamples()))
    return close("The selected sample rate or buffer size is unavailable.");
  return {};
}

// A started output that stopped is replaced by a default one.
juce::String AudioDevicePreferences::keepRunning() {
  if (isOutputRunning()) {
    // The last message stays while nothing changes, so repeated checks do not wipe an error the
    // user has yet to read. It is cleared once the output starts or stops matching the preferred
    // one.
    const bool was = differsFromPreferred;
    updateDifference();
    if (was != differsFromPreferred)
      status = {};
    return status;
  }
  const auto message = openDefaultOutput();
  updateDifference();
  status = isOutputRunning() ? juce::String() : message;
  return status;
}

juce::String AudioDevicePreferences::openPreferredOutput() {
  // Later calls only re-check the output. While the control panel is open even that is left out,
  // since a re-check could replace the device the panel belongs to.
  if (started) {
    if (controlPanelOpen)
      return status;
    rescanDevices();
    return keepRunning();
  }
  started = true;
  const auto loaded = loadPreferences();
  rescanDevices();
  juce::String message;
  if (preferred)
    message = isAvailable(*preferred) ? initialiseWith(*preferred)
                                      : juce::String("The preferred audio driver or output device is unavailable.");
  else
    message = openDefaultOutput();
  if (preferred && isOutputRunning() && !matchesPreferred())
    message = "The preferred audio format or output channels are unavailable.";
  if (!isOutputRunning() && message.isEmpty())
    message = "No usable audio output is available.";
  if (!isOutputRunning() || message.isNotEmpty()) {
    // Without a preferred output the default has already been tried above, so its message is
    // reused instead of trying again. The comparison below then keeps the same sentence from
    // appearing twice.
    const auto fallback = preferred ? openDefaultOutput() : message;
    if (!isOutputRunning()) {
      status = fallback.isEmpty() || fallback == message ? message : message + " " + fallback;
      return status;
    }
  }
  if (preferred) {
    // The preferred output is kept even when a fallback plays, so the next launch tries it again.
    // `loaded` is empty here, because loadPreferences sets `preferred` only on success; the
    // fallback shows through differsFromPreferred.
    updateDifference();
    status = loaded;
  } else {
    preferred = currentOutput();
    differsFromPreferred = false;
    // The default is saved only if loading raised no complaint, so a file that could not be read
    // or understood is not overwritten at launch.
    status = loaded.isNotEmpty() ? loaded : savePreferences();
  }
  return status;
}

juce::String AudioDevicePreferences::applyOutputSettings() {
  return statusText(false);
}

juce::String AudioDevicePreferences::applyOutputSettings(const juce::String& type, const Setup& setup) {
  if (controlPanelOpen)
    return "Close the audio driver control panel before changing output settings.";
  if (!started) {
    status = "Audio output has not been started.";
    return status;
  }
  rescanDevices();
  const PreferredOutput candidate{type, outputOnly(setup)};
  if (!isAvailable(candidate)) {
    status = "The selected audio driver or output device is unavailable.";
    return status;
  }
  if (!isSupportedOutputSetup(setup)) {
    status = "Choose a supported sample rate, buffer and one or two output channels.";
    return status;
  }
  // Taken before tryOutput, which may close the device, so that a failed choice can be undone.
  const auto previous = currentOutput();
  const bool wasRunning = isOutputRunning();
  auto error = tryOutput(candidate, false);
  if (error.isEmpty() && isOutputRunning()) {
    if (isOutputRunning())
      return adoptCurrentOutput();
    status = "No usable audio output is available to save.";
    return status;
  }
  if (error.isEmpty())
    error = "The selected device did not provide a usable output.";
  if (wasRunning) {
    const auto restored = tryOutput(previous, true);
    if (restored.isNotEmpty() || !isOutputRunning())
      error += " The previous output could not be restored.";
  }
  // Last resort when neither the choice nor the previous output plays. `preferred` still holds the
  // earlier choice, and the status reports the original error even if the default starts.
  if (!isOutputRunning())
    openDefaultOutput();
  updateDifference();
  status = error;
  return status;
}

juce::String AudioDevicePreferences::showDriverControlPanel() {
  if (controlPanelOpen)
    return "The audio driver control panel is already open.";
  auto* device = deviceManager.getCurrentAudioDevice();
  if (!started || device == nullptr || !device->hasControlPanel()) {
    status = "The current audio driver has no control panel.";
    return status;
  }
  const auto before = currentOutput();
  const auto keptPreferred = preferred;
  const bool keptDifference = differsFromPreferred;
  const bool wasOpen = controlPanelOpen;
  // The panel may run the message loop, so other calls can arrive while it is open. The flag makes
  // statusText, openPreferredOutput and applyOutputSettings leave the device alone; Restore resets
  // it on each way out, after the output has been re-opened.
  controlPanelOpen = true;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{controlPanelOpen, wasOpen};

  // False means that the device needs no restart, so the output and the status stay as they are.
  if (!device->showControlPanel())
    return {};
  const auto after = deviceManager.getCurrentAudioDevice() != nullptr ? currentOutput() : before;
  juce::String error;
  if (after.type == asioTypeName) {
    // The device is closed before a second object is created for the same driver, and the probe is
    // gone again before tryOutput re-opens it.
    deviceManager.closeAudioDevice();
    std::unique_ptr<juce::AudioIODevice> probe;
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
      probe.reset(type->createDevice(after.setup.outputDeviceName, {}));
    if (probe == nullptr)
      error = "The ASIO device could not be queried after its control panel closed.";
    else if (const auto last = probe->getLastError(); last.isNotEmpty())
      error = last;
    else if (!isUsableSampleRate(probe->getCurrentSampleRate()) || probe->getDefaultBufferSize() <= 0 ||
             !isSupportedOutputSetup(after.setup))
      error = "The ASIO driver reported unsupported settings after its control panel closed.";
  }
  if (error.isEmpty()) {
    error = tryOutput(after, true);
    if (error.isEmpty() && isOutputRunning()) {
      const bool unchanged = after.type == before.type && after.setup == before.setup;
      // If a fallback was playing and the panel changed nothing, the stored preference stays.
      // Adopting here would save the fallback over the output the user chose.
      if (keptDifference && unchanged) {
        preferred = keptPreferred;
        updateDifference();
        status = {};
        return status;
      }
      return adoptCurrentOutput();
    }
  }
  // The new settings failed, so the output from before the panel is tried, then a default one; the
  // status still reports the first error.
  tryOutput(before, true);
  if (!isOutputRunning())
    openDefaultOutput();
  preferred = keptPreferred;
  updateDifference();
  status =
      error.isNotEmpty() ? error : juce::String("The audio driver could not restart after its control panel closed.");
  return status;
}

juce::String AudioDevicePreferences::statusText(bool refresh) {
  if (controlPanelOpen)
    return status;
  if (!started)
    return {};
  // The scan is left out while the output runs, unless asked for. Even so, this is more than a
  // getter: keepRunning may open a default output if the current one has stopped.
  if (refresh || !isOutputRunning())
    rescanDevices();
  return keepRunning();
}

juce::AudioDeviceManager::AudioDeviceSetup AudioDevicePreferences::preferredSetup() const {
  // With nothing preferred yet, the caller gets a default-constructed setup with no device name.
  return preferred ? preferred->setup : Setup{};
}

} // namespace sorvane::audio
