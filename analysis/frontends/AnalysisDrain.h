#pragma once

#include "analysis/BackgroundJobs.h"

#include <vector>

namespace sorvane::prototype {

// What a front-end's destructor waits for: every job it started, with one
// budget of 5 seconds from the start of the walk. The first job still
// running then writes `line` to the application log once and the wait
// stops; that job finds its generation outdated when it ends.
void drainAnalysisJobs(const std::vector<BackgroundJobs::Job>& jobs, const char* line);

// Drops the handles of jobs that have completed, keeping the order.
void pruneFinishedJobs(std::vector<BackgroundJobs::Job>& jobs);

} // namespace sorvane::prototype
