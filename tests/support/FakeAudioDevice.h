/*
 * Lets a test play the part of the sound card. A test starts the device with a callback and then
 * calls run, which hands that callback output buffers and leaves the result with the test; no
 * thread or timer is involved. The device type creates such devices by name from a fixed list, so
 * code that goes through JUCE's device manager can reach them too. A non-null callback pointer is
 * the state that start, stop, isPlaying and run share.
 */
#pragma once

// A scripted audio device for tests that drive an audio callback without a
// sound card. Header-only: only test programs that link JUCE's audio
// devices include it.

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace sorvane::test {

// An output-only device whose rate, block size and channel count the test
// chooses; `run` calls the callback on the calling thread.
class FakeAudioDevice : public juce::AudioIODevice {
public:
  explicit FakeAudioDevice(double rate = 48000.0, int blockSize = 256, int outputs = 2,
                           const juce::String& name = "Fake output")
      : juce::AudioIODevice(name, "Fake"), rate_(rate), block_(blockSize), outputs_(outputs) {}

  juce::StringArray getOutputChannelNames() override {
    juce::StringArray names;
    for (int c = 0; c < outputs_; ++c)
      names.add("Out " + juce::String(c + 1));
    return names;
  }
  juce::StringArray getInputChannelNames() override { return {}; }
  juce::Array<double> getAvailableSampleRates() override { return {rate_}; }
  juce::Array<int> getAvailableBufferSizes() override { return {block_}; }
  int getDefaultBufferSize() override { return block_; }
  // The requested channels, rate and block size are ignored; the device keeps the values it was
  // constructed with.
  juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override {
    open_ = true;
    return {};
  }
  void close() override {
    // Stopping first lets a started callback hear audioDeviceStopped while the device still
    // reports itself open.
    stop();
    open_ = false;
  }
  bool isOpen() override { return open_; }
  void start(juce::AudioIODeviceCallback* callback) override {
    if (callback == nullptr)
      return;
    // Stored before the notification, so isPlaying is already true inside audioDeviceAboutToStart.
    callback_ = callback;
    callback->audioDeviceAboutToStart(this);
  }
  void stop() override {
    if (callback_ != nullptr) {
      auto* c = callback_;
      // Cleared before the notification, so a nested stop from within audioDeviceStopped finds
      // nothing to do and the callback is not told twice.
      callback_ = nullptr;
      c->audioDeviceStopped();
    }
  }
  bool isPlaying() override { return callback_ != nullptr; }
  juce::String getLastError() override { return {}; }
  int getCurrentBufferSizeSamples() override { return block_; }
  double getCurrentSampleRate() override { return rate_; }
  int getCurrentBitDepth() override { return 32; }
  juce::BigInteger getActiveOutputChannels() const override {
    juce::BigInteger b;
    // One bit for each output from bit 0 up; two outputs give binary 11.
    b.setRange(0, outputs_, true);
    return b;
  }
  juce::BigInteger getActiveInputChannels() const override { return {}; }
  int getOutputLatencyInSamples() override { return 0; }
  int getInputLatencyInSamples() override { return 0; }

  // Renders `frames` through the started callback into `channels`.
  void run(std::vector<std::vector<float>>& channels, int frames) {
    // Samples the callback leaves unwritten stay at 9.0, far outside the usual -1 to 1, so a test
    // can tell them from silence. The same happens to the whole buffer when no callback is
    // started. The frame count is free to differ from the block size.
    channels.assign(static_cast<std::size_t>(outputs_), std::vector<float>(static_cast<std::size_t>(frames), 9.0f));
    std::vector<float*> pointers;
    for (auto& c : channels)
      pointers.push_back(c.data());
    if (callback_ != nullptr)
      callback_->audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), outputs_, frames, {});
  }

  // Changes only what the device reports; a running callback is not notified and has to ask again
  // or be restarted to notice.
  void setRate(double rate) { rate_ = rate; }

private:
  double rate_;
  int block_;
  int outputs_;
  bool open_ = false;
  // Not owned; the callback has to outlive its time between start and stop.
  juce::AudioIODeviceCallback* callback_ = nullptr;
};

// A device type listing scripted output devices. Registered first with
// AudioDeviceManager::addAudioDeviceType, it also keeps the manager from
// creating the real types.
class FakeAudioDeviceType : public juce::AudioIODeviceType {
public:
  struct Entry {
    juce::String name;
    double rate = 48000.0;
    int blockSize = 256;
    int outputs = 2;
  };

  explicit FakeAudioDeviceType(std::vector<Entry> devices, const juce::String& typeName = "Fake")
      : juce::AudioIODeviceType(typeName), devices_(std::move(devices)) {}

  // Nothing to scan: the list is fixed at construction.
  void scanForDevices() override {}
  juce::StringArray getDeviceNames(bool wantInputNames) const override {
    juce::StringArray names;
    if (!wantInputNames)
      for (const auto& d : devices_)
        names.add(d.name);
    return names;
  }
  int getDefaultDeviceIndex(bool) const override { return 0; }
  int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
    // The input list is empty, so asking for an input index gives -1 for a real device as well.
    return device == nullptr ? -1 : getDeviceNames(asInput).indexOf(device->getName());
  }
  bool hasSeparateInputsAndOutputs() const override { return true; }
  juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String&) override {
    // The first entry wins when names repeat, and an unknown name gives null. The caller owns the
    // new device.
    for (const auto& d : devices_)
      if (d.name == outputName)
        return new FakeAudioDevice(d.rate, d.blockSize, d.outputs, d.name);
    return nullptr;
  }

private:
  std::vector<Entry> devices_;
};

} // namespace sorvane::test
