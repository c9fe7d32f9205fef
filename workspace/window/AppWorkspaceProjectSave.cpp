#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {
namespace {

const juce::String editEntryText = "Apply or discard the sample input in Edit, then try again. Return applies; "
                                   "Escape restores the applied value.";

} // namespace

bool AppWorkspace::requireAppliedEditEntry() {
  if (!hasPendingNumericEntry())
    return true;
  setStatus(editEntryText, true);
  return false;
}

void AppWorkspace::refreshProjectTitle() {
  const auto& file = kitSession.currentProjectFile();
  const bool hostedUntitled = kitSession.isHosted() && file == juce::File();
  juce::String title = file == juce::File() ? juce::String(hostedUntitled ? "DAW project" : "Untitled")
                                            : file.getFileNameWithoutExtension();
  if (!hostedUntitled && (file == juce::File() || kitSession.hasUnsavedChanges()))
    title << " *";
  recentProjectsButton.setButtonText(title);
  recentProjectsButton.setTooltip(title + "\nClick to open a recent project." +
                                  (hostedUntitled ? " Save your DAW project to keep this instrument." : ""));
  const bool idle = kitSession.document().isIdle();
  for (auto* button : std::initializer_list<juce::Component*>{&recentProjectsButton, &saveProjectButton, &project})
    button->setEnabled(idle);
  openProjectButton.setEnabled(idle);
  newProjectButton.setEnabled(idle && !interactionOpen && !selectedPadsOpen);
  locateSoundsButton.setEnabled(idle && kitSession.document().relinkTarget() != juce::File());
  collectProjectButton.setEnabled(idle && !interactionOpen);
  refreshKitChooser();
  kitSession.publishHostStateReporting();
}

void AppWorkspace::saveProjectClicked() {
  const auto file = kitSession.currentProjectFile();
  if (file == juce::File())
    chooseProject(true);
  else
    saveProjectFile(file);
}

void AppWorkspace::chooseProject(bool save) {
  // In a host the plug-in's window opens projects into the processor.
  if (!save && kitSession.isHosted() && kitSession.onOpenProjectRequest) {
    kitSession.onOpenProjectRequest();
    return;
  }
  if (!kitSession.document().isIdle())
    return;
  if (!requireAppliedEditEntry() || !suspendEditing()) {
    kitSession.document().dropAfterSave();
    return;
  }
  chooserSuspendedEditing = true;
  lastChooserTitle = save ? "Save Sorvane project" : "Open Sorvane project";
  activeFileChooser = makeFileChooser(this, lastChooserTitle, kitSession.currentProjectFile(), "*.sorvane");
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(
      save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                 juce::FileBrowserComponent::warnAboutOverwriting
           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
      [self, save, state = kitSession.state()](const juce::FileChooser& chooser) {
        if (auto* workspace = self.getComponent()) {
          workspace->endChooserBracket(workspace->kitSession.state() == state);
          workspace->finishChooseProject(chooser.getResult(), save);
        }
      });
  styleFileChoosers(save);
}

void AppWorkspace::finishChooseProject(const juce::File& file, bool save) {
  if (file == juce::File()) {
    kitSession.document().dropAfterSave();
    return;
  }
  if (save)
    saveProjectFile(file);
  else
    openProjectFile(file);
}

void AppWorkspace::saveProjectFile(const juce::File& target) {
  kitSession.document().save(target);
}

void AppWorkspace::newProject() {
  if (!kitSession.document().mayStartNew())
    return;
  const bool restoreFocus = hasKeyboardFocus(true);
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, restoreFocus] {
    if (auto* workspace = self.getComponent())
      workspace->startNewProject(restoreFocus);
  });
}

void AppWorkspace::startNewProject(bool restoreFocus) {
  if (!kitSession.document().startNew())
    return;
  if (restoreFocus && isShowing()) {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool onControl = focused != nullptr && isParentOf(focused) && focused->isShowing() && focused->isEnabled();
    if (!onControl)
      padButton(0).grabKeyboardFocus();
  }
  setStatus(workspace::ProjectDocument::newProjectText, false);
}

} // namespace sorvane::prototype
