#include "decoding/ProjectCollection.h"
#include "workspace/CollectFolderSuggestion.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::chooseCollection() {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || projectBusy || interactionOpen)
    return;
  if (!requireAppliedEditEntry() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  const auto suggestion = collectFolderSuggestion(kitSession.currentProjectFile(),
                                                  juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
  lastChooserTitle = "Collect project and samples - name the new folder";
  activeFileChooser = makeFileChooser(this, lastChooserTitle, suggestion, "*");
  collectChoice = CollectChoice{activeFileChooser.get(), kitSession.state(), kitSession.projectChanges(),
                                kitSession.shutdownFlag()};
  interactionOpen = true;
  refreshProjectTitle();
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                 [self](const juce::FileChooser& chooser) {
                                   if (auto* workspace = self.getComponent())
                                     workspace->finishChooseCollection(&chooser, chooser.getResult());
                                 });
  styleFileChoosers(false);
}

void AppWorkspace::finishChooseCollection(const juce::FileChooser* answering, const juce::File& folder) {
  if (!collectChoice || collectChoice->shutdown->load() || answering != activeFileChooser.get() ||
      answering != collectChoice->chooser)
    return;
  const auto choice = std::move(*collectChoice);
  collectChoice.reset();
  interactionOpen = false;
  endChooserBracket(kitSession.state() == choice.state && kitSession.projectChanges() == choice.changes);
  refreshProjectTitle();
  // A kit that changed while the chooser was open is not what the user chose to collect.
  if (folder == juce::File() || projectBusy || kitSession.isPreparationInFlight() ||
      kitSession.state() != choice.state || kitSession.projectChanges() != choice.changes)
    return;
  collectProjectFile(folder);
}

void AppWorkspace::collectProjectFile(const juce::File& folder) {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || projectBusy) {
    setStatus("Wait for the current operation before collecting.", true);
    return;
  }
  if (!requireAppliedEditEntry())
    return;
  try {
    const auto project = kitSession.captureProjectCollect();
    const auto base = kitSession.projectBaseFile();
    const auto changes = kitSession.projectChanges();
    const auto shutdown = kitSession.shutdownFlag();
    const auto revision = ++projectSaveRevision;
    projectBusy = true;
    refreshPadButtons(true);
    refreshProjectTitle();
    setStatus("Collecting the kit and verifying copied sound files...", false);
    juce::Component::SafePointer<AppWorkspace> self(this);
    kitSession.queueProjectWork([self, folder, project, base, changes, revision, shutdown] {
      if (shutdown->load())
        return;
      juce::File collected;
      juce::String error;
      try {
        collected = collectProject(folder, *project, base, [shutdown] { return shutdown->load(); });
      } catch (const std::exception& e) {
        error = juce::String::fromUTF8(e.what());
      }
      if (shutdown->load())
        return;
      juce::MessageManager::callAsync([self, collected, changes, revision, error] {
        if (auto* workspace = self.getComponent())
          workspace->finishCollectProject(collected, changes, revision, error);
      });
    });
  } catch (const std::exception& e) {
    projectBusy = false;
    setStatus("Could not collect kit: " + juce::String::fromUTF8(e.what()), true);
    refreshPadButtons(true);
    refreshProjectTitle();
  }
}

void AppWorkspace::finishCollectProject(const juce::File& collected, std::uint64_t changes, std::uint64_t revision,
                                        const juce::String& error) {
  // The Collect that set busy clears it, even when a newer operation took its place.
  projectBusy = false;
  if (revision == projectSaveRevision) {
    if (error.isNotEmpty()) {
      setStatus("Could not collect kit: " + error, true);
    } else {
      kitSession.recentProjects().addRecent(collected);
      const bool changed = kitSession.projectChanges() != changes;
      const auto folder = collected.getParentDirectory().getFullPathName();
      setStatus("Kit collected in " + folder + ". Move the whole folder and open Project.sorvane." +
                    (changed ? " Newer changes are not in this copy." : ""),
                false);
      showOperationReceipt(juce::String("Project and samples collected. Move the whole folder.") +
                               (changed ? " Newer edits are not included." : ""),
                           folder);
    }
  }
  refreshPadButtons(true);
  refreshProjectTitle();
}

} // namespace sorvane::prototype
