/*
 * Matches a file's name against the accepted patterns one by one, without looking at the file's
 * contents or existence.
 */
#include "workspace/AudioFileNames.h"

namespace sorvane::workspace_state {

bool isAudioFileName(const juce::File& file) {
  const auto name = file.getFileName();
  if (name.isEmpty())
    return false;
  for (const auto& pattern : juce::StringArray::fromTokens(audioFilePatterns, ";", {}))
    if (name.matchesWildcard(pattern, true))
      return true;
  return false;
}

} // namespace sorvane::workspace_state
