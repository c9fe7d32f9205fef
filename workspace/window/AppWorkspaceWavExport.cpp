/*
 * Puts the questions of a WAV export to the user and carries the answers back to exportFlow. The
 * dialogs go through showWavExportDialog and are owned by the single member exportDialog, so a new
 * one takes the place of the last. Callbacks hold the window by SafePointer, because an answer can
 * arrive after it is gone. The options, replace and clipping answers are also dropped when
 * exportFlow has moved on to another job.
 */
#include "workspace/view/WavExportClippingDialog.h"
#include "workspace/view/WavExportOptionsDialog.h"
#include "workspace/view/WavExportProgressDialog.h"
#include "workspace/window/AppWorkspace.h"

namespace sorvane::prototype {
namespace {

using JobPointer = workspace::WavExportFlow::JobPointer;

// A folder that does not exist yet is a valid answer, and the export
// creates it: JUCE's own chooser takes one only in save mode, which also
// shows its New Folder button.
constexpr int folderChooserFlags =
    juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
// With warnAboutOverwriting the chooser itself asks before an existing file is accepted; the
// folder flags have no such question.
constexpr int fileChooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::warnAboutOverwriting;

} // namespace

// The slider counts in percent, so 75 gives 0.75, and the result is clamped to 0..1. A level from
// hostMasterLevel is passed on as it is.
float AppWorkspace::exportMasterLevel() const {
  return hostMasterLevel ? hostMasterLevel()
                         : static_cast<float>(juce::jlimit(0.0, 1.0, masterSlider.getValue() / 100.0));
}

bool AppWorkspace::exportMasterWarm() const {
  return hostWarmEnabled ? hostWarmEnabled() : engineAudio().warm();
}

void AppWorkspace::chooseExportDestination(const workspace::WavExportDestinationQuestion& question,
                                           std::function<void(const juce::File&)> answer) {
  lastChooserTitle = question.title;
  // The chooser is a member because launchAsync returns at once, and the chooser has to live until
  // the user answers.
  activeFileChooser = makeFileChooser(this, question.title, question.start, question.folder ? "*" : "*.wav");
  juce::Component::SafePointer<AppWorkspace> self(this);
  activeFileChooser->launchAsync(question.folder ? folderChooserFlags : fileChooserFlags,
                                 [self, answer = std::move(answer)](const juce::FileChooser& chooser) {
                                   // A cancelled chooser gives an empty File, which is passed on
                                   // too, so `answer` has to cope with it.
                                   if (self != nullptr)
                                     answer(chooser.getResult());
                                 });
}

// Takes over the dialog. The answer gets results from 0 up; a negative one means the dialog was
// closed from code and is dropped.
void AppWorkspace::showWavExportDialog(std::unique_ptr<juce::Component> dialog, std::function<void(int)> answer) {
  exportDialog = std::move(dialog);
  // In a window that is not showing, the dialog is kept but not made modal, so `answer` is not
  // called.
  if (!isShowing())
    return;
  exportDialog->setVisible(true);
  // The last argument, false, stops JUCE from deleting the dialog when it is dismissed, since
  // exportDialog owns it.
  exportDialog->enterModalState(true, juce::ModalCallbackFunction::create([answer](int result) {
                                  if (result >= 0)
                                    answer(result);
                                }),
                                false);
}

void AppWorkspace::showExportOptions(const JobPointer& job) {
  juce::Component::SafePointer<AppWorkspace> self(this);
  showWavExportDialog(std::make_unique<ui::WavExportOptionsDialog>(this, job->options,
                                                                   juce::File(job->request.destination.string()),
                                                                   job->scopeChoices(), job->scopeIndex),
                      [self, job](int result) {
                        // The job is compared by pointer, so an answer to the options of an
                        // earlier job is ignored.
                        if (self != nullptr && self->exportFlow.job() == job)
                          self->completeWavExportOptions(result);
                      });
  // Return accepts: the focus starts on Export rather than on Change...
  if (auto* dialog = dynamic_cast<ui::WavExportOptionsDialog*>(exportDialog.get());
      dialog != nullptr && dialog->isShowing() && dialog->exportButton() != nullptr)
    dialog->exportButton()->grabKeyboardFocus();
}

// Reads the choices out of the dialog after it was dismissed, which works because exportDialog
// still holds it.
void AppWorkspace::completeWavExportOptions(int result) {
  if (auto* dialog = dynamic_cast<ui::WavExportOptionsDialog*>(exportDialog.get()))
    exportFlow.optionsAnswered(result, dialog->chosenOptions(), dialog->selectedScope());
}

void AppWorkspace::askToReplaceExportFiles(const juce::String& title) {
  auto alert = std::make_unique<ui::AlertDialog>(title, "", this);
  // Replace answers 1 and Cancel 0. Both pass the filter for negative results, so exportFlow hears
  // of a refusal as well.
  alert->addButton("Replace", 1, juce::KeyPress('r'));
  alert->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
  alert->applyButtonStyles("Replace");
  juce::Component::SafePointer<AppWorkspace> self(this);
  const auto job = exportFlow.job();
  showWavExportDialog(std::move(alert), [self, job](int result) {
    if (self != nullptr && self->exportFlow.job() == job)
      self->exportFlow.replaceAnswered(result);
  });
}

void AppWorkspace::showExportProgress(const JobPointer& job) {
  juce::Component::SafePointer<AppWorkspace> self(this);
  // The progress function holds the job weakly. Once the job is gone it reports default progress
  // instead of keeping the job alive.
  std::weak_ptr<workspace::WavExportJob> weak = job;
  showWavExportDialog(std::make_unique<ui::WavExportProgressDialog>(this,
                                                                    [weak] {
                                                                      const auto held = weak.lock();
                                                                      return held ? held->progress()
                                                                                  : IntegerWavExportProgress{};
                                                                    }),
                      [self, job](int) {
                        // No job comparison here: the job goes along as the argument, so
                        // progressDismissed can tell which one was meant.
                        if (self != nullptr)
                          self->exportFlow.progressDismissed(job);
                      });
}

void AppWorkspace::askAboutExportClipping(double decibels) {
  juce::Component::SafePointer<AppWorkspace> self(this);
  const auto job = exportFlow.job();
  showWavExportDialog(std::make_unique<ui::WavExportClippingDialog>(this, decibels), [self, job](int result) {
    if (self != nullptr && self->exportFlow.job() == job)
      self->exportFlow.clippingAnswered(result);
  });
}

// The argument false also finds a dialog that lies under another modal one. Leaving the modal
// state with -1 has to come before the reset, so that the callback gets a result it drops.
void AppWorkspace::closeExportDialog() {
  if (exportDialog != nullptr && exportDialog->isCurrentlyModal(false))
    exportDialog->exitModalState(-1);
  exportDialog.reset();
}

void AppWorkspace::refreshEditedWavExportButton() {
  // Pads count from 0 and banks from 1: with 16 pads per bank, pad 37 gives 37 / 16 + 1 = bank 3.
  // The title is fixed at the time of the call, so a change of selected pad needs another call.
  exportWavsButton.setTitle("Export edited WAVs from bank " + juce::String(kitSession.selectedPad() / padsPerBank + 1) +
                            ", the whole kit or selected pads");
  exportWavsButton.setEnabled(exportFlow.commandEnabled());
}

} // namespace sorvane::prototype
