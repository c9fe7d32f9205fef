/*
 * Builds the title, starting place, file pattern and mode for each chooser, and opens none itself.
 */
#include "workspace/session/ProjectChooserQuestions.h"

#include "workspace/CollectFolderSuggestion.h"

namespace sorvane::prototype::workspace {

ProjectChooserQuestion projectFileQuestion(bool save, const juce::File& projectFile) {
  using Mode = ProjectChooserQuestion::Mode;
  return {save ? "Save Sorvane project" : "Open Sorvane project", projectFile, "*.sorvane",
          save ? Mode::saveFileAskingToReplace : Mode::openFile};
}

ProjectChooserQuestion collectQuestion(const juce::File& projectFile, const juce::File& documents) {
  // The pattern is "*" because the name typed is a folder's, not a project file's.
  return {"Collect project and samples - name the new folder", collectFolderSuggestion(projectFile, documents), "*",
          ProjectChooserQuestion::Mode::saveFile};
}

ProjectChooserQuestion relinkQuestion(const juce::File& target) {
  // The chooser starts in the folder that holds `target` and takes several files, so many missing
  // sounds can be answered at once.
  return {"Select missing original sound files and PCM renditions for " + target.getFileName(),
          target.getParentDirectory(), "*", ProjectChooserQuestion::Mode::openFiles};
}

} // namespace sorvane::prototype::workspace
