#pragma once

// Header-only: it needs only Google Benchmark and the support library.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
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

  struct Target {
    std::string name, what;
    double targetMs;
  };

  // The machine's load before the run and now, then for each target that
  // ran (not filtered out) "<what>: median X ms, target under Y ms (met)".
  void printTargets(const std::string& loadBefore, std::initializer_list<Target> targets) const {
    std::printf("machine: before %s, after %s\n", loadBefore.c_str(), machineLoad().c_str());
    for (const Target& target : targets) {
      const auto found = medians.find(target.name);
      if (found == medians.end())
        continue;
      std::printf("%s: median %.3f ms, target under %.1f ms (%s)\n", target.what.c_str(), found->second,
                  target.targetMs, found->second < target.targetMs ? "met" : "missed");
    }
  }
};

} // namespace sorvane::bench
