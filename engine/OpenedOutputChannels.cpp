/*
 * Remembers the device last opened, its requested channels and the opening time, and answers with
 * that request while the device still reports no active outputs.
 */
#include "engine/OpenedOutputChannels.h"

namespace sorvane::prototype {

void OpenedOutputChannels::opened(const juce::AudioIODevice* device, const juce::BigInteger& requested) {
  device_ = device;
  requested_ = requested;
  openedAt_ = juce::Time::getMillisecondCounter();
}

juce::BigInteger OpenedOutputChannels::of(juce::AudioIODevice& device) const {
  auto active = device.getActiveOutputChannels();
  // The unsigned subtraction gives the right elapsed time even when the millisecond counter wraps.
  if (!active.isZero() || !noted(&device) || !device.isOpen() ||
      juce::Time::getMillisecondCounter() - openedAt_ >= graceMs_)
    return active;
  auto requested = requested_;
  const int channels = device.getOutputChannelNames().size();
  // With bits 0 to 3 requested on two channels, bits 2 and 3 are cleared.
  if (requested.getHighestBit() >= channels)
    requested.setRange(channels, requested.getHighestBit() + 1 - channels, false);
  return requested;
}

} // namespace sorvane::prototype
