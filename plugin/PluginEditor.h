#pragma once

#include "app/ui/ContextHelpWindow.h"
#include "app/ui/ErrorPopup.h"
#include "app/ui/SorvaneLookAndFeel.h"
#include "controller/view/ControllerView.h"
#include "plugin/PluginProcessor.h"
#include "workspace/window/AppWorkspace.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace sorvane::plugin {

// The plug-in window: the shared workspace in hosted mode with the host-mode
// Controller page, kept in step with the processor, which outlives it. A
// saved kit that could not be loaded blocks the workspace behind the recovery
// panel until its sounds are located or the current kit is kept. Projects
// and sound files are opened through a chooser and one background job at a
// time. Message thread.
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
  static constexpr int defaultWidth = 1060, defaultHeight = 800;
  static constexpr int minimumWidth = 940, minimumHeight = 740;
  static constexpr int panelWidth = 620, panelHeight = 238;

  // The appearance and pad-key files; empty means the user's own.
  struct PreferenceFiles {
    juce::File appearance;
    juce::File padKeys;
  };

  explicit PluginEditor(PluginProcessor& processor, PreferenceFiles files = {});
  ~PluginEditor() override;

  void childrenChanged() override;
  void paint(juce::Graphics& g) override;
  void resized() override;

  class RecoveryPanel : public juce::Component {
  public:
    void paint(juce::Graphics& g) override;
  };

  // Read by tests, which also press the buttons.
  prototype::AppWorkspace& workspace() { return appWorkspace; }
  prototype::ControllerView& controllerView() { return controller; }
  RecoveryPanel& recoveryPanel() { return panel; }
  juce::Label& recoveryTitle() { return title; }
  juce::Label& recoveryMessage() { return message; }
  juce::TextButton& locateButton() { return locate; }
  juce::TextButton& keepButton() { return keep; }
  ui::ErrorPopup& errorPopup() { return popup; }
  juce::FileChooser* chooser() const { return fileChooser.get(); }
  bool isBusy() const { return busy; }
  std::optional<std::uint64_t> lastSeenRevision() const { return lastSeen; }
  // The number of jobs started since the window opened.
  int jobsStarted() const { return startedJobs; }
  // Tests stand in for the native chooser's answer.
  void answerChooser(const juce::Array<juce::File>& files);

  void timerCallback() override;
  void openHostedProject();
  void keepCurrentKit();

private:
  void chooseFiles(std::optional<std::uint64_t> sequence);
  void chooserAnswered(const juce::Array<juce::File>& files, std::optional<std::uint64_t> sequence);
  void jobFinished(const juce::Result& result, const juce::Array<juce::File>& files,
                   std::optional<std::uint64_t> sequence);
  void syncFromProcessor();
  void forwardCapturedMidi();
  void installCallbacks();
  void removeCallbacks();

  ui::SorvaneLookAndFeel lookAndFeel;
  ui::ContextHelpWindow helpWindow;
  ui::ErrorPopup popup;
  PluginProcessor& owner;
  prototype::AppWorkspace appWorkspace;
  prototype::ControllerView controller;
  std::atomic<bool> closing{false};
  RecoveryPanel panel;
  juce::Label title, message;
  juce::TextButton locate{"Locate Sounds..."}, keep{"Keep Current Kit"};
  juce::ThreadPool jobs{1};
  std::unique_ptr<juce::FileChooser> fileChooser;
  std::optional<std::uint64_t> chooserSequence;
  std::optional<std::uint64_t> lastSeen;
  bool busy = false;
  bool recovering = false;
  int startedJobs = 0;
};

} // namespace sorvane::plugin
