/*
 * Opens the recent-projects store on a sibling of the browser's library file; an empty name stays
 * empty.
 */
#include "workspace/session/RecentMenusPart.h"

namespace sorvane::prototype::workspace {

void RecentMenusPart::open(const juce::File& browserLibraryFile) {
  store = BrowserLibraryStore::open(
      browserLibraryFile == juce::File() ? juce::File() : browserLibraryFile.getSiblingFile("recent-projects.json"));
}

} // namespace sorvane::prototype::workspace
