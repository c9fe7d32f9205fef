/*
 * Collects the project into a folder the user picks. chooseCollection records the kit state,
 * change count and chooser as the question opens, and finishChooseCollection goes on only if they
 * still match when the answer comes. interactionOpen stays set in between, which keeps other menus
 * and a second collection from starting. The document does the collecting, and projectCollected
 * shows the receipt.
 */
#include "workspace/session/ProjectDocument.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {

void AppWorkspace::chooseCollection() {
  if (!kitSession.document().isIdle() || interactionOpen)
    return;
  if (!requireAppliedEditEntry() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  juce::Component::SafePointer<AppWorkspace> self(this);
  launchProjectChooser(
      workspace::collectQuestion(kitSession.document().file(),
                                 juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)),
      [self](const juce::FileChooser& chooser) {
        if (auto* workspace = self.getComponent())
          workspace->finishChooseCollection(&chooser, chooser.getResult());
      },
      [this] {
        // Capturing this directly is enough here, unlike in the answer, because
        // launchProjectChooser calls this step before it returns.
        collectChoice = CollectChoice{activeFileChooser.get(), kitSession.state(), kitSession.document().changes(),
                                      kitSession.shutdownFlag()};
        interactionOpen = true;
        refreshProjectTitle();
      });
  styleFileChoosers(false);
}

void AppWorkspace::finishChooseCollection(const juce::FileChooser* answering, const juce::File& folder) {
  // Each record is answered once: a repeated answer finds it reset, and an answer from a replaced
  // chooser or after shutdown changes nothing.
  if (!collectChoice || collectChoice->shutdown->load() || answering != activeFileChooser.get() ||
      answering != collectChoice->chooser)
    return;
  const auto choice = std::move(*collectChoice);
  collectChoice.reset();
  interactionOpen = false;
  // Ends the bracket for a cancelled chooser too, since the empty folder is tested only
  // afterwards.
  endChooserBracket(kitSession.state() == choice.state && kitSession.document().changes() == choice.changes);
  refreshProjectTitle();
  // A kit that changed while the chooser was open is not what the user chose to collect.
  if (folder == juce::File() || kitSession.document().isBusy() || kitSession.preparations().inFlight() ||
      kitSession.state() != choice.state || kitSession.document().changes() != choice.changes)
    return;
  collectProjectFile(folder);
}

void AppWorkspace::collectProjectFile(const juce::File& folder) {
  kitSession.document().collect(folder);
}

void AppWorkspace::projectCollected(const juce::String& message, const juce::String& folder) {
  showOperationReceipt(message, folder);
}

} // namespace sorvane::prototype
