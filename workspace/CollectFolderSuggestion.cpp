/*
 * Derives a folder that does not exist yet from the project file's name and location, without
 * creating it.
 */
#include "workspace/CollectFolderSuggestion.h"

namespace sorvane::prototype {

juce::File collectFolderSuggestion(const juce::File& projectFile, const juce::File& documents) {
  const bool untitled = projectFile == juce::File();
  const auto place = untitled ? documents : projectFile.getParentDirectory();
  const juce::String name = untitled ? "Untitled" : projectFile.getFileNameWithoutExtension();
  auto folder = place.getChildFile(name);
  // The plain name counts as the first, so "Song" is followed by "Song (2)".
  for (int number = 2; folder.exists(); ++number)
    folder = place.getChildFile(name + " (" + juce::String(number) + ")");
  return folder;
}

} // namespace sorvane::prototype
