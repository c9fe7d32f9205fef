#include "workspace/window/AppWorkspace.h"

#include "app/ui/AlertDialog.h"

namespace sorvane::prototype {
namespace {

void refreshTitle(const AppWorkspace::ProjectCommands& commands) {
  if (commands.refreshProjectTitle)
    commands.refreshProjectTitle();
}

} // namespace

void AppWorkspace::clearPad(int pad) {
  kitSession.clearPad(pad);
}

void AppWorkspace::confirmClearPads(std::optional<std::bitset<padCount>> pads) {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen || selectedPadsOpen)
    return;
  std::bitset<padCount> targets;
  if (pads)
    targets = *pads;
  else if (kitSession.selectionMode)
    targets = kitSession.padSelection;
  else
    targets.set(static_cast<std::size_t>(kitSession.selectedPad()));
  if (targets.none() || !suspendEditing())
    return;
  const auto state = kitSession.state();
  const int pad = kitSession.selectedPad();
  const auto generation = kitSession.engineAuditionGeneration();
  kitSession.setConfirmationOpen(true);
  refreshTitle(projectCommands);

  const int bank = pad / 16;
  std::bitset<padCount> bankPads;
  for (int slot = 0; slot < 16; ++slot)
    bankPads.set(static_cast<std::size_t>(bank * 16 + slot));
  const bool wholeBank = pads.has_value() && targets == bankPads;
  const auto count = static_cast<int>(targets.count());
  const juce::String buttonText = wholeBank    ? "Clear Bank " + juce::String(bank + 1)
                                  : count == 1 ? juce::String("Clear pad")
                                               : "Clear " + juce::String(count) + " pads";
  lastPromptTitle = buttonText + "?";
  lastPromptMessage = wholeBank
                          ? juce::String("You can undo this change.")
                          : "Remove the sounds and playback settings from " +
                                (count == 1 ? juce::String("this pad") : "these " + juce::String(count) + " pads") +
                                "? You can undo this change.";
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(lastPromptTitle)
                           .withMessage(lastPromptMessage)
                           .withButton(buttonText)
                           .withButton("Cancel")
                           .withAssociatedComponent(this);
  juce::Component::SafePointer<AppWorkspace> self(this);
  auto answered = [self, state, pad, generation, targets](int answer) {
    juce::MessageManager::callAsync([self, state, pad, generation, targets, answer] {
      if (auto* workspace = self.getComponent())
        workspace->clearPadsAnswered(answer, state, pad, generation, targets);
    });
  };
  if (showPrompt)
    showPrompt(options, std::move(answered));
  else
    ui::showAlertDialog(options, std::move(answered));
}

void AppWorkspace::clearPadsAnswered(int answer, SharedState state, int pad, std::uint64_t outputGeneration,
                                     std::bitset<padCount> targets) {
  kitSession.setConfirmationOpen(false);
  const bool unchanged = state == kitSession.state() && pad == kitSession.selectedPad() && !interactionOpen &&
                         outputGeneration == kitSession.engineAuditionGeneration();
  if (answer == 1 && unchanged) {
    resumeEditing(false);
    refreshTitle(projectCommands);
    kitSession.clearSelectedPads(targets, outputGeneration);
    return;
  }
  resumeEditing(true);
  refreshTitle(projectCommands);
  if (answer == 1)
    setStatus("The kit or audio output changed. Please choose Clear again.", true);
}

juce::File AppWorkspace::suggestedBounceFolder() const {
  const auto& project = kitSession.currentProjectFile();
  const bool untitled = project == juce::File();
  const auto parent =
      untitled ? juce::File::getSpecialLocation(juce::File::userDocumentsDirectory) : project.getParentDirectory();
  const auto name = untitled ? juce::String("Bounced pads") : project.getFileNameWithoutExtension() + " bounced";
  return parent.getNonexistentChildFile(name, "", true);
}

void AppWorkspace::chooseSelectedBounce(std::bitset<padCount> pads) {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen ||
      !kitSession.outputCurrent()) {
    resumeEditing(true);
    return;
  }
  const auto state = kitSession.state();
  const int pad = kitSession.selectedPad();
  const auto generation = kitSession.engineAuditionGeneration();
  try {
    lastChooserTitle = "Bounce selected pads - name the new folder";
    activeFileChooser = makeFileChooser(this, lastChooserTitle, suggestedBounceFolder(), "*");
    interactionOpen = true;
    juce::Component::SafePointer<AppWorkspace> self(this);
    activeFileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                   [self, state, pad, generation, pads](const juce::FileChooser& chooser) {
                                     if (auto* workspace = self.getComponent())
                                       workspace->selectedBounceChosen(chooser.getResult(), state, pad, generation,
                                                                       pads);
                                   });
  } catch (const std::exception& error) {
    interactionOpen = false;
    resumeEditing(state == kitSession.state() && pad == kitSession.selectedPad());
    setStatus("Could not bounce selected pads: " + juce::String::fromUTF8(error.what()), true);
  }
}

void AppWorkspace::selectedBounceChosen(const juce::File& folder, SharedState state, int pad,
                                        std::uint64_t outputGeneration, std::bitset<padCount> pads) {
  interactionOpen = false;
  const bool unchanged = state == kitSession.state() && !kitSession.isPreparationInFlight() &&
                         !kitSession.isConfirmationOpen() && outputGeneration == kitSession.engineAuditionGeneration();
  resumeEditing(folder != juce::File() && unchanged && pad == kitSession.selectedPad());
  if (folder == juce::File())
    return;
  if (!unchanged) {
    setStatus("The kit or audio output changed while choosing a bounce folder. Please choose again.", true);
    return;
  }
  kitSession.bounceSelectedPads(folder, pads);
}

} // namespace sorvane::prototype
