/*
 * Opens a project file, either alone or together with sample files for relinking. Both ways pass
 * through confirmReplacement, so unsaved changes are settled before the document opens anything.
 * chooseRelinkSamples asks for the samples of the document's relink target and passes the results
 * on to relinkProjectFile.
 */
#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::openProjectFile(const juce::File& file) {
  // A second drop of the file already being read starts nothing.
  if (kitSession.document().isOpening(file))
    return;
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, file] {
    if (auto* workspace = self.getComponent())
      workspace->kitSession.document().open(file, {});
  });
}

void AppWorkspace::relinkProjectFile(const juce::File& file, std::vector<juce::File> files) {
  if (files.empty())
    return;
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, file, files = std::move(files)] {
    if (auto* workspace = self.getComponent())
      workspace->kitSession.document().open(file, files);
  });
}

void AppWorkspace::chooseRelinkSamples() {
  // An empty target means there is nothing to relink, so no chooser opens.
  const auto& target = kitSession.document().relinkTarget();
  if (!kitSession.document().isIdle() || target == juce::File())
    return;
  if (!requireAppliedEditEntry() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  juce::Component::SafePointer<AppWorkspace> self(this);
  launchProjectChooser(workspace::relinkQuestion(target),
                       [self, state = kitSession.state()](const juce::FileChooser& chooser) {
                         if (auto* workspace = self.getComponent()) {
                           // The bracket ends before the results are looked at, so that a
                           // cancelled chooser ends it as well.
                           workspace->endChooserBracket(workspace->kitSession.state() == state);
                           workspace->finishChooseRelinkSamples(chooser.getResults());
                         }
                       });
  styleFileChoosers(false);
}

void AppWorkspace::finishChooseRelinkSamples(const juce::Array<juce::File>& files) {
  // Read again because the chooser answers later and the target may have gone by then; the copy
  // also stays valid while the document opens another project.
  const auto target = kitSession.document().relinkTarget();
  if (files.isEmpty() || target == juce::File())
    return;
  relinkProjectFile(target, {files.begin(), files.end()});
}

} // namespace sorvane::prototype
