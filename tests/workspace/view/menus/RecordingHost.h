/*
 * Stands in for the window behind a pad menu so that a test needs no window. Queries answer from
 * public fields the test sets beforehand, while requests append to lists, bump counters or
 * overwrite a string it reads afterwards. Nothing resets between calls, so a test checking a later
 * step clears the field first or expects the running total.
 */
#pragma once

#include "workspace/view/PadMenuHost.h"

#include <vector>

namespace sorvane::test {

// The window's part in the pad menus, recorded: what a test sets is what
// the window would report, and each chooser opened is one line.
struct RecordingHost : prototype::PadMenuHost {
  bool padChoiceOpen() const override { return choiceOpen; }
  bool selectedPadsMenuOpen() const override { return selectedOpen; }
  // The call is counted even when mayEdit is false, so a refused suspension still shows in
  // suspends.
  bool suspendEditing() override {
    ++suspends;
    return mayEdit;
  }
  void resumeEditing(bool focus) override { resumes.push_back(focus); }
  std::optional<domain::SampleEditSettings> currentEditSettings() const override { return settings; }
  bool hasPendingNumericEntry() const override { return pendingEntry; }
  void padMadeCurrent() override { ++madeCurrent; }
  void refreshControls() override {}
  // Keeps the latest text alone, and it stays until another error replaces it or the test clears
  // it.
  void showError(const juce::String& text) override { error = text; }
  void chooseFiles() override { chosen.push_back("files"); }
  void chooseReplacement(const domain::SampleEditSettings& edit) override {
    chosen.push_back("replace " + juce::String(edit.trimStart));
  }
  void chooseBounce(const domain::SampleEditSettings& edit) override {
    chosen.push_back("bounce " + juce::String(edit.trimStart));
  }
  void chooseEditedWavExport(int pad, const domain::SampleEditSettings& edit) override {
    chosen.push_back("export " + juce::String(pad) + " " + juce::String(edit.trimStart));
  }
  // With pad 0, an edit and three pads this writes "export 0 edited 3". Without an edit it writes
  // "export 0 3", the same line chooseEditedWavExport gives for pad 0 with trimStart 3.
  void chooseSelectedWavExport(int pad, const std::optional<domain::SampleEditSettings>& edit,
                               const std::bitset<128>& pads) override {
    chosen.push_back("export " + juce::String(pad) + (edit ? " edited " : " ") + juce::String(pads.count()));
  }
  // The number is a pad count here, but trimStart in the "bounce" line of chooseBounce.
  void chooseSelectedBounce(const std::bitset<128>& pads) override {
    chosen.push_back("bounce " + juce::String(pads.count()));
  }
  void refreshSelection() override {}
  void refreshTitle() override {}

  bool choiceOpen = false, selectedOpen = false, mayEdit = true, pendingEntry = false;
  // Engaged from the start, so a test that wants no current edit has to reset it.
  std::optional<domain::SampleEditSettings> settings = domain::SampleEditSettings{};
  int suspends = 0, madeCurrent = 0;
  std::vector<bool> resumes;
  std::vector<juce::String> chosen;
  juce::String error;
};

} // namespace sorvane::test
