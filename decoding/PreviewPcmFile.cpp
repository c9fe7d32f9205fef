/*
 * Refuses unusable preview dimensions before a temporary file is made, and offers that file's path
 * as a juce::File.
 */
#include "decoding/PreviewPcmFile.h"

#include <limits>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

// Returns the channel count so the check can run in the initializer list, where channels_ is set
// before temporary_.
std::uint16_t checkedChannels(std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames) {
  // The channel test precedes the division, so zero channels never divides.
  const bool valid = sampleRate >= 8000 && sampleRate <= 192000 && (channels == 1 || channels == 2) && frames >= 1 &&
                     frames <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / channels / 4;
  if (!valid)
    throw std::invalid_argument("The preview has unsupported audio dimensions.");
  return channels;
}

} // namespace

// The dimensions are checked before the temporary file exists, so a refusal
// leaves nothing on disk.
PreviewPcmFile::PreviewPcmFile(std::uint32_t sampleRate, std::uint16_t channels, std::uint64_t frames)
    : sampleRate_(sampleRate), channels_(checkedChannels(sampleRate, channels, frames)), frames_(frames),
      temporary_(".sorvane-preview") {}

juce::File PreviewPcmFile::file() const {
  return juce::File(juce::String::fromUTF8(path().c_str()));
}

} // namespace sorvane::prototype
