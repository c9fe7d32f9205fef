/*
 * Shows how far a running export has come: 15 times a second the timer calls poll(), which fetches
 * a report from the source and turns it into the message, the bar's value and the state of Cancel.
 */
#include "workspace/view/WavExportProgressDialog.h"

namespace sorvane::ui {

WavExportProgressDialog::WavExportProgressDialog(juce::Component* parent, Source progressSource)
    : AlertDialog("Exporting WAVs", "Preparing edited samples...", parent), source(std::move(progressSource)) {
  addProgressBarComponent(progress);
  addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
  applyButtonStyles("Cancel");
  startTimerHz(15);
}

WavExportProgressDialog::~WavExportProgressDialog() {
  stopTimer();
}

juce::String WavExportProgressDialog::progressText(const IntegerWavExportProgress& report) {
  static const char* const stages[] = {
      "Rendering",  "Converting sample rate", "Checking output peaks", "Writing", "Verifying",
      "Publishing", "Export complete"};
  // A stage outside 0 to 6 gives no name instead of reading past the table.
  juce::String text = report.stage >= 0 && report.stage <= 6 ? stages[report.stage] : "";
  // soundIndex counts from 0: stage 3 with index 2 of 8 reads "Writing - sound 3 of 8".
  if (report.soundCount != 0 && report.stage != 6)
    text << " - sound " << juce::String(report.soundIndex + 1) << " of " << juce::String(report.soundCount);
  return text;
}

double WavExportProgressDialog::progressFraction(const IntegerWavExportProgress& report) {
  if (report.total == 0)
    return -1.0;
  // The casts keep the fraction: 3 of 12 gives 0.25, and 13 of 12 is held at 1.0.
  return juce::jlimit(0.0, 1.0, static_cast<double>(report.done) / static_cast<double>(report.total));
}

juce::TextButton* WavExportProgressDialog::cancelButton() const {
  const auto all = buttons();
  return all.empty() ? nullptr : all.front();
}

void WavExportProgressDialog::poll() {
  if (!source)
    return;
  const auto report = source();
  const auto text = progressText(report);
  if (text != shownText) {
    shownText = text;
    setMessage(text);
  }
  progress = progressFraction(report);
  if (auto* cancel = cancelButton())
    cancel->setEnabled(report.stage != 5 && report.stage != 6);
  repaint();
}

} // namespace sorvane::ui
