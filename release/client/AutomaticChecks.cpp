/*
 * Runs a background loop that starts an update worker whenever a check is due, then waits for the
 * configured interval. The loop is started at most once per process, guarded by a mutex and a
 * flag. Errors inside a cycle are swallowed, so one failed check does not end the loop.
 */
#include "release/client/AutomaticChecks.h"

#include "release/ProductionConfiguration.h"
#include "release/WorkerPolicy.h"
#include "release/client/UpdateCheck.h"
#include "release/client/UpdateWorkerLaunch.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace sorvane::update {

namespace {

const int moduleMarker = 0;
std::mutex startMutex;
bool started = false;

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Swallows every error, so a caller never sees that the checks failed to start;
// startAutomaticChecks lets them through.
void startAutomaticUpdateChecks() {
  try {
    startAutomaticChecks(lifecycle::selectCurrentRelease());
  } catch (...) {
  }
}

void startAutomaticChecks(const lifecycle::CurrentRelease& current) {
  // A start that throws leaves the flag clear for the next call.
  const std::lock_guard lock(startMutex);
  if (started)
    return;
  AutomaticCheckRecord record;
  record.intervalMilliseconds = unified::productionConfiguration().automaticCheckInterval;
  retainModule(&moduleMarker);
  record.current = current;
  // The flag takes the result of start, so a refused start can be tried again too.
  started = platform::BackgroundThreads::process().start(
      [record = std::move(record)](const platform::BackgroundThreads::Stop& stop) {
        runAutomaticChecks(record, &stop);
      });
}

void runAutomaticChecks(const AutomaticCheckRecord& record, const platform::BackgroundThreads::Stop* stop) {
  const platform::CancelFlag cancel = stop != nullptr ? stop->flag() : nullptr;
  while (!platform::isCancelled(cancel)) {
    try {
      const auto now = secondsNow();
      // A clock set before 1970 gives a negative count, which the cast would turn into a huge
      // time.
      if (now >= 0 && isAutomaticCheckDue(ensurePolicy(record.current.releaseRoot), static_cast<std::uint64_t>(now))) {
        auto worker = startUpdateWorker(record.current, false);
        waitForUpdateWorker(worker, cancel);
      }
    } catch (...) {
    }
    // When set, nextCycle replaces the wait and decides whether another cycle runs.
    if (record.nextCycle) {
      if (!record.nextCycle())
        return;
      continue;
    }
    const std::chrono::milliseconds interval(record.intervalMilliseconds);
    if (stop == nullptr)
      std::this_thread::sleep_for(interval);
    else if (stop->waitFor(interval))
      return;
  }
}

} // namespace sorvane::update
