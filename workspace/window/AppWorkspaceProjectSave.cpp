/*
 * Binds the project commands to their buttons and carries out new, open and save. Each command
 * pairs a test with an action, and refreshProjectTitle applies the same test to the buttons,
 * except for the export one. launchProjectChooser is the shared way to ask for a file: its callers
 * suspend editing first and end the bracket in the answer. An action that waits for a save is
 * dropped when the save's chooser is cancelled or cannot open because editing is not settled.
 */
#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {
namespace {

const juce::String editEntryText = "Apply or discard the sample input in Edit, then try again. Return applies; "
                                   "Escape restores the applied value.";

} // namespace

// Neither applies nor discards the entry: callers stop on false, and the user settles it and
// repeats the command.
bool AppWorkspace::requireAppliedEditEntry() {
  if (!hasPendingNumericEntry())
    return true;
  setStatus(editEntryText, true);
  return false;
}

workspace::ProjectCommandContext AppWorkspace::projectCommandContext() const {
  // The values are positional, so their order must follow the members of ProjectCommandContext;
  // the last one tells whether there is a project to relink.
  return {kitSession.document().isIdle(), interactionOpen, selectedPadsOpen,
          kitSession.document().relinkTarget() != juce::File()};
}

void AppWorkspace::defineProjectCommands() {
  using workspace::ProjectCommand;
  // Builds a test that reads the context whenever it is asked, so the result follows the present
  // state and not the state when the commands were defined.
  const auto allowed = [this](ProjectCommand command) {
    return [this, command] { return workspace::projectCommandAllowed(command, projectCommandContext()); };
  };
  const std::pair<ProjectCommand, std::function<void()>> actions[] = {
      {ProjectCommand::newProject, [this] { newProject(); }},
      {ProjectCommand::open, [this] { chooseProject(false); }},
      {ProjectCommand::save, [this] { saveProjectClicked(); }},
      {ProjectCommand::saveAs,
       [this] {
         if (isEnabled())
           chooseProject(true);
       }},
      {ProjectCommand::collect, [this] { chooseCollection(); }},
      {ProjectCommand::locate, [this] { chooseRelinkSamples(); }},
  };
  for (const auto& [command, action] : actions)
    projectCommands.define(command, {allowed(command), action});
  // Defined outside the table because its permission comes from exportFlow instead of
  // projectCommandAllowed.
  projectCommands.define(ProjectCommand::exportWavs,
                         {[this] { return exportFlow.commandEnabled(); }, [this] { requestWavExport(); }});
  // A button runs its command's action; the buttons' enablement follows the
  // commands at each refresh.
  for (const auto& [button, command] : projectButtons())
    button->onClick = [this, command = command] { projectCommands.perform(command); };
}

std::array<std::pair<juce::Button*, workspace::ProjectCommand>, 6> AppWorkspace::projectButtons() {
  using workspace::ProjectCommand;
  // The rows must fill the array: a missing one would leave a null button, which both loops over
  // this list dereference. Save as is defined as a command but has no button here.
  return {{
      {&newProjectButton, ProjectCommand::newProject},
      {&openProjectButton, ProjectCommand::open},
      {&saveProjectButton, ProjectCommand::save},
      {&collectProjectButton, ProjectCommand::collect},
      {&locateSoundsButton, ProjectCommand::locate},
      {&exportWavsButton, ProjectCommand::exportWavs},
  }};
}

void AppWorkspace::refreshProjectTitle() {
  using workspace::ProjectCommand;
  const auto title = workspace::projectTitle(kitSession.document().file(), kitSession.isHosted(),
                                             kitSession.document().hasUnsavedChanges());
  const auto context = projectCommandContext();
  header.showProjectTitle(title, context.idle);
  // The export button follows its own refresh, which also retitles it.
  for (const auto& [button, command] : projectButtons())
    if (command != ProjectCommand::exportWavs)
      button->setEnabled(workspace::projectCommandAllowed(command, context));
  refreshKitChooser();
  kitSession.hosting().publishStateReporting();
}

void AppWorkspace::launchProjectChooser(const workspace::ProjectChooserQuestion& question,
                                        std::function<void(const juce::FileChooser&)> answer,
                                        const std::function<void()>& opened) {
  using Mode = workspace::ProjectChooserQuestion::Mode;
  // Every mode can select files, so the cases add only the direction and their own option. With
  // warnAboutOverwriting the chooser itself asks before a file is replaced.
  int flags = juce::FileBrowserComponent::canSelectFiles;
  switch (question.mode) {
  case Mode::openFile:
    flags |= juce::FileBrowserComponent::openMode;
    break;
  case Mode::openFiles:
    flags |= juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectMultipleItems;
    break;
  case Mode::saveFile:
    flags |= juce::FileBrowserComponent::saveMode;
    break;
  case Mode::saveFileAskingToReplace:
    flags |= juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting;
    break;
  }
  lastChooserTitle = question.title;
  // Held in a member because launchAsync returns before the user answers, and the chooser has to
  // live until then. Assigning it lets go of the previous chooser.
  activeFileChooser = makeFileChooser(this, question.title, question.start, question.patterns);
  // Has to stay between creation and launch: chooseCollection uses it to store the new chooser's
  // address, which the answer is compared with.
  if (opened)
    opened();
  activeFileChooser->launchAsync(flags, std::move(answer));
}

void AppWorkspace::saveProjectClicked() {
  // A project that has no file yet is saved through the chooser, like Save as.
  const auto file = kitSession.document().file();
  if (file == juce::File())
    chooseProject(true);
  else
    saveProjectFile(file);
}

void AppWorkspace::chooseProject(bool save) {
  // In a host the plug-in's window opens projects into the processor.
  if (!save && kitSession.isHosted() && kitSession.hosting().requestOpenProject())
    return;
  if (!kitSession.document().isIdle())
    return;
  if (!requireAppliedEditEntry() || !suspendEditing()) {
    // confirmReplacement may have left an action with the document before calling here. Without
    // this drop, a later unrelated save would run it.
    kitSession.document().dropAfterSave();
    return;
  }
  chooserSuspendedEditing = true;
  juce::Component::SafePointer<AppWorkspace> self(this);
  // The answer carries the kit state from the moment of opening, so that endChooserBracket learns
  // whether the kit is still the same.
  launchProjectChooser(workspace::projectFileQuestion(save, kitSession.document().file()),
                       [self, save, state = kitSession.state()](const juce::FileChooser& chooser) {
                         if (auto* workspace = self.getComponent()) {
                           workspace->endChooserBracket(workspace->kitSession.state() == state);
                           workspace->finishChooseProject(chooser.getResult(), save);
                         }
                       });
  styleFileChoosers(save);
}

void AppWorkspace::finishChooseProject(const juce::File& file, bool save) {
  // An empty file means the chooser was cancelled, so an action waiting for this save must not
  // stay behind.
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
  // Read before the confirmation dialog can take the focus away; true also counts focus on a child
  // component.
  const bool restoreFocus = hasKeyboardFocus(true);
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, restoreFocus] {
    if (auto* workspace = self.getComponent())
      workspace->startNewProject(restoreFocus);
  });
}

void AppWorkspace::startNewProject(bool restoreFocus) {
  // Asked again at this point because the confirmation may have taken time; a refusal leaves focus
  // and status untouched.
  if (!kitSession.document().startNew())
    return;
  if (restoreFocus && isShowing()) {
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus moves to the first pad only if it is no longer on a visible, enabled control inside
    // the window. Focus on the window itself does not count, since isParentOf is true only for
    // components within it.
    const bool onControl = focused != nullptr && isParentOf(focused) && focused->isShowing() && focused->isEnabled();
    if (!onControl)
      padButton(0).grabKeyboardFocus();
  }
  setStatus(workspace::ProjectDocument::newProjectText, false);
}

} // namespace sorvane::prototype
