/*
 * Runs the dialogs for replacing a pad's sound and for bouncing it to a WAV file. Each flow
 * captures the kit state, pad and edit settings, opens an asynchronous chooser, and acts on the
 * result only if the state is still the captured one and no preparation is running. Replacement
 * may first ask whether to keep the edits. interactionOpen is set for the whole flow and blocks a
 * second one, so each ending has to clear it.
 */
#include "workspace/session/AppWorkspace.h"

#include "workspace/AudioFileNames.h"
#include "workspace/BounceFileName.h"

namespace sorvane::prototype {
namespace {

const juce::String& soundPatterns = workspace_state::audioFilePatterns;
const juce::String dash = juce::String(juce::CharPointer_UTF8(" \xe2\x80\x94 "));

} // namespace

std::unique_ptr<juce::FileChooser> makeFileChooser(const juce::String& title, const juce::File& initialFile,
                                                   const juce::String& patterns) {
  return std::make_unique<juce::FileChooser>(title, initialFile, patterns, true);
}

// chooseBounce relies on the loaded-pad test here, since it dereferences the pad's sample without
// a check of its own.
bool AppWorkspace::chooserMayOpen() const {
  return !preparationInFlight && !confirmationOpen && !interactionOpen && outputCurrent() &&
         currentState->padLoaded(currentPad);
}

void AppWorkspace::chooseReplacement(domain::SampleEditSettings settings) {
  if (!chooserMayOpen())
    return;
  interactionOpen = true;
  ChooserCapture capture{currentState, currentPad, settings, 0};
  // With no custom edit there is nothing to keep, so the menu is skipped and the flow continues as
  // if "Reset edits" (2) had been picked.
  if (!padHasCustomEdit(currentPad, settings)) {
    replacementAnswered(2, std::move(capture));
    return;
  }
  // The menu answers later, when the workspace may already be destroyed; the safe pointer then
  // yields null and the answer is dropped.
  juce::Component::SafePointer<AppWorkspace> self(this);
  showTrackedMenu(replaceSoundMenu(currentPad, 1),
                  juce::PopupMenu::Options().withTargetComponent(&padActionsButton).withMinimumWidth(324),
                  [self, capture](int answer) mutable {
                    if (auto* workspace = self.getComponent())
                      workspace->replacementAnswered(answer, std::move(capture));
                  });
}

// firstPad is zero-based and matters only when count is 1: (4, 1) is headed "pad 5". The item ids
// must match the answers replacementAnswered accepts; JUCE reports 0 for a dismissed menu, so that
// value can't be an item.
juce::PopupMenu AppWorkspace::replaceSoundMenu(int firstPad, int count) {
  juce::PopupMenu menu;
  menu.addSectionHeader(count == 1 ? "Replace sound on pad " + juce::String(firstPad + 1)
                                   : "Replace sounds on " + juce::String(count) + " pads");
  menu.addItem(1, "Keep edits");
  menu.addItem(2, "Reset edits");
  return menu;
}

void AppWorkspace::replacementAnswered(int answer, ChooserCapture capture) {
  // A dismissed menu, a preparation begun meanwhile or a changed kit ends the flow here, so the
  // flag is released for the next attempt.
  if ((answer != 1 && answer != 2) || preparationInFlight || currentState != capture.state) {
    interactionOpen = false;
    return;
  }
  capture.answer = answer;
  const int pad = capture.pad;
  const auto& sample = currentState->samples[static_cast<std::size_t>(pad)];
  const auto title =
      "Replace sound on pad " + juce::String(pad + 1) + dash + (answer == 1 ? "keep edits" : "reset edits");
  lastChooserTitle = title;
  // Held in a member because the chooser has to outlive this call while its dialog is open. A pad
  // without a sample starts from an empty file.
  activeFileChooser = makeFileChooser(title, sample ? sample->file : juce::File(), soundPatterns);
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [self, capture](const juce::FileChooser& chooser) {
                                   if (auto* workspace = self.getComponent())
                                     workspace->replacementChosen(chooser.getResult(), capture);
                                 });
}

void AppWorkspace::replacementChosen(const juce::File& file, const ChooserCapture& capture) {
  // Cleared before any return, so cancelling or a stale kit can't leave later choosers blocked.
  interactionOpen = false;
  const bool unchanged = currentState == capture.state && !preparationInFlight;
  // An empty file means the user cancelled. Testing this before the stale-kit case keeps a cancel
  // silent even if the kit has changed.
  if (file == juce::File())
    return;
  if (!unchanged) {
    setStatus("The kit changed while choosing a sound. Please choose the replacement again.", true);
    return;
  }
  // Uses the captured pad and settings, since the selection may have moved while the dialog was
  // open. Answer 1 (keep) is passed as 0 and answer 2 (reset) as 1.
  replaceSound(file, capture.pad, capture.answer == 1 ? 0 : 1, capture.settings, std::nullopt);
}

void AppWorkspace::chooseBounce(domain::SampleEditSettings settings) {
  if (!chooserMayOpen())
    return;
  interactionOpen = true;
  // The answer stays 0 because bouncing has no keep-or-reset question; bounceChosen reads just the
  // state, pad and settings.
  const ChooserCapture capture{currentState, currentPad, settings, 0};
  const auto& sample = currentState->samples[static_cast<std::size_t>(currentPad)];
  const auto title = "Bounce sound on pad " + juce::String(currentPad + 1);
  lastChooserTitle = title;
  activeFileChooser = makeFileChooser(title, proposedBounceFile(sample->file), "*.wav");
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                 [self, capture](const juce::FileChooser& chooser) {
                                   if (auto* workspace = self.getComponent())
                                     workspace->bounceChosen(chooser.getResult(), capture);
                                 });
}

// Follows the same order as replacementChosen: release the flag, ignore a cancel quietly, then
// refuse a kit that changed, so the file is never written from a state other than the one the user
// chose it for.
void AppWorkspace::bounceChosen(const juce::File& file, const ChooserCapture& capture) {
  interactionOpen = false;
  const bool unchanged = currentState == capture.state && !preparationInFlight;
  if (file == juce::File())
    return;
  if (!unchanged) {
    setStatus("The kit changed while choosing a bounce filename. Please choose again.", true);
    return;
  }
  bounceSound(file, capture.pad, capture.settings);
}

} // namespace sorvane::prototype
