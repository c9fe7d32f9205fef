#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::openProjectFile(const juce::File& file) {
  // A second drop of the file already being read starts nothing.
  if (projectBusy && !kitSession.isConfirmationOpen() && openingFile && openingFile->second == projectSaveRevision &&
      openingFile->first == file)
    return;
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, file] {
    if (auto* workspace = self.getComponent())
      workspace->beginOpenProject(file, {});
  });
}

void AppWorkspace::relinkProjectFile(const juce::File& file, std::vector<juce::File> files) {
  if (files.empty())
    return;
  juce::Component::SafePointer<AppWorkspace> self(this);
  confirmReplacement([self, file, files = std::move(files)] {
    if (auto* workspace = self.getComponent())
      workspace->beginOpenProject(file, files);
  });
}

void AppWorkspace::beginOpenProject(const juce::File& file, std::vector<juce::File> files) {
  if (!kitSession.hostedRecallCurrent())
    return;
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || projectBusy) {
    setStatus("Wait for the current operation before opening.", true);
    return;
  }
  if (!requireAppliedEditEntry())
    return;
  if (controllerIdle && !controllerIdle()) {
    setStatus("Finish or cancel Learn Bank before opening a project.", true);
    return;
  }
  if (kitSession.engineOutputRate() == 0) {
    setStatus("Choose an available audio output before opening a project.", true);
    return;
  }
  kitSession.stopBrowserAudition(false);
  const auto revision = ++projectSaveRevision;
  auto request = kitSession.captureProjectOpen(file, files);
  projectBusy = true;
  if (files.empty())
    openingFile = std::make_pair(file, revision);
  else
    openingFile.reset();
  relinkTarget = juce::File();
  refreshPadButtons(true);
  refreshProjectTitle();
  setStatus("Opening project and checking its sound files...", false);
  juce::Component::SafePointer<AppWorkspace> self(this);
  kitSession.queueProjectWork([self, request = std::move(request), revision] {
    auto opened = std::make_shared<const ProjectOpen>(workspace::Session::runProjectOpen(request));
    if (request.cancel != nullptr && request.cancel->load())
      return;
    juce::MessageManager::callAsync([self, opened, revision, relinking = !request.replacements.empty()] {
      if (auto* workspace = self.getComponent())
        workspace->finishOpenProject(opened, revision, relinking);
    });
  });
}

void AppWorkspace::finishOpenProject(const std::shared_ptr<const ProjectOpen>& opened, std::uint64_t revision,
                                     bool relinking) {
  if (openingFile && openingFile->second == revision)
    openingFile.reset();
  if (revision != projectSaveRevision) {
    // A newer operation replaced this one; the open that set busy clears it.
    projectBusy = false;
    refreshProjectTitle();
    return;
  }
  projectBusy = false;
  if (!kitSession.hostedRecallCurrent()) {
    refreshProjectTitle();
    return;
  }
  const auto fail = [this, &opened, relinking](const juce::String& error, bool jobFailed) {
    // Missing sounds may be located once the file itself could be read.
    if (opened->fileRead && (jobFailed || relinking))
      relinkTarget = opened->file;
    auto text = "Could not open project: " + error;
    if (relinkTarget != juce::File())
      text << (text.endsWithChar('.') ? " " : ". ")
           << "Use Locate sounds to select the missing original files and retry.";
    setStatus(text, true);
    refreshPadButtons(true);
    refreshProjectTitle();
  };
  if (opened->error.isNotEmpty()) {
    fail(opened->error, true);
    return;
  }
  if (opened->controllerRevision != kitSession.controllerProfileChanges() || (controllerIdle && !controllerIdle())) {
    fail("Controller settings changed while opening. Please try again.", false);
    return;
  }
  if (opened->prepared != nullptr && kitSession.engineOutputRate() != opened->outputRate) {
    fail("The audio output changed while opening. Please try again.", false);
    return;
  }
  juce::String status = "Project opened. Controller mapping restored; undo history starts here.";
  if (opened->soundsLocated)
    status << " Sounds located. Save Project to keep the repaired locations.";
  juce::StringArray notes;
  if (opened->olderRenderer)
    notes.add("Effects, fades and pad envelopes may sound slightly different.");
  if (opened->decodingChanged)
    notes.add("Sample decoding changed; source files are unchanged.");
  const auto shown = notes.isEmpty() ? status : notes.joinIntoString(" ");
  try {
    kitSession.installOpenedProject(*opened, shown);
  } catch (const std::exception& failure) {
    fail(juce::String::fromUTF8(failure.what()), false);
    return;
  }
  pendingAfterSave = nullptr;
  refreshPadButtons(false);
  refreshControls(false);
  refreshProjectTitle();
  setStatus(shown, false);
}

void AppWorkspace::chooseRelinkSamples() {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || projectBusy ||
      relinkTarget == juce::File())
    return;
  if (!requireAppliedEditEntry() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  lastChooserTitle = "Select missing original sound files and PCM renditions for " + relinkTarget.getFileName();
  activeFileChooser = makeFileChooser(this, lastChooserTitle, relinkTarget.getParentDirectory(), "*");
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                                     juce::FileBrowserComponent::canSelectMultipleItems,
                                 [self, state = kitSession.state()](const juce::FileChooser& chooser) {
                                   if (auto* workspace = self.getComponent()) {
                                     workspace->endChooserBracket(workspace->kitSession.state() == state);
                                     workspace->finishChooseRelinkSamples(chooser.getResults());
                                   }
                                 });
  styleFileChoosers(false);
}

void AppWorkspace::finishChooseRelinkSamples(const juce::Array<juce::File>& files) {
  if (files.isEmpty() || relinkTarget == juce::File())
    return;
  relinkProjectFile(relinkTarget, {files.begin(), files.end()});
}

} // namespace sorvane::prototype
