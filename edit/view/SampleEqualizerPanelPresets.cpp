/*
 * Moves equalizer settings between the panel and preset files. Import and save share one
 * asynchronous dialog, held in fileChooser, whose answer arrives later; each callback therefore
 * checks that the panel still exists, queues the chooser's release and only then hands on the
 * chosen file. An import ends in applySettings, a save in writeEqualizerPresetFile. Read and write
 * errors go to the user through showPresetMessage.
 */
#include "edit/view/SampleEqualizerPanel.h"

#include "edit/equalizer/EqualizerPresets.h"

namespace sorvane::prototype {
namespace {

const juce::String presetExtension = ".sorvane-eq";

} // namespace

void SampleEqualizerPanel::showPresetMessage(const juce::String& text) {
  if (showMessage)
    showMessage(juce::MessageBoxIconType::WarningIcon, "EQ preset", text);
}

// The chooser calls its answer from inside itself: it goes afterwards, and
// only when no newer one took its place.
void SampleEqualizerPanel::releaseFileChooser(const juce::FileChooser* chooser) {
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  // The captured chooser pointer is only compared, never dereferenced, so that chooser may already
  // be gone when the message runs.
  juce::MessageManager::callAsync([self, chooser] {
    if (self != nullptr && self->fileChooser.get() == chooser)
      self->fileChooser.reset();
  });
}

void SampleEqualizerPanel::importPreset() {
  // A non-null fileChooser means a dialog is open or still waiting for its release, so a second
  // request is dropped instead of replacing it.
  if (fileChooser != nullptr || !isEnabled() || !makeFileChooser)
    return;
  finishGestures();
  juce::File folder;
  try {
    folder = equalizerPresetFolder();
  } catch (const std::exception&) {
    // The dialog then starts where the toolkit chooses.
  }
  fileChooser = makeFileChooser("Import EQ preset", folder, "*" + presetExtension);
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  // The generation is copied as the dialog opens, so importChosen can tell whether the context
  // moved on meanwhile: opened at 7 and answered at 8, the file is refused.
  fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                           [self, generation = contextGeneration](const juce::FileChooser& chooser) {
                             if (self == nullptr)
                               return;
                             // The release is only queued here, so the chooser can still be asked
                             // for its result on the next line.
                             self->releaseFileChooser(&chooser);
                             self->importChosen(chooser.getResult(), generation);
                           });
}

void SampleEqualizerPanel::importChosen(const juce::File& file, std::uint64_t generation) {
  if (file == juce::File())
    return;
  if (!isEnabled() || generation != contextGeneration) {
    showPresetMessage("The selected sound changed while choosing a preset. Import it again for the new sound.");
    return;
  }
  applyPresetFile(file, true);
}

void SampleEqualizerPanel::applyPresetFile(const juce::File& file, bool copyIntoPresetFolder) {
  // Reading comes first, so a file that cannot be read is neither copied nor applied.
  const auto read = readEqualizerPresetFile(file);
  if (!read.ok) {
    showPresetMessage(read.message);
    return;
  }
  if (copyIntoPresetFolder) {
    try {
      const auto folder = equalizerPresetFolder();
      // A file lying directly in the preset folder needs no copy. For others, a failed copy
      // returns before applySettings, leaving the panel's settings as they were.
      if (file.getParentDirectory() != folder) {
        // An identical copy under the name or any numbered name is kept as
        // it is, so importing the same file again writes nothing.
        const auto stored = storeImportedPreset(folder, file.getFileNameWithoutExtension(), read.settings);
        if (stored.result.failed()) {
          showPresetMessage(stored.result.getErrorMessage());
          return;
        }
      }
    } catch (const std::exception& error) {
      showPresetMessage(juce::String::fromUTF8(error.what()));
      return;
    }
  }
  applySettings(read.settings, true);
}

void SampleEqualizerPanel::savePreset() {
  if (fileChooser != nullptr || !isEnabled() || !makeFileChooser)
    return;
  finishGestures();
  // Taken after finishGestures, so any change that call makes to the settings is part of the saved
  // preset.
  const auto captured = settings;
  juce::File folder;
  try {
    folder = equalizerPresetFolder();
    if (const auto created = folder.createDirectory(); created.failed()) {
      showPresetMessage(created.getErrorMessage());
      return;
    }
  } catch (const std::exception& error) {
    showPresetMessage(juce::String::fromUTF8(error.what()));
    return;
  }
  fileChooser = makeFileChooser("Save EQ preset", folder.getNonexistentChildFile("My EQ", presetExtension, true),
                                "*" + presetExtension);
  juce::Component::SafePointer<SampleEqualizerPanel> self(this);
  fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                               juce::FileBrowserComponent::warnAboutOverwriting,
                           [self, captured](const juce::FileChooser& chooser) {
                             if (self == nullptr)
                               return;
                             self->releaseFileChooser(&chooser);
                             self->saveChosen(chooser.getResult(), captured);
                           });
}

// Writes what was captured when the dialog opened, whatever the panel shows
// now.
void SampleEqualizerPanel::saveChosen(const juce::File& file, const Settings& captured) {
  if (file == juce::File())
    return;
  const auto target = file.withFileExtension(presetExtension);
  // The dialog asked about overwriting only the name it returned. Choosing "Bass.txt" gives the
  // target "Bass.sorvane-eq", which the user was never asked about, so an existing one is refused.
  // When the extension already matches, target equals file and replacing goes ahead.
  if (target != file && target.exists()) {
    showPresetMessage("A preset with that name already exists. Choose its .sorvane-eq file to replace it.");
    return;
  }
  if (const auto written = writeEqualizerPresetFile(target, captured); written.failed())
    showPresetMessage(written.getErrorMessage());
}

} // namespace sorvane::prototype
