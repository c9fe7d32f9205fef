#pragma once

#include "app/MainWindow.h"
#include "browser/BrowserWaveformScheduler.h"
#include "platform/SingleInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace sorvane::prototype {

// The standalone program's JUCE application: applies the stored appearance
// and pad keys, opens the main window, hands command-line files to it and
// runs the automatic update check once, 15 s after start.
class Application : public juce::JUCEApplication, public juce::Timer {
public:
  static constexpr int automaticUpdateDelayMs = 15000;

  const juce::String getApplicationName() override { return "Sorvane 3.7.1"; }
  const juce::String getApplicationVersion() override { return "3.7.1"; }
  // JUCE's own lock is shared by all users on Linux; one instance per user
  // is the program's own business (its entry point forwards later launches).
  bool moreThanOneInstanceAllowed() override { return true; }

  void initialise(const juce::String& commandLine) override;
  void shutdown() override;
  void anotherInstanceStarted(const juce::String& commandLine) override;
  void systemRequestedQuit() override;

  // A later launch's arguments, as its entry point sent them.
  void anotherInstanceStartedWith(const juce::StringArray& arguments);

  void timerCallback() override;

  MainWindow* mainWindow() const { return window.get(); }

  // The automatic, non-interactive update check. The program's entry sets it
  // where an update client exists; unset, the timer has nothing to call.
  static std::function<void()>& automaticUpdateCheck();

  // The lock of the first instance, taken by the entry point before JUCE
  // starts; later launches' lists reach the application through it.
  static void setInstanceChannel(std::unique_ptr<platform::SingleInstance> channel);
  // This launch's arguments, checked by the entry point.
  static void setLaunchArguments(const std::vector<std::string>& arguments);

private:
  void handleCommandLine(const juce::StringArray& tokens);

  // Keeps the shared waveform scheduler alive from before the main window
  // until after it is gone, so no view outlives the module it analyses with.
  std::unique_ptr<BrowserWaveformScheduler::ModuleLifetime> waveformModuleLease;
  std::unique_ptr<MainWindow> window;
};

juce::JUCEApplicationBase* createApplication();

} // namespace sorvane::prototype
