#pragma once

// Pad sets and sound file lists for the tests of where loaded sounds go.
// Header-only; the paths never exist, since only the choice is tested.

#include <juce_core/juce_core.h>

#include <bitset>
#include <cstddef>
#include <initializer_list>

namespace sorvane::test {

inline std::bitset<128> padsOf(std::initializer_list<int> pads) {
  std::bitset<128> set;
  for (int p : pads)
    set.set(static_cast<std::size_t>(p));
  return set;
}

inline juce::StringArray soundFiles(int count) {
  juce::StringArray list;
  for (int i = 0; i < count; ++i)
    list.add("/music/sound" + juce::String(i + 1) + ".wav");
  return list;
}

} // namespace sorvane::test
