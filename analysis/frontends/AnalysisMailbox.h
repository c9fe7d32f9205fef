#pragma once

#include "analysis/BackgroundJobs.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace sorvane::prototype {

// Where a front-end's job leaves its one answer. Each request takes a new
// generation, so an answer of an older request is stale and never taken.
// The lock guards the answer only and is never held while an engine runs.
template <typename Result> struct AnalysisMailbox {
  std::atomic<std::uint64_t> generation{0};
  juce::CriticalSection lock;
  std::optional<Result> result;
  std::uint64_t resultGeneration = 0;

  // From a job: kept only while the job is live and its request current.
  void post(const BackgroundJobs::Context& context, std::uint64_t from, Result answer) {
    const juce::ScopedLock held(lock);
    if (context.cancelled() || generation.load() != from)
      return;
    result = std::move(answer);
    resultGeneration = from;
  }

  // From the message thread, for an answer known before any job ran.
  void postNow(std::uint64_t from, Result answer) {
    const juce::ScopedLock held(lock);
    result = std::move(answer);
    resultGeneration = from;
  }

  // Makes what was posted, and whatever is still to come, stale.
  void invalidate() {
    generation.fetch_add(1);
    drop();
  }

  void drop() {
    const juce::ScopedLock held(lock);
    result.reset();
  }

  std::optional<Result> takeCurrent() {
    const juce::ScopedLock held(lock);
    if (!result || resultGeneration != generation.load())
      return std::nullopt;
    auto taken = std::move(result);
    result.reset();
    return taken;
  }
};

// The steps every front-end's take shares: nothing while its job waits or
// runs; an answer of a job that is no longer current is dropped; the posted
// answer; else the pool's failure of the job, built by `failed` from the
// error text. `running` is cleared once the request has ended.
template <typename Result, typename Failed>
std::optional<Result> takeAnalysisResult(const BackgroundJobs::Job& job, AnalysisMailbox<Result>& mailbox,
                                         bool& running, Failed failed) {
  using RunState = BackgroundJobs::RunState;
  BackgroundJobs::JobStatus status;
  if (!job.empty()) {
    status = job.status();
    if (!status.current) {
      mailbox.drop();
      running = false;
      return std::nullopt;
    }
    if (status.state == RunState::Queued || status.state == RunState::Running)
      return std::nullopt;
  }
  if (auto taken = mailbox.takeCurrent()) {
    running = false;
    return taken;
  }
  if (running && !job.empty()) {
    if (status.state == RunState::Failed) {
      running = false;
      return failed(status.error);
    }
    if (status.state == RunState::Cancelled)
      running = false;
  }
  return std::nullopt;
}

} // namespace sorvane::prototype
