/*
 * Runs the dialogs that replace a pad's sound or bounce it to a WAV file. Each request captures
 * the pad and its settings, suspends editing, and launches an asynchronous chooser whose callback
 * checks the capture again before acting, because the session can change while the dialog is open.
 * interactionOpen and chooserSuspendedEditing stay set for that whole time, so each way out has to
 * clear the first and call endChooserBracket() for the second.
 */
#include "workspace/window/AppWorkspace.h"

#include "app/ui/FileChooserStyle.h"

#include "workspace/AudioFileNames.h"

namespace sorvane::prototype {
namespace {

const juce::String& soundPatterns = workspace_state::audioFilePatterns;
// The dash is not ASCII, so its bytes must go through CharPointer_UTF8; a plain char pointer would
// not be read as UTF-8.
const juce::String dash = juce::String(juce::CharPointer_UTF8(" \xe2\x80\x94 "));

} // namespace

// The caller must keep the returned chooser alive while its dialog is open, which is why the
// callers store it in activeFileChooser.
std::unique_ptr<juce::FileChooser> makeFileChooser(juce::Component* parent, const juce::String& title,
                                                   const juce::File& initialFile, const juce::String& patterns) {
  // Where the desktop has no dialog of its own, JUCE's box opens inside
  // `parent`, and childrenChanged styles it there.
  return std::make_unique<juce::FileChooser>(title, initialFile, patterns, true, false, parent);
}

// JUCE calls this whenever a child is added or removed. The property remembers that a box was
// seen: adding the box sets it, the first change without a box clears it and posts the focus
// check, and later changes return early.
void AppWorkspace::childrenChanged() {
  static const juce::Identifier chooserShown("sorvaneChooserShown");
  bool open = false;
  for (auto* child : getChildren())
    if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(child)) {
      ui::applyFileChooserStyle(*box, false);
      open = true;
    }
  if (open)
    getProperties().set(chooserShown, true);
  if (open || !getProperties().contains(chooserShown))
    return;
  getProperties().remove(chooserShown);
  // JUCE's box leaves the keyboard focus nowhere when it goes, and the pad
  // keys would stay dead until a click.
  juce::MessageManager::callAsync([self = juce::Component::SafePointer<AppWorkspace>(this)] {
    // The workspace may be gone by the time this message runs. Focus is taken only when no
    // component has it and this window is the focused one, so it is not pulled away from another
    // control or window.
    auto* workspace = self.getComponent();
    if (workspace != nullptr && juce::Component::getCurrentlyFocusedComponent() == nullptr && workspace->isShowing() &&
        workspace->getPeer() != nullptr && workspace->getPeer()->isFocused())
      workspace->grabKeyboardFocus();
  });
}

void AppWorkspace::styleFileChoosers(bool save) {
  for (auto* child : getChildren())
    if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(child))
      ui::applyFileChooserStyle(*box, save);
  // A box in a window of its own is not among the children, so the modal component is checked as
  // well.
  if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent()))
    ui::applyFileChooserStyle(*box, save);
}

// Calling this twice is harmless, as the flag lets editing resume once per suspension. It is
// cleared before resumeEditing(), so a nested call would return at once.
void AppWorkspace::endChooserBracket(bool restoreFocus) {
  if (!chooserSuspendedEditing)
    return;
  chooserSuspendedEditing = false;
  resumeEditing(restoreFocus);
}

void AppWorkspace::chooseReplacement(domain::SampleEditSettings settings) {
  auto capture = kitSession.soundLoads().padSoundChoice(ChooserCapture::Kind::replacement, settings, interactionOpen);
  // The order matters: without a capture, suspendEditing() is never called, so there is nothing to
  // undo on return.
  if (!capture || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  interactionOpen = true;
  // With no edit of its own on the pad there is nothing to keep, so the menu is skipped and answer
  // 2, reset edits, is passed straight on.
  if (!kitSession.soundLoads().padHasOwnEdit(capture->pad, settings)) {
    replacementAnswered(2, std::move(*capture));
    return;
  }
  juce::Component::SafePointer<AppWorkspace> self(this);
  showTrackedMenu(replaceSoundMenu(capture->pad, 1),
                  juce::PopupMenu::Options().withTargetComponent(&padActionsButton).withMinimumWidth(324),
                  [self, capture = std::move(*capture)](int answer) mutable {
                    if (auto* workspace = self.getComponent())
                      workspace->replacementAnswered(answer, std::move(capture));
                  });
}

// firstPad counts from zero, so 0 reads "pad 1", and it is ignored unless count is 1. The item
// numbers are the answers replacementAnswered() tests for; JUCE reports 0 when a menu is
// dismissed.
juce::PopupMenu AppWorkspace::replaceSoundMenu(int firstPad, int count) {
  juce::PopupMenu menu;
  menu.addSectionHeader(count == 1 ? "Replace sound on pad " + juce::String(firstPad + 1)
                                   : "Replace sounds on " + juce::String(count) + " pads");
  menu.addItem(1, "Keep edits");
  menu.addItem(2, "Reset edits");
  return menu;
}

void AppWorkspace::replacementAnswered(int answer, ChooserCapture capture) {
  // A dismissed menu and an outdated capture end the same way, with both flags cleared and no
  // chooser opened. Focus is restored only if the session state is still the captured one.
  if ((answer != 1 && answer != 2) || !kitSession.soundLoads().stillApplies(capture)) {
    interactionOpen = false;
    endChooserBracket(kitSession.state() == capture.state);
    return;
  }
  capture.keepEdits = answer == 1;
  const auto title = "Replace sound on pad " + juce::String(capture.pad + 1) + dash +
                     (capture.keepEdits ? "keep edits" : "reset edits");
  lastChooserTitle = title;
  activeFileChooser = makeFileChooser(this, title, kitSession.soundLoads().chooserStart(capture), soundPatterns);
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [self, capture](const juce::FileChooser& chooser) {
                                   if (auto* workspace = self.getComponent())
                                     workspace->replacementChosen(chooser.getResult(), capture);
                                 });
}

// A cancelled dialog gives an empty File. Focus is restored only in that case, and only while the
// capture still applies.
void AppWorkspace::replacementChosen(const juce::File& file, const ChooserCapture& capture) {
  interactionOpen = false;
  endChooserBracket(kitSession.soundLoads().stillApplies(capture) && file == juce::File());
  if (file == juce::File())
    return;
  if (const auto refusal = kitSession.soundLoads().chosenFileRefusal(capture); refusal.isNotEmpty()) {
    setStatus(refusal, true);
    return;
  }
  // Answer 1 made keepEdits true and passes 0 here; answer 2 passes 1.
  kitSession.soundReplacement().replace(file, capture.pad, capture.keepEdits ? 0 : 1, capture.settings, std::nullopt);
}

// Follows the same steps as chooseReplacement() but without a menu, since there is no choice about
// edits to make.
void AppWorkspace::chooseBounce(domain::SampleEditSettings settings) {
  const auto capture = kitSession.soundLoads().padSoundChoice(ChooserCapture::Kind::bounce, settings, interactionOpen);
  if (!capture || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  interactionOpen = true;
  const auto title = "Bounce sound on pad " + juce::String(capture->pad + 1);
  lastChooserTitle = title;
  activeFileChooser = makeFileChooser(this, title, kitSession.soundLoads().chooserStart(*capture), "*.wav");
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                 [self, capture = *capture](const juce::FileChooser& chooser) {
                                   if (auto* workspace = self.getComponent())
                                     workspace->bounceChosen(chooser.getResult(), capture);
                                 });
}

void AppWorkspace::bounceChosen(const juce::File& file, const ChooserCapture& capture) {
  interactionOpen = false;
  // Unlike replacementChosen(), this restores focus after a chosen file too, provided the capture
  // still applies.
  endChooserBracket(kitSession.soundLoads().stillApplies(capture));
  if (file == juce::File())
    return;
  // Tested after the cancel check, so cancelling never shows a refusal message.
  if (const auto refusal = kitSession.soundLoads().chosenFileRefusal(capture); refusal.isNotEmpty()) {
    setStatus(refusal, true);
    return;
  }
  kitSession.soundReplacement().bounce(file, capture.pad, capture.settings);
}

} // namespace sorvane::prototype
