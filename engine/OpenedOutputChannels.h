#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace sorvane::prototype {

// The output channels an opened device plays on. JACK makes the connections
// a client made while opening visible only at the server's next cycle, which
// a loaded machine runs late, and JUCE learns of them on the message thread
// after that. So for a while after it opened, a device that shows no active
// output yet is taken at the channels it was asked for, and a busy server is
// not mistaken for a missing output. Message thread.
class OpenedOutputChannels {
public:
  static constexpr juce::uint32 defaultGraceMs = 10000;

  explicit OpenedOutputChannels(juce::uint32 graceMs = defaultGraceMs) : graceMs_(graceMs) {}

  // `device` has just been opened on `requested` output channels.
  void opened(const juce::AudioIODevice* device, const juce::BigInteger& requested);
  // Whether `device` is the one last opened.
  bool noted(const juce::AudioIODevice* device) const { return device != nullptr && device == device_; }
  // The active output channels of `device`; while they have not shown up
  // and its grace lasts, those asked for that it has.
  juce::BigInteger of(juce::AudioIODevice& device) const;

private:
  juce::uint32 graceMs_;
  const juce::AudioIODevice* device_ = nullptr;
  juce::BigInteger requested_;
  juce::uint32 openedAt_ = 0;
};

} // namespace sorvane::prototype
