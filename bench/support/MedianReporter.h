#pragma once

// Header-only: it needs only Google Benchmark, which the support library
// links already.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sorvane::bench {

// Keeps each benchmark's median wall time (the single run in brief mode),
// so a program can print its figures against their targets at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> medians;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // "<what>: median X ms, target under Y ms (met)"; nothing when `name`
  // did not run (filtered out).
  void printTarget(const std::string& name, const std::string& what, double targetMs) const {
    const auto found = medians.find(name);
    if (found == medians.end())
      return;
    std::printf("%s: median %.3f ms, target under %.1f ms (%s)\n", what.c_str(), found->second, targetMs,
                found->second < targetMs ? "met" : "missed");
  }
};

} // namespace sorvane::bench
