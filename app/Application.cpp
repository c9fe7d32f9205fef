#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/ui/AppearanceState.h"
#include "app/ui/PreferenceFiles.h"
#include "app/ui/UpdateEntry.h"

namespace sorvane::prototype {

std::function<void()>& Application::automaticUpdateCheck() {
  // Shared with the About button's own timer; the update client starts
  // its check only once however many owners ask.
  return ui::updateEntry().automaticCheck;
}

namespace {

std::unique_ptr<platform::SingleInstance>& instanceChannel() {
  static std::unique_ptr<platform::SingleInstance> channel;
  return channel;
}

juce::StringArray& launchArguments() {
  static juce::StringArray arguments;
  return arguments;
}

juce::StringArray toStringArray(const std::vector<std::string>& arguments) {
  juce::StringArray list;
  for (const auto& argument : arguments)
    list.add(juce::String::fromUTF8(argument.data(), (int)argument.size()));
  return list;
}

} // namespace

void Application::setLaunchArguments(const std::vector<std::string>& arguments) {
  launchArguments() = toStringArray(arguments);
}

void Application::setInstanceChannel(std::unique_ptr<platform::SingleInstance> channel) {
  instanceChannel() = std::move(channel);
}

void Application::initialise(const juce::String&) {
  // JUCE picks its sans-serif face from a fixed list; this one has the
  // program's dashes, middle dots, check marks and ellipses.
  juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
  ui::setAppearance(ui::readAppearancePreference(ui::appearancePreferenceFile()));
  ui::setPadKeyBindings(ui::readPadKeyBindings(ui::padKeysPreferenceFile()));
  waveformModuleLease = std::make_unique<BrowserWaveformScheduler::ModuleLifetime>();
  window = std::make_unique<MainWindow>();
  // The argument array as the system gave it: joining and splitting again
  // would break names with quotes in them.
  handleCommandLine(launchArguments());
  if (auto& channel = instanceChannel())
    channel->setReceiver([](std::vector<std::string> arguments) {
      juce::MessageManager::callAsync([list = toStringArray(arguments)] {
        if (auto* application = dynamic_cast<Application*>(juce::JUCEApplicationBase::getInstance()))
          application->anotherInstanceStartedWith(list);
      });
    });
  startTimer(automaticUpdateDelayMs);
}

void Application::shutdown() {
  stopTimer();
  // Later launches start their own instance from here on.
  instanceChannel().reset();
  window.reset();
  waveformModuleLease.reset();
}

void Application::timerCallback() {
  stopTimer();
  if (auto& check = automaticUpdateCheck())
    check();
}

void Application::anotherInstanceStarted(const juce::String& commandLine) {
  handleCommandLine(splitCommandLine(commandLine));
}

void Application::anotherInstanceStartedWith(const juce::StringArray& arguments) {
  handleCommandLine(arguments);
}

void Application::handleCommandLine(const juce::StringArray& tokens) {
  const auto request = routeCommandLine(tokens);
  if (request.kind == CommandLineRequest::Kind::none || window == nullptr)
    return;
  if (auto* view = window->instrumentView())
    view->openFromCommandLine(request);
}

void Application::systemRequestedQuit() {
  auto* view = window != nullptr ? window->instrumentView() : nullptr;
  if (view == nullptr) {
    quit();
    return;
  }
  // The workspace asks about unsaved changes first; a cancel keeps running.
  view->workspace().requestClose([] { juce::JUCEApplicationBase::quit(); });
}

juce::JUCEApplicationBase* createApplication() {
  return new Application();
}

} // namespace sorvane::prototype
