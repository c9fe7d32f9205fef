#pragma once

#include "analysis/BackgroundJobs.h"
#include "analysis/frontends/KitLoudnessAnalyzer.h"
#include "app/ui/BankMenuSelector.h"
#include "app/ui/ErrorPopup.h"
#include "kit/SampleEditSettings.h"
#include "workspace/view/MixerChannel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::prototype {

// The content of the Mixer window: a fader per loaded pad, a bank filter, a
// peak ceiling, Match All, Reset All and Close, over a loudness plan of the
// whole kit kept up to date in the background. It never edits the kit: each
// change goes to the workspace through a callback, and the workspace hands
// back the re-captured pads (setInputs) or the failure (finishChange).
// Message thread only; the analyzer's job runs on the workspace's pool.
class KitLoudnessMatchPreview : public juce::Component, private juce::Timer {
public:
  using Input = KitLoudnessAnalyzer::Input;

  KitLoudnessMatchPreview(BackgroundJobs& pool, std::vector<Input> inputs, juce::StringArray names,
                          std::vector<domain::SampleEditSettings> savedEdits);
  ~KitLoudnessMatchPreview() override;

  // Set by the workspace once, after construction.
  std::function<bool()> isCurrent;
  std::function<void(const engine::KitLoudnessMatchPlan&)> onMatchAll;
  std::function<void(domain::PadAddress, std::int32_t)> onPadVolume;
  std::function<void()> onResetAll;
  std::function<void()> onClose;

  // The re-captured pads after a change was activated or changed nothing.
  void setInputs(std::vector<Input> inputs, juce::StringArray names,
                 std::vector<domain::SampleEditSettings> savedEdits);
  void setUpdating(bool updating);
  // An empty text: the change is over and a new analysis starts; otherwise
  // the Mixer shows the text and stays frozen until it is reopened.
  void finishChange(const juce::String& error);

  // The controls, for the window and the tests.
  juce::ComboBox& ceilingSelector() { return ceiling; }
  ui::BankMenuSelector& bankSelector() { return bank; }
  juce::TextButton& matchAllButton() { return matchAll; }
  juce::TextButton& resetAllButton() { return resetAll; }
  juce::TextButton& closeButton() { return close; }
  juce::Label& statusLine() { return status; }
  juce::Label& padCountLabel() { return padCount; }
  juce::Viewport& faderViewport() { return viewport; }
  ui::ErrorPopup& errorPopup() { return popup; }
  const std::vector<std::unique_ptr<MixerChannel>>& mixerChannels() const { return channels; }
  bool isAnalysing() const { return analysing; }
  bool hasPlan() const { return plan.has_value(); }
  // Runs one timer tick now, for tests that do not wait 20 ms.
  void poll() { timerCallback(); }

  bool keyPressed(const juce::KeyPress&) override;
  void paint(juce::Graphics&) override;
  void resized() override;

private:
  class ChannelRow : public juce::Component {};

  void timerCallback() override;
  bool stillCurrent();
  bool kitValid() const;
  int padsThatWouldChange() const;
  bool applySelectionChanges();
  void startAnalysis();
  void handleResult(const KitLoudnessAnalyzer::Result& result);
  void pressMatchAll();
  void pressResetAll();
  void faderChanged(std::size_t index, std::int32_t gain);
  void closeMixer();
  void refreshControls();
  void rebuildChannels();
  void layoutChannels();
  void beginChange();

  std::vector<Input> inputs;
  juce::StringArray names;
  std::vector<domain::SampleEditSettings> savedEdits;
  KitLoudnessAnalyzer analyzer;
  std::optional<std::vector<engine::PadLoudnessMatch>> plan;
  juce::String changeError;
  juce::String analysisError;
  int ceilingChoice = 0;
  int bankChoice = 0;
  bool analysing = false;
  bool updating = false;
  bool matchPending = false;
  bool errorShown = false;
  bool closed = false;
  std::vector<std::unique_ptr<MixerChannel>> channels;

  juce::Label title;
  juce::Label padCount;
  juce::Label ceilingLabel;
  juce::ComboBox ceiling;
  ui::BankMenuSelector bank;
  juce::Viewport viewport;
  ChannelRow row;
  juce::TextButton matchAll{"Match All"};
  juce::TextButton resetAll{"Reset All"};
  juce::TextButton close{"Close"};
  juce::Label status;
  ui::ErrorPopup popup;
  juce::Rectangle<int> viewportPanel;
  juce::Rectangle<int> chip;
  juce::Rectangle<int> glyph;
  int shownBank = 0;
};

} // namespace sorvane::prototype
