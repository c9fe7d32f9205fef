#pragma once

// Scripted audio devices for the settings tests: outputs the test plugs in
// and out, that open only at rates and buffers they offer and play the
// channels they were opened with.

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <utility>
#include <vector>

namespace sorvane::test {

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
    std::function<bool(ScriptedDevice&)> panel{};
    juce::String lastError{};
    int latencySamples = 0;
    // Opens with no active channel, as JACK does while its server's cycle
    // is late, until showChannels().
    bool channelsLate = false;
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
    asked_ = outputs;
    asked_.setRange(spec.outputs, std::max(0, asked_.getHighestBit() + 1 - spec.outputs), false);
    active_ = spec.channelsLate ? juce::BigInteger() : asked_;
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
  int getOutputLatencyInSamples() override { return spec.latencySamples; }
  int getInputLatencyInSamples() override { return 0; }
  bool hasControlPanel() const override { return spec.panel != nullptr; }
  bool showControlPanel() override { return spec.panel(*this); }
  // What a driver's own panel might change.
  void setCurrentBuffer(int frames) { buffer_ = frames; }
  void showChannels() { active_ = asked_; }

  Spec spec;

private:
  double rate_ = 0.0;
  int buffer_ = 0;
  juce::BigInteger asked_, active_;
  bool open_ = false;
  juce::AudioIODeviceCallback* callback_ = nullptr;
};

// A device type whose devices the test plugs in and out.
class ScriptedType : public juce::AudioIODeviceType {
public:
  explicit ScriptedType(const juce::String& name) : juce::AudioIODeviceType(name) {}

  std::vector<ScriptedDevice::Spec> devices;
  int scans = 0;
  // Lists its devices but opens none, as a driver that fails.
  bool refuseOpen = false;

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
    if (refuseOpen)
      return nullptr;
    for (const auto& d : devices)
      if (d.name == output)
        return new ScriptedDevice(d, getTypeName());
    return nullptr;
  }
};

} // namespace sorvane::test
