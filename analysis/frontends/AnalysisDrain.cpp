/*
 * Lets an analysis front-end wait for its jobs against one shared deadline and shorten its list of
 * job handles.
 */
#include "analysis/frontends/AnalysisDrain.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>

namespace sorvane::prototype {

void drainAnalysisJobs(const std::vector<BackgroundJobs::Job>& jobs, const char* line) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (const auto& job : jobs) {
    // If the first job takes 2 seconds, the others share 3; past the deadline the clamp to 0 keeps
    // the wait from going negative.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (!job.waitFor(std::max<std::int64_t>(0, left))) {
      juce::Logger::writeToLog(line);
      return;
    }
  }
}

void pruneFinishedJobs(std::vector<BackgroundJobs::Job>& jobs) {
  std::erase_if(jobs, [](const BackgroundJobs::Job& job) { return job.status().done; });
}

} // namespace sorvane::prototype
