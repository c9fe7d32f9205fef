/*
 * Launches the standalone program of the currently selected release and passes its exit code on as
 * its own. The selection comes first, because the executable path, the store and the child are all
 * derived from it. The launcher stays alive until the child ends.
 */
#include "release/launcher/ProcessMain.h"

#include "release/ChildStartup.h"
#include "release/RelativeLongPath.h"
#include "release/StartupDelegation.h"

namespace sorvane::launcher {

int processMain() noexcept {
  namespace lifecycle = update::lifecycle;
  try {
    // Admits and registers this process: the durable admission its child
    // is started under.
    const lifecycle::CurrentRelease current = lifecycle::selectCurrentRelease();
    const auto standalone = lifecycle::productComponentExecutable(current, 0);
    const lifecycle::ReleaseStore store(current.releaseRoot, current.dependencyRoot, *current.verifier);
    auto arguments = lifecycle::standaloneArguments();
    const auto relative = update::unified::relativeLongPath(standalone, current.selection.releaseDirectory);
    lifecycle::ChildStartup child(store, current.selection, relative, std::move(arguments));
    // A child that cannot be resumed is not waited for.
    if (!child.resume())
      return 1;
    return static_cast<int>(child.wait());
  } catch (...) {
    // The function is noexcept, so an escaping exception would terminate the process; each failure
    // becomes exit code 1, without a message from here.
    return 1;
  }
}

} // namespace sorvane::launcher
