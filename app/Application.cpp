#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PreferenceFiles.h"

namespace sorvane::prototype {

void Application::initialise(const juce::String& commandLine) {
  // JUCE picks its sans-serif face from a fixed list; this one has the
  // program's dashes, middle dots, check marks and ellipses.
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  ui::setAppearance(ui::readAppearancePreference(ui::appearancePreferenceFile()));
  ui::setPadKeyBindings(ui::readPadKeyBindings(ui::padKeysPreferenceFile()));
  window = std::make_unique<MainWindow>();
  handleCommandLine(commandLine);
}

void Application::shutdown() {
  window.reset();
}

void Application::anotherInstanceStarted(const juce::String& commandLine) {
  handleCommandLine(commandLine);
}

void Application::handleCommandLine(const juce::String& commandLine) {
  const auto files = splitCommandLine(commandLine);
  if (files.isEmpty())
    return;
  // Opening projects and loading sounds belong to the workspace.
}

void Application::systemRequestedQuit() {
  quit();
}

juce::JUCEApplicationBase* createApplication() {
  return new Application();
}

} // namespace sorvane::prototype
