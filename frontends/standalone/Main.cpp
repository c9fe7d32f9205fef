#include "app/Application.h"
#include "release/StartupDelegation.h"

// Our own entry instead of JUCE's macro: the release check decides first
// whether this program starts at all.
int main(int argc, char* argv[]) {
  const auto delegation = sorvane::update::lifecycle::delegateToSelectedRelease();
  if (delegation.handled)
    return delegation.exitCode;
  juce::JUCEApplicationBase::createInstance = &sorvane::prototype::createApplication;
  return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
