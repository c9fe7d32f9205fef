/*
 * Names stem mixes and turns selection numbers into masks; combined masks such as 3 keep the
 * generic "StemMix".
 */
#include "sampler/StemMixLabel.h"

namespace sorvane::prototype {

juce::String stemMixLabel(const LoadedSample& source, int mask) {
  const char* part = "StemMix";
  switch (mask) {
  case 0:
    part = "Stems muted";
    break;
  case 1:
    part = "Vocals";
    break;
  case 2:
    part = "Drums";
    break;
  case 4:
    part = "Bass";
    break;
  case 8:
    part = "Instruments";
    break;
  default:
    break;
  }
  const auto name = source.displayName.isNotEmpty() ? source.displayName : source.file.getFileNameWithoutExtension();
  return juce::String("(") + part + ") - " + name;
}

int stemMaskOfSelection(int selection) {
  // Selections count from 1: 3 gives 1 << 2 = 4, while 19 gives 19 - 16 = 3.
  return selection < 16 ? 1 << (selection - 1) : selection - 16;
}

} // namespace sorvane::prototype
