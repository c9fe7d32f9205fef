#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {
namespace {

const juce::String soundPatterns = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.oga;*.opus;*.caf;*.aifc;*.m4a;*.aac";
const juce::String unavailableOutputText = "Choose an available audio output before loading sounds.";

int firstPadOf(const std::bitset<AppWorkspace::padCount>& pads) {
  for (int p = 0; p < AppWorkspace::padCount; ++p)
    if (pads.test(static_cast<std::size_t>(p)))
      return p;
  return -1;
}

} // namespace

AppWorkspace::ImportContext AppWorkspace::captureImportContext() const {
  return {kitSession.state(), kitSession.selectedPad(), kitSession.engineAuditionGeneration()};
}

bool AppWorkspace::isImportContextCurrent(const ImportContext& context) const {
  return !kitSession.isPreparationInFlight() && !kitSession.isConfirmationOpen() &&
         kitSession.state() == context.state && kitSession.selectedPad() == context.pad &&
         kitSession.engineOutputRate() != 0 && kitSession.engineAuditionGeneration() == context.outputGeneration;
}

bool AppWorkspace::padHasCustomEdit(int pad, const std::optional<domain::SampleEditSettings>& settings) const {
  if (pad < 0 || pad >= padCount)
    return false;
  const auto& layers = kitSession.state()->kit.pad(static_cast<std::size_t>(pad)).layers();
  if (layers.empty())
    return false;
  return !(settings.value_or(layers.front().edit()) == domain::SampleEditSettings{});
}

void AppWorkspace::showTrackedMenu(const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                   std::function<void(int)> callback) {
  auto* before = juce::Component::getCurrentlyModalComponent();
  juce::PopupMenu shown(menu);
  shown.showMenuAsync(options, std::move(callback));
  auto* after = juce::Component::getCurrentlyModalComponent();
  openMenu = after != nullptr && after != before ? after : nullptr;
}

void AppWorkspace::endSoundChoice(const ImportContext& context) {
  interactionOpen = false;
  endChooserBracket(isImportContextCurrent(context));
  refreshControls(false);
}

void AppWorkspace::chooseFiles() {
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen)
    return;
  if (kitSession.engineOutputRate() == 0) {
    setStatus(unavailableOutputText, true);
    return;
  }
  const auto targets = kitSession.isSelectionMode()
                           ? kitSession.selection()
                           : std::bitset<padCount>().set(static_cast<std::size_t>(kitSession.selectedPad()));
  if (targets.none() || !suspendEditing())
    return;
  chooserSuspendedEditing = true;
  const auto context = captureImportContext();
  try {
    interactionOpen = true;
    refreshControls(false);
    lastChooserTitle = "Choose sounds for your kit";
    activeFileChooser = makeFileChooser(this, lastChooserTitle, juce::File(), soundPatterns);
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
    endSoundChoice(context);
    setStatus("Could not choose sounds: " + juce::String::fromUTF8(error.what()), true);
  }
}

void AppWorkspace::loadChosenFiles(const ImportContext& context, const std::bitset<padCount>& targets,
                                   const juce::StringArray& files) {
  const auto current = kitSession.isSelectionMode()
                           ? kitSession.selection()
                           : std::bitset<padCount>().set(static_cast<std::size_t>(kitSession.selectedPad()));
  if (files.isEmpty()) {
    endSoundChoice(context);
    return;
  }
  if (!isImportContextCurrent(context) || current != targets) {
    endSoundChoice(context);
    setStatus("The kit, selected pads or audio output changed. Please choose the files again.", true);
    return;
  }
  const auto count = static_cast<int>(targets.count());
  if (files.size() > count) {
    endSoundChoice(context);
    setStatus("Choose no more than " + juce::String(count) +
                  (count == 1 ? " sample for the selected pad." : " samples for the selected pads."),
              true);
    return;
  }
  std::bitset<padCount> loadTargets;
  if (files.size() == 1) {
    loadTargets = targets;
  } else {
    int placed = 0;
    for (int p = 0; p < padCount && placed < files.size(); ++p)
      if (targets.test(static_cast<std::size_t>(p))) {
        loadTargets.set(static_cast<std::size_t>(p));
        ++placed;
      }
  }
  chooseImportEdits(files, firstPadOf(loadTargets), context, loadTargets, {}, false);
}

void AppWorkspace::loadSoundsOntoPads(const juce::StringArray& files, int startPad) {
  if (files.isEmpty())
    return;
  if (kitSession.isPreparationInFlight() || kitSession.isConfirmationOpen() || interactionOpen) {
    setStatus("Finish the current operation before loading more sounds.", true);
    return;
  }
  const int start = startPad < 0 ? kitSession.selectedPad() : startPad;
  if (start < 0 || start >= padCount || files.size() > padCount - start) {
    setStatus("These sounds do not fit from this pad. Choose an earlier pad or fewer files.", true);
    return;
  }
  if (kitSession.engineOutputRate() == 0) {
    setStatus(unavailableOutputText, true);
    return;
  }
  const auto context = captureImportContext();
  interactionOpen = true;
  std::bitset<padCount> targets;
  for (int i = 0; i < files.size(); ++i)
    targets.set(static_cast<std::size_t>(start + i));
  chooseImportEdits(files, start, context, targets, {}, false);
}

void AppWorkspace::loadBrowserFile(const juce::File& file, int pad, juce::Rectangle<int> anchor) {
  if (file == juce::File() || !kitSession.browseConditionsHold() || interactionOpen)
    return;
  const int target = pad < 0 ? kitSession.selectedPad() : pad;
  if (target < 0 || target >= padCount)
    return;
  kitSession.stopBrowserAudition(true);
  const auto context = captureImportContext();
  interactionOpen = true;
  std::bitset<padCount> targets;
  targets.set(static_cast<std::size_t>(target));
  pages.forEach([&anchor](workspace::WorkspacePage& page) {
    if (anchor.isEmpty())
      anchor = page.loadAnchor();
  });
  chooseImportEdits(juce::StringArray(file.getFullPathName()), target, context, targets, anchor, true);
}

void AppWorkspace::loadBrowserFiles(const juce::StringArray& files, int pad) {
  if (files.size() == 1) {
    loadBrowserFile(juce::File(files[0]), pad, {});
    return;
  }
  if (files.size() < 2 || files.size() > padCount || !kitSession.browseConditionsHold())
    return;
  loadSoundsOntoPads(files, pad < 0 ? kitSession.selectedPad() : pad);
}

void AppWorkspace::chooseImportEdits(const juce::StringArray& files, int firstPad, const ImportContext& context,
                                     const std::bitset<padCount>& targets, juce::Rectangle<int> anchor,
                                     bool fromBrowser) {
  bool needed = false;
  for (int p = 0; p < padCount && !needed; ++p)
    needed = targets.test(static_cast<std::size_t>(p)) && padHasCustomEdit(p, std::nullopt);
  if (!needed) {
    commitSoundLoad(context, files, firstPad, targets, 2, fromBrowser);
    return;
  }

  interactionOpen = true;
  refreshControls(false);
  const auto count = static_cast<int>(targets.count());
  const auto menu = replaceSoundMenu(firstPad, count);
  // Beside the pad it concerns: the button of the first target's slot.
  auto options = juce::PopupMenu::Options().withTargetComponent(&padButton(firstPad % 16)).withMinimumWidth(324);
  if (!anchor.isEmpty())
    options = options.withTargetScreenArea(anchor);

  juce::Component::SafePointer<AppWorkspace> self(this);
  const auto selection = kitSession.selection();
  const bool mode = kitSession.isSelectionMode();
  showTrackedMenu(menu, options, [self, context, files, firstPad, targets, fromBrowser, selection, mode](int choice) {
    juce::MessageManager::callAsync([self, context, files, firstPad, targets, fromBrowser, selection, mode, choice] {
      auto* workspace = self.getComponent();
      if (workspace == nullptr)
        return;
      if (workspace->kitSession.selection() != selection || workspace->kitSession.isSelectionMode() != mode) {
        workspace->endSoundChoice(context);
        workspace->setStatus("The selected pads changed. Please choose the sounds again.", true);
        return;
      }
      workspace->commitSoundLoad(context, files, firstPad, targets, choice, fromBrowser);
    });
  });
}

void AppWorkspace::commitSoundLoad(const ImportContext& context, const juce::StringArray& files, int firstPad,
                                   const std::bitset<padCount>& targets, int choice, bool fromBrowser) {
  if (choice != 1 && choice != 2) {
    endSoundChoice(context);
    return;
  }
  const bool browserShown = pages.active().dropsAccepted().browserItems;
  if (!isImportContextCurrent(context) || (fromBrowser && !browserShown)) {
    endSoundChoice(context);
    setStatus("The kit, selected pad or audio output changed. Please choose the sounds again.", true);
    return;
  }
  kitSession.clearNotice();
  const auto policy =
      choice == 1 ? domain::SampleReplacementEditPolicy::keepEdit : domain::SampleReplacementEditPolicy::resetEdit;
  const bool started =
      kitSession.beginPreparation(files, firstPad, nullptr, Change::loadSounds, "load sounds", std::nullopt,
                                  context.pad, context.outputGeneration, targets, std::nullopt, policy);
  interactionOpen = false;
  endChooserBracket(!started);
  if (!started) {
    refreshControls(false);
    setStatus("The audio output changed. Please choose the sounds again.", true);
  }
}

} // namespace sorvane::prototype
