#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {
namespace {

const juce::String editEntryText = "Apply or discard the sample input in Edit, then try again. Return applies; "
                                   "Escape restores the applied value.";
const juce::String newProjectText = "New project. Controller mapping kept. Load sounds to start a new kit.";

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
  const bool idle = !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() && !projectBusy;
  for (auto* button : std::initializer_list<juce::Component*>{&recentProjectsButton, &saveProjectButton, &project})
    button->setEnabled(idle);
  openProjectButton.setEnabled(idle);
  newProjectButton.setEnabled(idle && !interactionOpen && !selectedPadsOpen);
  locateSoundsButton.setEnabled(idle && relinkTarget != juce::File());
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
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || projectBusy)
    return;
  if (!requireAppliedEditEntry() || !suspendEditing()) {
    pendingAfterSave = nullptr;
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
    pendingAfterSave = nullptr;
    return;
  }
  if (save)
    saveProjectFile(file);
  else
    openProjectFile(file);
}

void AppWorkspace::saveProjectFile(const juce::File& target) {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || projectBusy) {
    pendingAfterSave = nullptr;
    setStatus("Wait for the current operation before saving.", true);
    return;
  }
  if (!requireAppliedEditEntry()) {
    pendingAfterSave = nullptr;
    return;
  }
  try {
    auto save = std::make_shared<const workspace::Session::ProjectSave>(kitSession.captureProjectSave(target));
    const auto revision = ++projectSaveRevision;
    projectBusy = true;
    refreshPadButtons(true);
    refreshProjectTitle();
    setStatus("Saving project...", false);
    juce::Component::SafePointer<AppWorkspace> self(this);
    kitSession.queueProjectWork([self, save, revision] {
      const auto error = workspace::Session::writeProjectSave(*save);
      juce::MessageManager::callAsync([self, save, revision, error] {
        if (auto* workspace = self.getComponent())
          workspace->finishSaveProject(save->target, save->changeCounter, revision, error);
      });
    });
  } catch (const std::exception& e) {
    projectBusy = false;
    pendingAfterSave = nullptr;
    setStatus("Could not save project: " + juce::String::fromUTF8(e.what()), true);
    refreshPadButtons(true);
  }
}

void AppWorkspace::finishSaveProject(const juce::File& target, std::uint64_t changeCounter, std::uint64_t revision,
                                     const juce::String& error) {
  // Whatever the outcome, the save that set them clears them, even when a
  // newer operation took its place and the result is dropped.
  projectBusy = false;
  auto after = std::move(pendingAfterSave);
  pendingAfterSave = nullptr;
  if (revision != projectSaveRevision) {
    refreshPadButtons(true);
    refreshProjectTitle();
    return;
  }
  if (error.isNotEmpty()) {
    // The writer replaces the target only once the new file is verified, so
    // a file there is as it was; where there was none, none was made.
    setStatus("Could not save project: " + error + (error.endsWithChar('.') ? " " : ". ") +
                  (target.existsAsFile() ? "The file on disk is unchanged; choose Save As to save somewhere else."
                                         : "Nothing was saved; choose Save As to save somewhere else."),
              true);
  } else {
    kitSession.projectSaved(target, changeCounter);
    setStatus(kitSession.hasUnsavedChanges() ? "Project saved. Newer changes are still unsaved."
                                             : "Project saved. Keep the original sound files in place.",
              false);
  }
  refreshPadButtons(true);
  refreshProjectTitle();
  if (error.isEmpty() && !kitSession.hasUnsavedChanges() && after)
    after();
}

bool AppWorkspace::canStartNewProject() {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || projectBusy || interactionOpen ||
      selectedPadsOpen) {
    setStatus("Finish the current operation before starting a new project.", true);
    return false;
  }
  if (!requireAppliedEditEntry())
    return false;
  if (controllerIdle && !controllerIdle()) {
    setStatus("Finish or cancel Learn Bank before starting a new project.", true);
    return false;
  }
  return true;
}

void AppWorkspace::newProject() {
  if (!canStartNewProject())
    return;
  const bool restoreFocus = hasKeyboardFocus(true);
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, restoreFocus] {
    if (auto* workspace = self.getComponent())
      workspace->startNewProject(restoreFocus);
  });
}

void AppWorkspace::startNewProject(bool restoreFocus) {
  if (!kitSession.hostedRecallCurrent() || !canStartNewProject())
    return;
  try {
    kitSession.startNewProject(newProjectText);
  } catch (const std::exception& e) {
    setStatus("Could not start a new project: " + juce::String::fromUTF8(e.what()), true);
    return;
  }
  pendingAfterSave = nullptr;
  relinkTarget = juce::File();
  refreshPadButtons(false);
  refreshProjectTitle();
  if (restoreFocus && isShowing()) {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool onControl = focused != nullptr && isParentOf(focused) && focused->isShowing() && focused->isEnabled();
    if (!onControl)
      padButton(0).grabKeyboardFocus();
  }
  setStatus(newProjectText, false);
}

} // namespace sorvane::prototype
