#include "app/Application.h"
#include "app/ui/SettingsDialog.h"
#include "app/ui/UpdateEntry.h"
#include "platform/SingleInstance.h"
#include "platform/Utf8Validation.h"
#include "release/ProductionConfiguration.h"
#include "release/StartupDelegation.h"
#include "release/client/AutomaticChecks.h"
#include "release/client/UpdateCheck.h"
#include "release/client/UpdateSettingsStore.h"
#include "release/client/UpdateWorkerLaunch.h"

#include <cstdio>
#include <cstring>

namespace {

// The Updates dialog and its session, made on first use and gone with the
// rest of the user interface at shutdown.
struct UpdatesOwner : juce::DeletedAtShutdown {
  UpdatesOwner()
      : holder({sorvane::update::loadUpdateSettings, sorvane::update::saveUpdateSettings,
                sorvane::update::runUpdateCheck, sorvane::update::cancelUpdate},
               sorvane::update::startAutomaticUpdateChecks) {
    sorvane::update::retainModule(reinterpret_cast<const void*>(&sorvane::update::loadUpdateSettings));
  }
  ~UpdatesOwner() override { instance = nullptr; }

  static sorvane::update::SettingsDialogHolder& holderOf() {
    if (instance == nullptr)
      instance = new UpdatesOwner();
    return instance->holder;
  }

  static inline UpdatesOwner* instance = nullptr;
  sorvane::update::SettingsDialogHolder holder;
};

// Only a build with an update endpoint has an update client; others keep
// "Updates are not set up in this build.".
void connectUpdates() {
  try {
    sorvane::update::unified::productionConfiguration();
  } catch (const std::exception&) {
    return;
  }
  auto& entry = sorvane::ui::updateEntry();
  entry.showDialog = [] { UpdatesOwner::holderOf().show(true); };
  entry.automaticCheck = [] { UpdatesOwner::holderOf().show(false); };
}

} // namespace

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

  connectUpdates();
  juce::JUCEApplicationBase::createInstance = &sorvane::prototype::createApplication;
  return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
