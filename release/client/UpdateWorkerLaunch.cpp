/*
 * Starts the update worker of the selected release, waits for it and reports the outcome as a
 * sentence. runUpdateCheck chains the steps: select the release, start the worker, wait with
 * cancellation, translate the exit code. Before a worker starts, the module containing this code
 * is pinned in memory, and a failure to pin it means that no worker is started.
 */
#include "release/client/UpdateWorkerLaunch.h"

#include "release/RelativeLongPath.h"
#include "release/client/UpdateCheck.h"
#include "release/client/UpdateSettingsStore.h"

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace sorvane::update {

namespace {

// Only its address counts: it lies inside this module, which lets dladdr find the module's file.
const int moduleMarker = 0;

} // namespace

bool retainModule(const void* address) {
  if (address == nullptr)
    throw std::runtime_error("Module retention requires an address in the module.");
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    throw std::runtime_error("Cannot retain the updater module.");
  // The program itself is never unloaded; only a shared module needs the pin.
  std::error_code error;
  const auto program = std::filesystem::canonical("/proc/self/exe", error);
  const auto module = std::filesystem::canonical(info.dli_fname, error);
  if (!error && module == program)
    return true;
  // RTLD_NOLOAD yields a handle only if the module is already loaded, and RTLD_NODELETE keeps it
  // loaded from then on. The handle is never closed.
  void* pinned = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (pinned == nullptr)
    throw std::runtime_error("Cannot retain the updater module.");
  return true;
}

std::future<lifecycle::ChildExit> startUpdateWorker(const lifecycle::CurrentRelease& current, bool manual) {
  try {
    retainModule(&moduleMarker);
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot retain the updater module.");
  }
  const auto executable = lifecycle::componentExecutable(current, "worker");
  // The child is named relative to its release directory, not by its absolute path.
  const auto relative = unified::relativeLongPath(executable, current.selection.releaseDirectory);
  return lifecycle::startAsyncChild(current.releaseRoot, current.dependencyRoot, current.verifier, current.selection,
                                    relative,
                                    workerArguments(current.releaseRoot, current.dependencyRoot,
                                                    current.selection.number, current.selection.digest, manual));
}

lifecycle::ChildExit waitForUpdateWorker(std::future<lifecycle::ChildExit>& exit, platform::CancelFlag cancel) {
  // Waits in slices of 50 ms, so a cancellation is noticed at the next slice. A finished worker
  // wins over a flag set at the same time, because readiness is tested first.
  while (exit.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (platform::isCancelled(cancel))
      throw std::runtime_error("Stopped waiting for the update worker.");
  // Empties the future, so it can be waited for only once; a failure stored in it is thrown here.
  return exit.get();
}

std::string runUpdateCheck(bool manual, platform::CancelFlag cancel) {
  auto current = lifecycle::selectCurrentRelease();
  auto worker = startUpdateWorker(current, manual);
  const auto exit = waitForUpdateWorker(worker, cancel);
  // Preferences are loaded only for exit code 10, after the worker has ended; for other codes the
  // value has no effect on the text.
  const bool activation = exit.exitCode == 10 ? loadUpdateSettings().activationEnabled : true;
  return updateCheckStatus(exit.exitCode, activation);
}

} // namespace sorvane::update
