#include "app/Application.h"
#include "platform/SingleInstance.h"
#include "platform/Utf8Validation.h"
#include "release/StartupDelegation.h"

#include <cstdio>
#include <cstring>

// Our own entry instead of JUCE's macro: the release check decides first
// whether this program starts at all, and a later launch hands its files to
// the running instance before any window exists.
int main(int argc, char* argv[]) {
  const auto delegation = sorvane::update::lifecycle::delegateToSelectedRelease();
  if (delegation.handled)
    return delegation.exitCode;

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (!sorvane::platform::isValidUtf8(argv[i], std::strlen(argv[i]))) {
      std::fprintf(stderr, "Sorvane: argument %d is not a valid UTF-8 name. Rename the file and try again.\n", i);
      return 1;
    }
    arguments.emplace_back(argv[i]);
  }
  auto acquired = sorvane::platform::SingleInstance::acquireOrForward(arguments);
  if (acquired.forwarded)
    return acquired.exitCode;
  if (!acquired.instance)
    std::fprintf(stderr, "Sorvane: %s. Later launches open their own window.\n", acquired.problem.c_str());
  sorvane::prototype::Application::setInstanceChannel(std::move(acquired.instance));
  sorvane::prototype::Application::setLaunchArguments(arguments);

  juce::JUCEApplicationBase::createInstance = &sorvane::prototype::createApplication;
  return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
