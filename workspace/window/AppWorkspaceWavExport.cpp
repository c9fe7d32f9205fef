#include "workspace/WavExportChecks.h"
#include "workspace/window/AppWorkspace.h"
#include "workspace/window/WavExportClippingDialog.h"
#include "workspace/window/WavExportOptionsDialog.h"
#include "workspace/window/WavExportPreferences.h"
#include "workspace/window/WavExportProgressDialog.h"

#include <stdexcept>

namespace sorvane::prototype {
namespace {

constexpr int bankSize = 16;
// A folder that does not exist yet is a valid answer, and the export
// creates it: JUCE's own chooser takes one only in save mode, which also
// shows its New Folder button.
constexpr int wavExportFolderChooserFlags =
    juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;

bool validRange(int start, int count, bool withSelection) {
  if (start == 0 && count == AppWorkspace::padCount)
    return true;
  return !withSelection && count == bankSize && start >= 0 && start <= 112 && start % bankSize == 0;
}

bool supported(const WavExportOptions& options) {
  return isValidWavExportOptions(options);
}

} // namespace

bool AppWorkspace::wavExportReady(bool requireNoJob) const {
  return (!requireNoJob || wavExportJob == nullptr) && !kitSession.isPreparationInFlight() && !wavExportBusy &&
         !kitSession.isConfirmationOpen() && !interactionOpen;
}

std::vector<IntegerWavExportSound>
AppWorkspace::wavExportSounds(const SharedState& state, int start, int count,
                              const std::optional<std::bitset<padCount>>& filter) const {
  // Read once for every sound of the export.
  const auto tempo = kitSession.effectTempo();
  const float master =
      hostMasterLevel ? hostMasterLevel() : static_cast<float>(juce::jlimit(0.0, 1.0, masterSlider.getValue() / 100.0));
  const bool warm = hostWarmEnabled ? hostWarmEnabled() : engineAudio().warm();
  const auto playbackRate = static_cast<std::uint32_t>(std::max(0, kitSession.preparedRate()));
  std::vector<IntegerWavExportSound> sounds;
  for (int pad = start; pad < start + count; ++pad) {
    if (filter && !(*filter)[static_cast<std::size_t>(pad)])
      continue;
    const auto& kitPad = state->kit.pad(static_cast<std::size_t>(pad));
    const auto& sample = state->samples[static_cast<std::size_t>(pad)];
    if (!sample && kitPad.layers().empty())
      continue;
    if (!sample || !sample->audio || kitPad.layers().size() != 1)
      throw std::runtime_error("Each exported pad must contain one loaded sound.");
    IntegerWavExportSound sound;
    sound.fileName = wavExportPadFileName(pad).toStdString();
    sound.audio = sample->audio;
    sound.edit = kitPad.layers().front().edit();
    sound.renderer = state->renderer;
    sound.tempo = tempo;
    sound.pad = kitPad.playback();
    sound.masterLevel = juce::jlimit(0.0f, 1.0f, master);
    sound.masterWarm = warm;
    sound.playbackRate = playbackRate;
    sounds.push_back(std::move(sound));
  }
  return sounds;
}

void AppWorkspace::requestWavExport() {
  if (!wavExportReady(true))
    return;
  if (!kitSession.engineOutputReady() || !kitSession.outputCurrent()) {
    setStatus("Wait for the audio output before choosing a WAV export.", true);
    return;
  }
  const auto state = kitSession.state();
  const int pad = kitSession.selectedPad();
  const int bankStart = pad / bankSize * bankSize;
  juce::Component::SafePointer<AppWorkspace> self(this);
  const auto proceed = [self, state, bankStart, pad](std::optional<domain::SampleEditSettings> settings) {
    if (auto* workspace = self.getComponent())
      workspace->chooseWavExportScope(state, bankStart, pad, std::move(settings));
  };
  if (!state->padHoldsSound(pad)) {
    proceed(std::nullopt);
    return;
  }
  if (applyFocusedEntry) {
    applyFocusedEntry(proceed);
    return;
  }
  proceed(state->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit());
}

void AppWorkspace::chooseWavExportScope(SharedState state, int bankStart, int pad,
                                        std::optional<domain::SampleEditSettings> settings) {
  if (bankStart < 0 || bankStart > 112 || bankStart % bankSize != 0)
    return;
  bool bankLoaded = false;
  for (int p = bankStart; p < bankStart + bankSize; ++p)
    bankLoaded = bankLoaded || state->padLoaded(p);
  if (bankLoaded)
    chooseWavExport(std::move(state), bankStart, bankSize, pad, std::move(settings), std::nullopt);
  else
    chooseWavExport(std::move(state), 0, padCount, pad, std::move(settings), std::nullopt);
}

void AppWorkspace::chooseWavExport(SharedState state, int start, int count, int pad,
                                   std::optional<domain::SampleEditSettings> settings,
                                   std::optional<std::bitset<padCount>> selection) {
  const bool callValid = state == kitSession.state() && pad == kitSession.selectedPad() &&
                         !kitSession.isPreparationInFlight() && !wavExportBusy && !kitSession.isConfirmationOpen();
  if (!callValid || !validRange(start, count, selection.has_value()) || interactionOpen || pad < start ||
      pad >= start + count || !kitSession.engineOutputReady() || !kitSession.outputCurrent())
    return;
  if (state->padLoaded(pad) && (!settings || state->kit.pad(static_cast<std::size_t>(pad)).layers().size() != 1)) {
    setStatus("Apply or cancel the numeric edit before exporting WAVs.", true);
    return;
  }
  bool found = false;
  for (int p = start; p < start + count && !found; ++p)
    found = state->padLoaded(p) && (!selection || (*selection)[static_cast<std::size_t>(p)]);
  if (!found) {
    setStatus(selection ? "Select at least one loaded pad before exporting WAVs."
                        : "Load a sound in this export range before exporting WAVs.",
              true);
    return;
  }
  const juce::String scopeText = selection           ? juce::String("selected pads")
                                 : count == padCount ? juce::String("the whole kit")
                                                     : "bank " + juce::String(start / bankSize + 1);
  const auto& project = kitSession.currentProjectFile();
  const auto folder = project != juce::File() ? project.getParentDirectory()
                                              : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
  const auto name = project != juce::File() ? project.getFileNameWithoutExtension() : juce::String("Untitled");
  WavExportCapture capture{state, start, count, pad, pad / bankSize * bankSize, selection, std::nullopt};
  capture.selectedPads = selection                      ? selection
                         : kitSession.isSelectionMode() ? std::optional(kitSession.selection())
                                                        : std::nullopt;
  try {
    lastChooserTitle = "Export WAVs for " + scopeText + " - choose or name a folder";
    activeFileChooser = makeFileChooser(this, lastChooserTitle, folder.getNonexistentChildFile(name, "", true), "*");
    interactionOpen = true;
    refreshEditedWavExportButton();
    juce::Component::SafePointer<AppWorkspace> self(this);
    activeFileChooser->launchAsync(wavExportFolderChooserFlags, [self, capture](const juce::FileChooser& chooser) {
      if (auto* workspace = self.getComponent())
        workspace->wavExportFolderChosen(chooser.getResult(), capture);
    });
  } catch (const std::exception& e) {
    interactionOpen = false;
    refreshEditedWavExportButton();
    setStatus("Could not export WAVs: " + juce::String::fromUTF8(e.what()), true);
  }
}

void AppWorkspace::wavExportFolderChosen(const juce::File& folder, const WavExportCapture& capture) {
  interactionOpen = false;
  refreshEditedWavExportButton();
  if (folder == juce::File())
    return;
  if (capture.state != kitSession.state() || kitSession.isPreparationInFlight() || wavExportBusy ||
      kitSession.isConfirmationOpen()) {
    setStatus("The kit changed while choosing a WAV export folder. Please export again.", true);
    return;
  }
  startScopedWavExport(folder, capture.start, capture.count, capture.selection, std::nullopt, capture.bankStart,
                       capture.selectedPads);
}

void AppWorkspace::startScopedWavExport(const juce::File& folder, int start, int count,
                                        std::optional<std::bitset<padCount>> selection,
                                        std::optional<WavExportOptions> options, int bankStart,
                                        std::optional<std::bitset<padCount>> selectedPads) {
  if (folder == juce::File() || !wavExportReady(true) || !validRange(start, count, selection.has_value()))
    return;
  try {
    IntegerWavExportRequest request;
    request.destination = folder.getFullPathName().toStdString();
    request.destinationIsFolder = true;
    request.allowExistingDestination = true;
    const auto state = kitSession.state();
    if (options) {
      request.sounds = wavExportSounds(state, start, count, selection);
      startWavExport(std::move(request), options, {}, 0);
      return;
    }
    std::vector<WavExportScope> scopes;
    const auto scope = [&](juce::String label, int from, int n, std::optional<std::bitset<padCount>> filter) {
      WavExportScope made{std::move(label), {}};
      try {
        made.sounds = wavExportSounds(state, from, n, filter ? filter : std::optional<std::bitset<padCount>>{});
      } catch (const std::runtime_error&) {
        made.sounds.clear();
        made.label << " - unavailable";
      }
      scopes.push_back(std::move(made));
    };
    scope("Current bank " + juce::String(bankStart / bankSize + 1), bankStart, bankSize, std::nullopt);
    scope("Whole kit", 0, padCount, std::nullopt);
    scope("Selected pads", 0, padCount, selectedPads ? selectedPads : std::bitset<padCount>{});
    int index = selection ? 2 : count == padCount ? 1 : 0;
    if (scopes[static_cast<std::size_t>(index)].sounds.empty())
      for (std::size_t i = 0; i < scopes.size(); ++i)
        if (!scopes[i].sounds.empty()) {
          index = static_cast<int>(i);
          break;
        }
    request.sounds = scopes[static_cast<std::size_t>(index)].sounds;
    if (request.sounds.empty()) {
      setStatus("Choose a scope containing loaded sounds only before exporting WAVs.", true);
      return;
    }
    startWavExport(std::move(request), std::nullopt, std::move(scopes), index);
  } catch (const std::exception& e) {
    setStatus("Could not export WAVs: " + juce::String::fromUTF8(e.what()), true);
  }
}

void AppWorkspace::chooseEditedWavExport(int pad, const domain::SampleEditSettings& settings) {
  const auto state = kitSession.state();
  const bool exportable = pad >= 0 && pad < padCount && state->padLoaded(pad) &&
                          state->kit.pad(static_cast<std::size_t>(pad)).layers().size() == 1;
  if (!wavExportReady(true) || !exportable) {
    resumeEditing(true);
    return;
  }
  bool valid = true;
  try {
    settings.validate();
  } catch (const std::invalid_argument&) {
    valid = false;
  }
  if (!valid || !(settings == state->kit.pad(static_cast<std::size_t>(pad)).layers().front().edit())) {
    resumeEditing(true);
    setStatus("Apply or cancel the numeric edit before exporting edited WAV.", true);
    return;
  }
  const auto& project = kitSession.currentProjectFile();
  const auto folder = project != juce::File() ? project.getParentDirectory()
                                              : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
  const auto name = project != juce::File() ? project.getFileNameWithoutExtension() : juce::String("Untitled");
  try {
    lastChooserTitle = "Export WAV - pad " + juce::String(pad + 1);
    activeFileChooser =
        makeFileChooser(this, lastChooserTitle, folder.getNonexistentChildFile(name, ".wav", false), "*.wav");
    interactionOpen = true;
    refreshEditedWavExportButton();
    juce::Component::SafePointer<AppWorkspace> self(this);
    activeFileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                       juce::FileBrowserComponent::warnAboutOverwriting,
                                   [self, state, pad](const juce::FileChooser& chooser) {
                                     if (auto* workspace = self.getComponent())
                                       workspace->editedWavFileChosen(chooser.getResult(), state, pad);
                                   });
  } catch (const std::exception& e) {
    interactionOpen = false;
    resumeEditing(state == kitSession.state() && pad == kitSession.selectedPad() &&
                  !kitSession.isPreparationInFlight());
    refreshEditedWavExportButton();
    setStatus("Could not export edited WAV: " + juce::String::fromUTF8(e.what()), true);
  }
}

void AppWorkspace::editedWavFileChosen(const juce::File& file, SharedState state, int pad) {
  interactionOpen = false;
  const bool current = state == kitSession.state() && pad == kitSession.selectedPad();
  resumeEditing(file == juce::File() && current);
  refreshEditedWavExportButton();
  if (file == juce::File())
    return;
  if (state != kitSession.state() || kitSession.isPreparationInFlight() || wavExportBusy ||
      kitSession.isConfirmationOpen()) {
    setStatus("The kit changed while choosing an edited WAV filename. Please export again.", true);
    return;
  }
  startEditedWavExport(file, pad, std::nullopt);
}

void AppWorkspace::startEditedWavExport(const juce::File& file, int pad, std::optional<WavExportOptions> options) {
  const auto state = kitSession.state();
  if (file == juce::File() || !wavExportReady(true) || pad < 0 || pad >= padCount || !state->padLoaded(pad) ||
      state->kit.pad(static_cast<std::size_t>(pad)).layers().size() != 1)
    return;
  try {
    IntegerWavExportRequest request;
    request.sounds = wavExportSounds(state, pad, 1, std::nullopt);
    request.sounds.front().fileName = file.getFileName().toStdString();
    request.destination = file.getFullPathName().toStdString();
    request.destinationIsFolder = false;
    request.allowExistingDestination = true;
    startWavExport(std::move(request), std::move(options), {}, 0);
  } catch (const std::exception& e) {
    setStatus("Could not export edited WAV: " + juce::String::fromUTF8(e.what()), true);
  }
}

void AppWorkspace::startWavExport(IntegerWavExportRequest request, std::optional<WavExportOptions> options,
                                  std::vector<WavExportScope> scopes, int scopeIndex) {
  for (const auto& sound : request.sounds)
    sound.edit.validateForSource(sound.audio->frameCount());
  auto job = std::make_shared<WavExportJob>();
  job->request = std::move(request);
  job->kitState = kitSession.state();
  job->kitFiles = wavExportKitFiles(*job->kitState, kitSession.undoHistory());
  job->liveAudio = kitSession.liveAudioReferences();
  job->liveAudioBudget = kitSession.liveAudioMemoryBudget();
  job->optionsFile = wavExportOptionsFile;
  if (options) {
    job->options = *options;
  } else {
    // The remembered depth and flags carry over; the rate starts at the source's.
    job->options = readWavExportPreferences(job->optionsFile);
    job->options.sampleRate = 0;
  }
  job->scopes = std::move(scopes);
  job->scopeIndex = scopeIndex;
  job->changeCounterAtStart = kitSession.projectChanges();
  job->exportId = ++exportSerial;
  workspace::attachWavExportExecution(job);
  wavExportJob = job;
  attenuationGain = 1.0;
  if (options)
    acceptWavExportOptions(job->options);
  else
    offerWavExportOptions(job);
}

void AppWorkspace::showWavExportDialog(std::unique_ptr<juce::Component> dialog, std::function<void(int)> answer) {
  exportDialog = std::move(dialog);
  if (!isShowing())
    return;
  exportDialog->setVisible(true);
  exportDialog->enterModalState(true, juce::ModalCallbackFunction::create([answer](int result) {
                                  if (result >= 0)
                                    answer(result);
                                }),
                                false);
}

void AppWorkspace::offerWavExportOptions(const JobPointer& job) {
  if (job != wavExportJob)
    return;
  closeWavExportDialog();
  exportPhase = WavExportPhase::options;
  interactionOpen = true;
  std::vector<ui::WavExportScopeChoice> choices;
  const auto rates = [](const std::vector<IntegerWavExportSound>& sounds) {
    std::vector<double> list;
    for (const auto& sound : sounds)
      list.push_back(static_cast<double>(sound.audio->sampleRate()));
    return list;
  };
  for (const auto& scope : job->scopes)
    choices.push_back({scope.label, rates(scope.sounds)});
  if (job->scopes.empty())
    choices.push_back({{}, rates(job->request.sounds)});
  juce::Component::SafePointer<AppWorkspace> self(this);
  showWavExportDialog(
      std::make_unique<ui::WavExportOptionsDialog>(this, job->options, juce::File(job->request.destination.string()),
                                                   std::move(choices), job->scopeIndex),
      [self, job](int result) {
        auto* workspace = self.getComponent();
        if (workspace != nullptr && workspace->wavExportJob == job && workspace->exportPhase == WavExportPhase::options)
          workspace->completeWavExportOptions(result);
      });
  // Return accepts: the focus starts on Export rather than on Change...
  if (auto* dialog = dynamic_cast<ui::WavExportOptionsDialog*>(exportDialog.get());
      dialog != nullptr && dialog->isShowing() && dialog->exportButton() != nullptr)
    dialog->exportButton()->grabKeyboardFocus();
  refreshPadButtons(true);
}

void AppWorkspace::completeWavExportOptions(int result) {
  auto* dialog = dynamic_cast<ui::WavExportOptionsDialog*>(exportDialog.get());
  if (wavExportJob == nullptr || dialog == nullptr || exportPhase != WavExportPhase::options)
    return;
  const auto job = wavExportJob;
  if (result == 1 || result == 2) {
    job->options = dialog->chosenOptions();
    if (!job->scopes.empty()) {
      const int index = dialog->selectedScope();
      if (index < 0 || index >= static_cast<int>(job->scopes.size()) ||
          job->scopes[static_cast<std::size_t>(index)].sounds.empty()) {
        finishWavExport(job, "Choose at least one loaded sound to export.", false, {});
        return;
      }
      job->scopeIndex = index;
      job->request.sounds = job->scopes[static_cast<std::size_t>(index)].sounds;
    }
    if (result == 2)
      chooseWavExportLocation(job);
    else
      acceptWavExportOptions(job->options);
    return;
  }
  cancelWavExport();
}

void AppWorkspace::chooseWavExportLocation(const JobPointer& job) {
  closeWavExportDialog();
  exportPhase = WavExportPhase::location;
  if (!isShowing())
    return;
  try {
    const juce::File current(job->request.destination.string());
    const bool folder = job->request.destinationIsFolder;
    lastChooserTitle = folder ? "Export WAVs - choose or name a folder" : "Export WAV";
    activeFileChooser = makeFileChooser(this, lastChooserTitle, current, folder ? "*" : "*.wav");
    const int flags = folder ? wavExportFolderChooserFlags
                             : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                   juce::FileBrowserComponent::warnAboutOverwriting;
    juce::Component::SafePointer<AppWorkspace> self(this);
    activeFileChooser->launchAsync(flags, [self, job](const juce::FileChooser& chooser) {
      const auto file = chooser.getResult();
      juce::MessageManager::callAsync([self, job, file] {
        if (auto* workspace = self.getComponent())
          workspace->wavExportLocationChosen(job, file);
      });
    });
  } catch (const std::exception& e) {
    finishWavExport(job, "Could not choose a save location: " + juce::String::fromUTF8(e.what()), false, {});
  }
}

void AppWorkspace::wavExportLocationChosen(const JobPointer& job, const juce::File& file) {
  if (job != wavExportJob || exportPhase != WavExportPhase::location || job->exportId != exportSerial ||
      job->cancelled())
    return;
  if (!job->captured && job->kitState != kitSession.state()) {
    finishWavExport(job, "The kit changed while choosing a save location. Please export again.", false, {});
    return;
  }
  if (file != juce::File()) {
    job->request.destination = file.getFullPathName().toStdString();
    if (!job->request.destinationIsFolder && job->request.sounds.size() == 1)
      job->request.sounds.front().fileName = file.getFileName().toStdString();
  }
  offerWavExportOptions(job);
}

void AppWorkspace::acceptWavExportOptions(std::optional<WavExportOptions> options) {
  if (wavExportJob == nullptr)
    return;
  if (!options) {
    cancelWavExport();
    return;
  }
  const auto job = wavExportJob;
  closeWavExportDialog();
  if (job->exportId == exportSerial)
    interactionOpen = false;
  if (!supported(*options)) {
    finishWavExport(job, "Choose a supported bit depth and sample rate.", false, {});
    return;
  }
  if ((!job->captured && job->kitState != kitSession.state()) || job->exportId != exportSerial) {
    finishWavExport(job, "The kit changed while choosing export settings. Please export again.", false, {});
    return;
  }
  job->captured = true;
  job->kitState.reset();
  job->options = *options;
  wavExportBusy = true;
  // A folder export never replaces files silently: ask once for all.
  const auto existing = existingWavExportTargets(job->request);
  if (!existing.empty()) {
    exportPhase = WavExportPhase::options;
    auto alert = std::make_unique<ui::AlertDialog>("Replace " + juce::String(static_cast<int>(existing.size())) +
                                                       " existing WAV file" + (existing.size() == 1 ? "?" : "s?"),
                                                   "", this);
    alert->addButton("Replace", 1, juce::KeyPress('r'));
    alert->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    alert->applyButtonStyles("Replace");
    juce::Component::SafePointer<AppWorkspace> self(this);
    showWavExportDialog(std::move(alert), [self, job](int result) {
      auto* workspace = self.getComponent();
      if (workspace != nullptr && workspace->wavExportJob == job)
        workspace->completeWavExportReplace(result);
    });
    return;
  }
  prepareWavExport(job);
}

void AppWorkspace::completeWavExportReplace(int result) {
  if (wavExportJob == nullptr || exportPhase != WavExportPhase::options)
    return;
  if (result == 1)
    prepareWavExport(wavExportJob);
  else
    cancelWavExport();
}

void AppWorkspace::showWavExportProgress(const JobPointer& job) {
  closeWavExportDialog();
  juce::Component::SafePointer<AppWorkspace> self(this);
  std::weak_ptr<WavExportJob> weak = job;
  showWavExportDialog(
      std::make_unique<ui::WavExportProgressDialog>(this,
                                                    [weak] {
                                                      const auto held = weak.lock();
                                                      return held ? held->progress() : IntegerWavExportProgress{};
                                                    }),
      [self, job](int) {
        auto* workspace = self.getComponent();
        if (workspace != nullptr && workspace->wavExportJob == job &&
            (workspace->exportPhase == WavExportPhase::preparing || workspace->exportPhase == WavExportPhase::writing))
          workspace->cancelWavExport();
      });
}

void AppWorkspace::prepareWavExport(const JobPointer& job) {
  exportPhase = WavExportPhase::preparing;
  showWavExportProgress(job);
  refreshPadButtons(true);
  setStatus("Preparing " + juce::String(static_cast<int>(job->request.sounds.size())) + " edited WAVs...", false);
  juce::Component::SafePointer<AppWorkspace> self(this);
  kitSession.queueWavExportWork([self, job] {
    const auto error = workspace::prepareWavExportJob(*job);
    juce::MessageManager::callAsync([self, job, error] {
      auto* workspace = self.getComponent();
      if (workspace != nullptr && workspace->wavExportJob == job)
        workspace->preparedWavExport(job, error);
    });
  });
}

void AppWorkspace::preparedWavExport(const JobPointer& job, const juce::String& error) {
  if (job->exportId != exportSerial)
    job->cancel();
  if (job->cancelled() && job->prepared) {
    exportPhase = WavExportPhase::clipping;
    cancelWavExport();
    return;
  }
  if (error.isNotEmpty() || job->cancelled()) {
    finishWavExport(job, job->cancelled() ? juce::String() : error, false, {});
    return;
  }
  if (job->maximumGain < 1.0) {
    closeWavExportDialog();
    exportPhase = WavExportPhase::clipping;
    const auto attenuation = wavExportAttenuation(job->maximumGain, job->excessDecibels);
    attenuationGain = attenuation.gain;
    juce::Component::SafePointer<AppWorkspace> self(this);
    showWavExportDialog(std::make_unique<ui::WavExportClippingDialog>(this, attenuation.decibels), [self,
                                                                                                    job](int result) {
      auto* workspace = self.getComponent();
      if (workspace != nullptr && workspace->wavExportJob == job && workspace->exportPhase == WavExportPhase::clipping)
        workspace->completeWavExportClipping(result);
    });
    return;
  }
  writeWavExport(job, 1.0, WavClippingPolicy::reduceAllSounds);
}

void AppWorkspace::completeWavExportClipping(int result) {
  if (wavExportJob == nullptr || exportPhase != WavExportPhase::clipping)
    return;
  const auto job = wavExportJob;
  if (result == 1) {
    writeWavExport(job, attenuationGain, WavClippingPolicy::reduceAllSounds);
  } else if (result == 3) {
    writeWavExport(job, 1.0, WavClippingPolicy::allowClipping);
  } else if (result == 2) {
    closeWavExportDialog();
    exportPhase = WavExportPhase::preparing;
    juce::Component::SafePointer<AppWorkspace> self(this);
    kitSession.queueWavExportWork([self, job] {
      job->prepared.reset();
      juce::MessageManager::callAsync([self, job] {
        auto* workspace = self.getComponent();
        if (workspace == nullptr || workspace->wavExportJob != job)
          return;
        if (job->cancelled())
          workspace->finishWavExport(job, {}, false, {});
        else
          workspace->offerWavExportOptions(job);
      });
    });
  } else {
    cancelWavExport();
  }
}

void AppWorkspace::writeWavExport(const JobPointer& job, double gain, WavClippingPolicy policy) {
  exportPhase = WavExportPhase::writing;
  attenuationGain = gain;
  showWavExportProgress(job);
  juce::Component::SafePointer<AppWorkspace> self(this);
  kitSession.queueWavExportWork([self, job, gain, policy] {
    const auto file = job->optionsFile;
    const auto outcome = workspace::writeWavExportJob(
        *job, gain, policy, [file](const WavExportOptions& used) { return writeWavExportPreferences(used, file); });
    juce::MessageManager::callAsync([self, job, outcome] {
      auto* workspace = self.getComponent();
      if (workspace != nullptr && workspace->wavExportJob == job)
        workspace->finishWavExport(job, outcome.error, outcome.succeeded, outcome.choicesWarning);
    });
  });
}

void AppWorkspace::finishWavExport(const JobPointer& job, const juce::String& message, bool succeeded,
                                   const juce::String& choicesWarning) {
  if (job != wavExportJob)
    return;
  closeWavExportDialog();
  const bool current = job->exportId == exportSerial;
  if (current) {
    wavExportBusy = false;
    interactionOpen = false;
  }
  exportPhase = WavExportPhase::idle;
  wavExportJob.reset();
  const auto destination = juce::File(job->request.destination.string()).getFullPathName();
  if (succeeded) {
    const auto text =
        wavExportOutcomeText(job->request.sounds.size(), kitSession.projectChanges() != job->changeCounterAtStart);
    auto status = text + ". " + destination;
    if (choicesWarning.isNotEmpty())
      status << ". Export choices could not be remembered: " << choicesWarning;
    setStatus(status, choicesWarning.isNotEmpty());
    showOperationReceipt(text, destination);
  } else if (message.isNotEmpty() && message != "WAV export cancelled." && !job->cancelled()) {
    setStatus("Could not export WAVs: " + message, true);
  } else if (current) {
    setStatus("WAV export cancelled.", false);
  }
  refreshPadButtons(true);
  refreshEditedWavExportButton();
}

void AppWorkspace::closeWavExportDialog() {
  if (exportDialog != nullptr && exportDialog->isCurrentlyModal(false))
    exportDialog->exitModalState(-1);
  exportDialog.reset();
}

void AppWorkspace::cancelWavExport() {
  if (wavExportJob == nullptr)
    return;
  const auto job = wavExportJob;
  job->cancel();
  closeWavExportDialog();
  const auto phase = exportPhase;
  exportPhase = WavExportPhase::cancelling;
  if (phase == WavExportPhase::options || phase == WavExportPhase::location || phase == WavExportPhase::clipping ||
      phase == WavExportPhase::idle) {
    if (phase == WavExportPhase::location)
      activeFileChooser.reset();
    juce::Component::SafePointer<AppWorkspace> self(this);
    kitSession.queueWavExportWork([self, job] {
      job->prepared.reset();
      juce::MessageManager::callAsync([self, job] {
        if (auto* workspace = self.getComponent())
          workspace->finishWavExport(job, {}, false, {});
      });
    });
  }
  if (job->exportId == exportSerial) {
    interactionOpen = false;
    wavExportBusy = true;
    setStatus("Cancelling WAV export...", false);
  }
}

void AppWorkspace::refreshEditedWavExportButton() {
  const int pad = kitSession.selectedPad();
  exportWavsButton.setTitle("Export edited WAVs from bank " + juce::String(pad / bankSize + 1) +
                            ", the whole kit or selected pads");
  bool anyLoaded = false;
  for (int p = 0; p < padCount && !anyLoaded; ++p)
    anyLoaded = kitSession.state()->padLoaded(p);
  exportWavsButton.setEnabled(anyLoaded && wavExportReady(true) && kitSession.engineOutputReady() &&
                              kitSession.outputCurrent());
}

void AppWorkspace::abandonWavExport() {
  if (wavExportJob != nullptr)
    wavExportJob->cancel();
  closeWavExportDialog();
}

void AppWorkspace::discardWavExportAfterWorkersStop() {
  auto job = std::move(wavExportJob);
  if (job == nullptr || job->prepared == nullptr)
    return;
  // The prepared export's private staging goes before the pools do.
  auto done = std::make_shared<juce::WaitableEvent>();
  kitSession.queueWavExportWork([job, done] {
    job->prepared.reset();
    done->signal();
  });
  done->wait(-1);
}

} // namespace sorvane::prototype
