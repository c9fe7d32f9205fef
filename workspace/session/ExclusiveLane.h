#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace sorvane::prototype::workspace {

// A single-thread lane whose jobs never overlap those of the other lanes
// sharing its lock: each job holds the lock while it runs. A job still
// waiting for the lock when its lane interrupts it never runs, like one
// still queued, so that draining a lane never waits on another lane's job.
//
// Threads: jobs are added and removed on the message thread; each runs on
// the lane's own thread. A job handed over as a ThreadPoolJob follows its
// own cancel flags once it runs: the lane's interrupt reaches the wrapper.
class ExclusiveLane {
public:
  explicit ExclusiveLane(std::mutex& exclusion) : exclusion(exclusion) {}

  void addJob(std::function<void()> job);
  void addJob(juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
  // As juce::ThreadPool's: removes the queued jobs, interrupts the running
  // one and waits for it (-1: without a time-out).
  bool removeAllJobs(bool interruptRunningJobs, int timeoutMs);
  int getNumJobs() const { return pool.getNumJobs(); }

private:
  std::mutex& exclusion;
  juce::ThreadPool pool{1};
};

} // namespace sorvane::prototype::workspace
