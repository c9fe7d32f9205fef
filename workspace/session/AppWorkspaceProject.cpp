/*
 * Guards actions that would discard the project, such as loading another kit or closing.
 * confirmReplacement runs its action directly when nothing is unsaved and otherwise only after
 * Discard in a dialog. Closing adds a check of the controller before and after that question.
 */
#include "app/ui/ProjectSaveDialog.h"
#include "workspace/session/AppWorkspace.h"

namespace sorvane::prototype {
namespace {

// The kit of a new project, before anything was put into it.
bool isUntouchedEmptyKit(const domain::Kit& kit) {
  // A changed tempo alone makes the kit count as touched, even without sources.
  if (!kit.sources().empty() || !(kit.playbackTempo() == domain::KitPlaybackTempo{}))
    return false;
  for (const auto& pad : kit.pads())
    if (!pad.isDefault())
      return false;
  return true;
}

} // namespace

bool AppWorkspace::hasUnsavedChanges() const {
  if (changeCounter == savedChangeCounter)
    return false;
  // With a project file, a counter difference is enough. Without one, edits that ended in an empty
  // default kit raise no question.
  if (projectFile != juce::File())
    return true;
  return !isUntouchedEmptyKit(currentState->kit);
}

void AppWorkspace::confirmReplacement(std::function<void()> action) {
  if (preparationInFlight || confirmationOpen) {
    setStatus("Wait for the current operation to finish before continuing.", true);
    return;
  }
  if (!hasUnsavedChanges()) {
    action();
    return;
  }
  // Set before the dialog appears, so that kitBusy() and a second confirmReplacement refuse until
  // the callback clears it.
  confirmationOpen = true;
  refreshControls(false);
  // The last argument of enterModalState hands deletion to JUCE on dismissal, so nothing here
  // deletes the dialog.
  auto* dialog = new ui::ProjectSaveDialog(this);
  juce::Component::SafePointer<AppWorkspace> self(this);
  dialog->enterModalState(true, juce::ModalCallbackFunction::create([self, action = std::move(action)](int answer) {
                            auto* workspace = self.getComponent();
                            if (workspace == nullptr)
                              return;
                            // Must be cleared before the action, because installFactoryKit refuses
                            // while it is set.
                            workspace->confirmationOpen = false;
                            workspace->refreshControls(false);
                            if (!workspace->hostedRecallCurrent())
                              return;
                            if (answer == ui::ProjectSaveDialog::discardAnswer) {
                              action();
                            } else if (answer == ui::ProjectSaveDialog::saveAnswer) {
                              // Nothing runs after a save that cannot happen.
                              workspace->setStatus("Could not save the project: this version cannot save projects "
                                                   "yet. Choose Discard Changes to continue without saving.",
                                                   true);
                            }
                          }),
                          true);
}

bool AppWorkspace::canCloseProject() {
  if (controllerIdle && !controllerIdle()) {
    const juce::String text = "Commit or cancel Learn Bank before closing your project.";
    setStatus(text, true);
    ui::showAlertDialog(juce::MessageBoxOptions()
                            .withIconType(juce::MessageBoxIconType::InfoIcon)
                            .withTitle("Finish Learn Bank")
                            .withMessage(text)
                            .withButton("OK")
                            .withAssociatedComponent(this),
                        nullptr);
    return false;
  }
  return true;
}

void AppWorkspace::requestClose(std::function<void()> close) {
  if (!canCloseProject())
    return;
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, close = std::move(close)] {
    // Asked again because the controller may have become busy while the dialog was open.
    if (auto* workspace = self.getComponent(); workspace != nullptr && workspace->canCloseProject() && close)
      close();
  });
}

} // namespace sorvane::prototype
