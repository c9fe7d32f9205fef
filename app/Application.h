#pragma once

#include "app/MainWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace sorvane::prototype {

// The standalone program's JUCE application: applies the stored appearance
// and pad keys, then opens the main window.
class Application : public juce::JUCEApplication {
public:
  const juce::String getApplicationName() override { return "Sorvane 3.7.1"; }
  const juce::String getApplicationVersion() override { return "3.7.1"; }
  // JUCE's own lock is shared by all users on Linux; one instance per user
  // is the program's own business.
  bool moreThanOneInstanceAllowed() override { return true; }

  void initialise(const juce::String& commandLine) override;
  void shutdown() override;
  void anotherInstanceStarted(const juce::String& commandLine) override;
  void systemRequestedQuit() override;

  MainWindow* mainWindow() const { return window.get(); }

private:
  void handleCommandLine(const juce::String& commandLine);

  std::unique_ptr<MainWindow> window;
};

juce::JUCEApplicationBase* createApplication();

} // namespace sorvane::prototype
