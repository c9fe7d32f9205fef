#pragma once

#include "app/ui/AlertDialog.h"
#include "workspace/WavExportLimits.h"

#include <functional>

namespace sorvane::ui {

// Shown while the pool prepares or writes an export; polls the job's latest
// progress. Result 0 (Cancel, Escape or closing) cancels the export.
class WavExportProgressDialog : public AlertDialog, private juce::Timer {
public:
  using Source = std::function<IntegerWavExportProgress()>;

  WavExportProgressDialog(juce::Component* parent, Source source);
  ~WavExportProgressDialog() override;

  // The stage's text, with the sound's place while there is one.
  static juce::String progressText(const IntegerWavExportProgress& progress);
  // done / total in [0, 1], or -1 (indeterminate) for a total of 0.
  static double progressFraction(const IntegerWavExportProgress& progress);

  double progressValue() const { return progress; }
  juce::TextButton* cancelButton() const;
  const juce::String& shownMessage() const { return shownText; }
  // One poll, as the timer makes it.
  void poll();

private:
  void timerCallback() override { poll(); }

  Source source;
  double progress = -1.0;
  juce::String shownText{"Preparing edited samples..."};
};

} // namespace sorvane::ui
