#pragma once

#include "platform/BackgroundThreads.h"
#include "release/StartupDelegation.h"

#include <cstdint>
#include <functional>

namespace sorvane::update {

// Selects the current release and starts the automatic checks for it;
// every failure is dropped, and a later call tries again.
void startAutomaticUpdateChecks();
// Starts the one automatic-check thread of the process, a thread of
// platform::BackgroundThreads::process(); later calls do nothing once one
// started.
void startAutomaticChecks(const lifecycle::CurrentRelease& current);

struct AutomaticCheckRecord {
  lifecycle::CurrentRelease current;
  std::uint64_t intervalMilliseconds = 300000;
  // Tests only: replaces the sleep between cycles and ends the loop when it
  // returns false.
  std::function<bool()> nextCycle;
};

// The thread's body: every interval, when the check is due, the worker
// without "--manual", waited for. Returns soon after the flag is set.
void runAutomaticChecks(const AutomaticCheckRecord& record, const platform::BackgroundThreads::Stop* stop = nullptr);

} // namespace sorvane::update
