#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvane::workspace_state {

// One audio event dragged from a DAW as text: a region of a source file.
struct DawClip {
  juce::File source;
  std::uint64_t startFrame = 0;
  std::uint64_t endFrame = 0;
  juce::String name;
  std::optional<double> tempo;
};

inline constexpr int dawClipMaxBytes = 65536;
inline constexpr int dawClipMaxTags = 128;

// The clip a "vst-xml" text describes, or nothing when any part of it is
// unusable: a text that is not UTF-8 or does not end with the root's closing
// tag included. Bounded before parsing: it runs on every hover of a text
// drag.
std::optional<DawClip> parseDawClip(const juce::String& text);

} // namespace sorvane::workspace_state
