#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvane::prototype {

// A dragged event of a host recording: the whole recording's file, the
// event's frames of it (end exclusive), its name and tempo when the host
// gave them.
struct HostAudioRegion {
  juce::File file;
  std::uint64_t startFrame = 0;
  std::uint64_t endFrame = 0;
  juce::String name;
  std::optional<double> tempo;
};

} // namespace sorvane::prototype
