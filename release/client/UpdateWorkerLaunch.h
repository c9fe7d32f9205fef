#pragma once

#include "platform/Cancellation.h"
#include "release/ChildStartup.h"
#include "release/StartupDelegation.h"

#include <future>
#include <string>

namespace sorvane::update {

// Keeps the module holding `address` loaded until the process ends.
bool retainModule(const void* address);

// Starts the selected release's worker as a protected child with the
// worker's argument list; the future holds its exit.
std::future<lifecycle::ChildExit> startUpdateWorker(const lifecycle::CurrentRelease& current, bool manual);

// The worker's exit, waiting for it until the flag is set; then throws
// std::runtime_error "Stopped waiting for the update worker." (the worker
// itself goes on).
lifecycle::ChildExit waitForUpdateWorker(std::future<lifecycle::ChildExit>& exit, platform::CancelFlag cancel);

// One whole check of the current release: the worker's exit code as the
// sentence the Updates dialog shows.
std::string runUpdateCheck(bool manual, platform::CancelFlag cancel);

} // namespace sorvane::update
