/*
 * Clears pads and asks where to bounce the selected ones, while the PadActions model makes the
 * decisions. Both questions are asynchronous: the window shows a dialog, keeps what the answer
 * needs and passes it back to the model. The callbacks hold a SafePointer, so an answer that comes
 * after the window has gone does nothing.
 */
#include "workspace/window/AppWorkspace.h"

#include "app/ui/AlertDialog.h"

namespace sorvane::prototype {

void AppWorkspace::clearPad(int pad) {
  kitSession.padOperations().clearPad(pad);
}

void AppWorkspace::confirmClearPads(std::optional<std::bitset<padCount>> pads) {
  const auto prompt = padActionsModel().clearPrompt(pads);
  if (!prompt)
    return;
  const auto options = juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(prompt->title)
                           .withMessage(prompt->message)
                           .withButton(prompt->button)
                           .withButton("Cancel")
                           .withAssociatedComponent(this);
  juce::Component::SafePointer<AppWorkspace> self(this);
  // The prompt is copied because the local one is gone when the answer comes. callAsync then lets
  // the dialog's callback return before the model acts.
  auto answered = [self, prompt = *prompt](int answer) {
    juce::MessageManager::callAsync([self, prompt, answer] {
      if (auto* workspace = self.getComponent())
        workspace->padActionsModel().clearAnswered(prompt, answer);
    });
  };
  ui::showAlertDialog(options, std::move(answered));
}

void AppWorkspace::chooseSelectedBounce(std::bitset<padCount> pads) {
  if (!padActionsModel().mayChooseSelectedBounce())
    return;
  // Taken before the chooser opens, so it holds the state and pad of that moment.
  const auto capture = padActionsModel().selectedBounceCapture();
  try {
    lastChooserTitle = "Bounce selected pads - name the new folder";
    // Kept in a member because a chooser must stay alive until its asynchronous callback has run.
    activeFileChooser = makeFileChooser(this, lastChooserTitle, padActionsModel().suggestedBounceFolder(), "*");
    interactionOpen = true;
    juce::Component::SafePointer<AppWorkspace> self(this);
    activeFileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                   [self, capture, pads](const juce::FileChooser& chooser) {
                                     if (auto* workspace = self.getComponent()) {
                                       workspace->interactionOpen = false;
                                       workspace->padActionsModel().selectedBounceChosen(chooser.getResult(), capture,
                                                                                         pads);
                                     }
                                   });
  } catch (const std::exception& error) {
    // If launching throws, the callback that clears this flag may not come, and the window would
    // stay busy.
    interactionOpen = false;
    resumeEditing(capture.state == kitSession.state() && capture.pad == kitSession.selectedPad());
    setStatus("Could not bounce selected pads: " + juce::String::fromUTF8(error.what()), true);
  }
}

} // namespace sorvane::prototype
