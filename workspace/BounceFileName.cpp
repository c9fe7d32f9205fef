/*
 * Only works out a name from the sound's own, without its extension; it creates and writes
 * nothing.
 */
#include "workspace/BounceFileName.h"

namespace sorvane::prototype {

juce::File proposedBounceFile(const juce::File& soundFile) {
  return soundFile.getParentDirectory().getNonexistentChildFile(soundFile.getFileNameWithoutExtension() + " edited",
                                                                ".wav", false);
}

} // namespace sorvane::prototype
