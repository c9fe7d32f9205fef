#include "workspace/session/ExclusiveLane.h"

#include <chrono>
#include <memory>
#include <thread>

namespace sorvane::prototype::workspace {
namespace {

// The lock once it is this job's turn; not owned when the lane interrupted
// the job first. Polled rather than timed: ThreadSanitizer does not see a
// timed mutex's lock.
std::unique_lock<std::mutex> awaitTurn(std::mutex& exclusion) {
  std::unique_lock lock(exclusion, std::defer_lock);
  const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
  while (!lock.try_lock()) {
    if (job == nullptr || job->shouldExit())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return lock;
}

class HeldJob : public juce::ThreadPoolJob {
public:
  HeldJob(std::mutex& exclusion, juce::ThreadPoolJob* job, bool owned)
      : juce::ThreadPoolJob(job->getJobName()), exclusion(exclusion), job(job), owned(owned) {}
  ~HeldJob() override {
    if (!owned)
      job.release();
  }

  JobStatus runJob() override {
    const auto turn = awaitTurn(exclusion);
    return turn.owns_lock() ? job->runJob() : jobHasFinished;
  }

private:
  std::mutex& exclusion;
  std::unique_ptr<juce::ThreadPoolJob> job;
  bool owned;
};

} // namespace

void ExclusiveLane::addJob(std::function<void()> job) {
  pool.addJob([this, job = std::move(job)] {
    if (const auto turn = awaitTurn(exclusion); turn.owns_lock())
      job();
  });
}

void ExclusiveLane::addJob(juce::ThreadPoolJob* job, bool deleteJobWhenFinished) {
  pool.addJob(new HeldJob(exclusion, job, deleteJobWhenFinished), true);
}

bool ExclusiveLane::removeAllJobs(bool interruptRunningJobs, int timeoutMs) {
  return pool.removeAllJobs(interruptRunningJobs, timeoutMs);
}

} // namespace sorvane::prototype::workspace
