/*
 * Reads the untyped value attached to a drag as a list of paths, all or nothing: one bad entry
 * discards the paths already gathered.
 */
#include "workspace/BrowserDragFiles.h"

#include <set>

namespace sorvane::workspace_state {

juce::StringArray browserDragFiles(const juce::var& description, int maxFiles) {
  auto* object = description.getDynamicObject();
  if (object == nullptr || object->getProperty("type").toString() != "sorvane.sample-browser-files")
    return {};
  const auto* files = object->getProperty("files").getArray();
  if (files == nullptr || files->isEmpty() || files->size() > maxFiles)
    return {};
  // The set exists only to spot a repeated path; the array keeps the order in which the drag
  // listed the files.
  juce::StringArray paths;
  std::set<juce::String> seen;
  for (const auto& element : *files) {
    if (!element.isString())
      return {};
    const auto path = element.toString();
    // Local absolute paths only: on this platform a leading "/".
    if (path.isEmpty() || path.getNumBytesAsUTF8() > 4096 || !path.startsWithChar('/') || !seen.insert(path).second)
      return {};
    paths.add(path);
  }
  return paths;
}

} // namespace sorvane::workspace_state
