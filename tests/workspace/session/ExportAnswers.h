/*
 * Stands in for the window during a WAV export, so that a test can play the user. The flow calls
 * it as its listener; it records titles, status, receipt and counts, and keeps the destination
 * callback for the test to call when it chooses. Nothing is answered by itself, so an export waits
 * at a question until the test moves it on.
 */
#pragma once

#include "workspace/session/WavExportFlow.h"

#include <functional>
#include <optional>

namespace sorvane::test {

// The window's side of a WAV export, answered by the test: each question is
// kept until the test answers it. It answers `flow` until it goes.
struct ExportAnswers : prototype::workspace::WavExportFlow::Listener {
  // Registers its own address, so the flow must outlive this object.
  explicit ExportAnswers(prototype::workspace::WavExportFlow& flow) : flow(flow) { flow.setListener(this); }
  ~ExportAnswers() override { flow.setListener(nullptr); }
  // A copy's destructor would clear the flow's listener while the original is still in use.
  ExportAnswers(const ExportAnswers&) = delete;
  ExportAnswers& operator=(const ExportAnswers&) = delete;

  void chooseExportDestination(const prototype::workspace::WavExportDestinationQuestion& question,
                               std::function<void(const juce::File&)> answer) override {
    title = question.title;
    destination = std::move(answer);
  }
  void showExportOptions(const prototype::workspace::WavExportFlow::JobPointer&) override { ++optionsShown; }
  // Shares `title` with the destination question, so it holds whichever was asked last.
  void askToReplaceExportFiles(const juce::String& question) override { title = question; }
  void showExportProgress(const prototype::workspace::WavExportFlow::JobPointer&) override { ++progressShown; }
  void askAboutExportClipping(double decibels) override { clipping = decibels; }
  void exportStatus(const juce::String& text, bool error) override {
    status = text;
    statusIsError = error;
  }
  void exportSucceeded(const juce::String& message, const juce::String&) override { receipt = message; }
  bool exportPromptOpen() const override { return prompt; }
  void setExportPromptOpen(bool open) override { prompt = open; }

  prototype::workspace::WavExportFlow& flow;
  juce::String title, status, receipt;
  std::function<void(const juce::File&)> destination;
  // Empty until the clipping question is asked, which keeps "not asked" apart from 0 dB.
  std::optional<double> clipping;
  int optionsShown = 0, progressShown = 0;
  bool statusIsError = false, prompt = false;
};

} // namespace sorvane::test
