/*
 * Takes sounds from the file chooser, a drop onto pads or the browser through to a load on the
 * kit. Each way in asks for a plan of target pads, suspends editing, captures a context and goes
 * on to chooseImportEdits, which may ask what happens to existing edits. commitSoundLoad then
 * checks that the context still holds before it starts the load. While the choice is open,
 * interactionOpen blocks other actions, so each way out has to clear it and settle the suspended
 * editing.
 */
#include "workspace/window/AppWorkspace.h"

#include "workspace/AudioFileNames.h"

namespace sorvane::prototype {

// The menu is recognised by comparing the modal component before and after it is shown. If nothing
// new became modal, openMenu is set to null instead of pointing at some other window.
void AppWorkspace::showTrackedMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                   std::function<void(int)> callback) {
  auto* before = juce::Component::getCurrentlyModalComponent();
  juce::PopupMenu shown(menu);
  shown.showMenuAsync(options, std::move(callback));
  auto* after = juce::Component::getCurrentlyModalComponent();
  openMenu = after != nullptr && after != before ? after : nullptr;
}

void AppWorkspace::endSoundChoice(const ImportContext& context) {
  // Cleared before the refresh, since kitBusy() counts it and the controls would stay disabled.
  interactionOpen = false;
  endChooserBracket(kitSession.soundLoads().isCurrent(context));
  refreshControls(false);
}

void AppWorkspace::chooseFiles() {
  auto& loads = kitSession.soundLoads();
  if (loads.busy() || interactionOpen)
    return;
  if (!loads.outputAvailable()) {
    setStatus(loads.unavailableOutputText, true);
    return;
  }
  const auto targets = loads.chooserTargets();
  // suspendEditing comes last in the test, so editing is not suspended when there is no pad to
  // load.
  if (targets.none() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  kitSession.browsing().stop(true);
  // Captured before the dialog opens, so that the later steps can tell whether things changed
  // while the user was choosing.
  const auto context = loads.capture();
  try {
    interactionOpen = true;
    refreshControls(false);
    lastChooserTitle = "Choose sounds for your kit";
    activeFileChooser = makeFileChooser(this, lastChooserTitle, juce::File(), workspace_state::audioFilePatterns);
    auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    if (targets.count() > 1)
      flags |= juce::FileBrowserComponent::canSelectMultipleItems;
    juce::Component::SafePointer<AppWorkspace> self(this);
    activeFileChooser->launchAsync(flags, [self, context, targets](const juce::FileChooser& chooser) {
      auto* workspace = self.getComponent();
      if (workspace == nullptr)
        return;
      juce::StringArray files;
      for (const auto& file : chooser.getResults())
        files.add(file.getFullPathName());
      workspace->loadChosenFiles(context, targets, files);
    });
  } catch (const std::exception& error) {
    // Without this, an exception while the dialog is being set up would leave interactionOpen set
    // and editing suspended.
    endSoundChoice(context);
    setStatus("Could not choose sounds: " + juce::String::fromUTF8(error.what()), true);
  }
}

void AppWorkspace::loadChosenFiles(const ImportContext& context, const std::bitset<padCount>& targets,
                                   const juce::StringArray& files) {
  const auto plan = kitSession.soundLoads().chosenFiles(context, targets, files);
  if (plan.targets.none()) {
    endSoundChoice(context);
    if (plan.refusal.isNotEmpty())
      setStatus(plan.refusal, true);
    return;
  }
  chooseImportEdits(files, plan, context, {}, false);
}

void AppWorkspace::loadSoundsOntoPads(const juce::StringArray& files, int startPad) {
  const auto plan = kitSession.soundLoads().ontoPads(files, startPad, interactionOpen);
  // Refusal and targets are tested separately: a plan that has both shows its message and still
  // loads.
  if (plan.refusal.isNotEmpty())
    setStatus(plan.refusal, true);
  if (plan.targets.none() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  kitSession.browsing().stop(true);
  const auto context = kitSession.soundLoads().capture();
  interactionOpen = true;
  chooseImportEdits(files, plan, context, {}, false);
}

void AppWorkspace::loadBrowserFile(const juce::File& file, int pad, juce::Rectangle<int> anchor) {
  const auto plan = kitSession.soundLoads().browserFile(file, pad, interactionOpen);
  if (plan.targets.none() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  kitSession.browsing().stop(true);
  const auto context = kitSession.soundLoads().capture();
  interactionOpen = true;
  // When the caller gives no anchor, the first page that offers one supplies it; later pages then
  // leave it unchanged.
  pages.forEach([&anchor](workspace::WorkspacePage& page) {
    if (anchor.isEmpty())
      anchor = page.loadAnchor();
  });
  chooseImportEdits(juce::StringArray(file.getFullPathName()), plan, context, anchor, true);
}

void AppWorkspace::loadBrowserFiles(const juce::StringArray& files, int pad) {
  if (files.size() == 1) {
    loadBrowserFile(juce::File(files[0]), pad, {});
    return;
  }
  // An empty list, or one with more files than there are pads, is ignored without a message.
  if (files.size() < 2 || files.size() > padCount || !kitSession.browsing().conditionsHold())
    return;
  loadSoundsOntoPads(files, pad);
}

void AppWorkspace::chooseImportEdits(const juce::StringArray& files, const LoadPlan& plan, const ImportContext& context,
                                     juce::Rectangle<int> anchor, bool fromBrowser) {
  // A typed entry on a target pad is an edit of it too.
  const bool typedOnTarget = plan.targets.test(static_cast<std::size_t>(context.pad)) && hasPendingNumericEntry();
  // With no edits at stake the menu is skipped and choice 2 is used, which loads with reset edits;
  // choice 1 keeps them.
  if (!typedOnTarget && !kitSession.soundLoads().asksEdits(plan.targets)) {
    commitSoundLoad(context, files, plan, 2, fromBrowser);
    return;
  }

  interactionOpen = true;
  refreshControls(false);
  const auto menu = replaceSoundMenu(plan.firstPad, static_cast<int>(plan.targets.count()));
  // Beside the pad it concerns: the button of the first target's slot, or
  // the page's own place for it (the browser's row, the sampler's cue pad).
  auto& page = pages.active();
  const bool onSampler = pages.activeView() == static_cast<int>(WorkspaceView::Sampler);
  if (anchor.isEmpty() && onSampler)
    anchor = page.padChoiceAnchor(plan.firstPad);
  juce::Component* target = &padButton(plan.firstPad % padsPerBank);
  if ((fromBrowser || onSampler) && page.component() != nullptr)
    target = page.component();
  auto options = juce::PopupMenu::Options().withTargetComponent(target).withMinimumWidth(324);
  if (!anchor.isEmpty())
    options = options.withTargetScreenArea(anchor);

  juce::Component::SafePointer<AppWorkspace> self(this);
  // The selection and its mode are remembered to be compared when the answer comes, because the
  // plan was made for them.
  const auto selection = kitSession.padSelection().pads();
  const bool mode = kitSession.padSelection().active();
  showTrackedMenu(menu, options, [self, context, files, plan, fromBrowser, selection, mode](int choice) {
    // The answer is handled once the menu's own callback has returned, and the window may be gone
    // by then, hence the check on self.
    juce::MessageManager::callAsync([self, context, files, plan, fromBrowser, selection, mode, choice] {
      auto* workspace = self.getComponent();
      if (workspace == nullptr)
        return;
      if (workspace->kitSession.padSelection().pads() != selection ||
          workspace->kitSession.padSelection().active() != mode) {
        workspace->endSoundChoice(context);
        workspace->setStatus("The selected pads changed. Please choose the sounds again.", true);
        return;
      }
      workspace->commitSoundLoad(context, files, plan, choice, fromBrowser);
    });
  });
}

void AppWorkspace::commitSoundLoad(const ImportContext& context, const juce::StringArray& files, const LoadPlan& plan,
                                   int choice, bool fromBrowser) {
  // Anything but the two choices ends the load, including the 0 that a dismissed menu gives.
  if (choice != 1 && choice != 2) {
    endSoundChoice(context);
    return;
  }
  // A load from the browser also needs the active page to accept browser items still; changing the
  // page meanwhile ends it.
  const bool browserShown = pages.active().dropsAccepted().browserItems;
  if (!kitSession.soundLoads().isCurrent(context) || (fromBrowser && !browserShown)) {
    endSoundChoice(context);
    setStatus("The kit, selected pad or audio output changed. Please choose the sounds again.", true);
    return;
  }
  // The current pad's unapplied edit is applied in the same step, unless
  // the load replaces it with reset edits.
  std::optional<domain::SampleEditSettings> pendingEdit;
  const bool padTargeted = plan.targets.test(static_cast<std::size_t>(context.pad));
  // With pad 3 current and holding a sound, a load onto pads 5 and 6 applies the edit of pad 3
  // under either choice. If pad 3 is itself a target, that happens for choice 1 only, as choice 2
  // resets its edits.
  if (context.state->padHoldsSound(context.pad) && (!padTargeted || choice == 1)) {
    pendingEdit = currentEditSettings();
    if (!pendingEdit) {
      endSoundChoice(context);
      setStatus("Apply or cancel the pending sample edit before loading these sounds.", true);
      return;
    }
  }
  // A start that fails leaves nothing to resume the view, so the bracket is closed here instead.
  const bool started = kitSession.soundLoads().start(context, files, plan, choice == 1, pendingEdit);
  interactionOpen = false;
  if (started)
    chooserSuspendedEditing = false; // the load's preparation resumes the view however it ends
  else
    endChooserBracket(true);
  if (!started) {
    refreshControls(false);
    setStatus("The audio output changed. Please choose the sounds again.", true);
  }
}

} // namespace sorvane::prototype
