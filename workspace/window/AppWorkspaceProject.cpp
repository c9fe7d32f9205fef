/*
 * Guards the steps that would replace or close the current project. confirmReplacement runs the
 * given action at once when nothing is unsaved; otherwise it shows the save dialog, then runs the
 * action on a discard or leaves it with the document until a save has finished. requestClose sends
 * its close callback through the same guard and asks canCloseProject both before the question and
 * again just before closing.
 */
#include "app/ui/ProjectSaveDialog.h"
#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {
// The action may run before this returns, much later or not at all, so callers capture their
// values by copy and reach the window through a SafePointer.
void AppWorkspace::confirmReplacement(std::function<void()> action) {
  if (!kitSession.document().isIdle()) {
    setStatus("Wait for the current operation to finish before continuing.", true);
    return;
  }
  if (!requireAppliedEditEntry())
    return;
  if (!kitSession.document().hasUnsavedChanges()) {
    action();
    return;
  }
  // Set ahead of the refresh because refreshWindowControls reads it to disable the pad actions;
  // the answer clears it and refreshes again.
  kitSession.document().setConfirmationOpen(true);
  refreshControls(false);
  refreshProjectTitle();
  auto* dialog = new ui::ProjectSaveDialog(this);
  juce::Component::SafePointer<AppWorkspace> self(this);
  dialog->enterModalState(true, juce::ModalCallbackFunction::create([self, action = std::move(action)](int answer) {
                            auto* workspace = self.getComponent();
                            if (workspace == nullptr)
                              return;
                            workspace->kitSession.document().setConfirmationOpen(false);
                            workspace->refreshControls(false);
                            workspace->refreshProjectTitle();
                            // A false result ends the request whatever the answer was: the action
                            // is neither run nor kept for a save.
                            if (!workspace->kitSession.hosting().recallCurrent())
                              return;
                            // An answer that is neither discard nor save runs nothing and leaves
                            // the project as it is.
                            if (answer == ui::ProjectSaveDialog::discardAnswer) {
                              action();
                            } else if (answer == ui::ProjectSaveDialog::saveAnswer) {
                              // The action resumes only after a save that leaves nothing unsaved.
                              workspace->kitSession.document().runAfterSave(action);
                              const auto file = workspace->kitSession.document().file();
                              if (file == juce::File())
                                workspace->chooseProject(true);
                              else
                                workspace->saveProjectFile(file);
                            }
                          }),
                          true);
}

bool AppWorkspace::canCloseProject() {
  // An unset controllerIdle counts as idle, so it never blocks closing.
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
    // The dialog or a save may have taken a while, so the window and the controller are checked
    // again; an empty close does nothing.
    if (auto* workspace = self.getComponent(); workspace != nullptr && workspace->canCloseProject() && close)
      close();
  });
}

} // namespace sorvane::prototype
