// Saving and reading a full controller profile file: 64 profiles, every pad
// mapped to one to three notes and every action bound, about 25,000 lines.
// Saving is the step the page takes after every change, so it must stay
// well under a frame of interaction (target: under 50 ms).
#include "bench/support/BenchSupport.h"
#include "controller/ControllerProfileFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace sorvane;
using prototype::ControllerProfileCollection;

ControllerProfileCollection fullCollection() {
  ControllerProfileCollection collection;
  for (std::size_t p = 0; p < prototype::controllerProfileCollectionMax; ++p) {
    // The escaped bytes make one four-byte UTF-8 character, so every name takes text outside ASCII
    // through writing and reading.
    domain::ControllerProfile profile("Controller " + std::to_string(p) + " \xF0\x9F\xA5\x81", 2);
    for (std::size_t pad = 0; pad < domain::ControllerProfile::padCount; ++pad) {
      std::vector<unsigned> notes;
      // Runs pad % 3 + 1 times: pad 5 gets notes 5, 42 and 79. The offsets 0, 37 and 74 stay
      // distinct modulo 128, so no pad holds a note twice.
      for (std::size_t k = 0; k <= pad % 3; ++k)
        notes.push_back(static_cast<unsigned>((pad + 37 * k) % 128));
      profile.setPadNotes(pad, notes);
    }
    // The second value runs from 1 to 16 and wraps: profile 17 gets 2 again.
    for (std::size_t a = 0; a < domain::controllerActionCount; ++a)
      profile.bindAction(static_cast<domain::ControllerAction>(a),
                         {1, static_cast<std::uint8_t>(1 + p % 16), static_cast<std::uint8_t>(a), true});
    // Odd profiles are left without a shared bank; for the even ones p % 8 is 0, 2, 4 or 6.
    if (p % 2 == 0)
      profile.setSharedBank(static_cast<unsigned>(p % 8));
    collection.profiles.push_back(std::move(profile));
  }
  collection.selectedProfile = 5;
  return collection;
}

// Built once and then shared. main asks for it before the benchmarks start, so neither timed loop
// pays for building it.
const ControllerProfileCollection& collection() {
  static const ControllerProfileCollection full = fullCollection();
  return full;
}

juce::File target() {
  return juce::File((bench::scratchFolder() / "controller-profiles-v1.json").string());
}

// In seconds; SaveReporter sets it and main reads it after the run. It stays 0 when no save was
// reported, for example under a filter, and main then prints no summary.
double medianSaveSeconds = 0;

void SaveProfiles(benchmark::State& state) {
  for (auto _ : state) {
    const auto written = prototype::writeControllerProfileFile(target(), collection());
    if (!written.ok)
      state.SkipWithError(written.error.c_str());
  }
  // The size is read after the loop, so it is that of the file the loop wrote.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * target().getSize());
}
BENCHMARK(SaveProfiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void ReadProfiles(benchmark::State& state) {
  // Writes its own input, outside the timed loop, so this benchmark also works when a filter
  // leaves SaveProfiles out.
  if (!prototype::writeControllerProfileFile(target(), collection()).ok)
    state.SkipWithError("could not write the profile file");
  for (auto _ : state) {
    auto read = prototype::readControllerProfileFile(target());
    if (!read)
      state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * target().getSize());
}
BENCHMARK(ReadProfiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median save time for the summary line.
class SaveReporter : public benchmark::ConsoleReporter {
public:
  // With repetitions and aggregates only, the runs are mean, median and the like, and the name
  // test picks the median. GetAdjustedRealTime() answers in the benchmark's unit, milliseconds,
  // hence the division: 12 becomes 0.012 s.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_name.function_name == "SaveProfiles" &&
          (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
        medianSaveSeconds = run.GetAdjustedRealTime() / 1e3;
    ConsoleReporter::ReportRuns(runs);
  }
};

} // namespace

int main(int argc, char** argv) {
  const auto text = prototype::serialiseProfileCollection(collection());
  std::printf("64 profiles: %zu bytes, %lld lines\n", text.value().size(),
              static_cast<long long>(std::count(text.value().begin(), text.value().end(), '\n') + 1));
  SaveReporter reporter;
  if (!bench::runGoogleBenchmarks(argc, argv, &reporter))
    return 1;
  if (medianSaveSeconds > 0)
    std::printf("Saving 64 controller profiles: median %.1f ms, target under 50 ms: %s (%s)\n", medianSaveSeconds * 1e3,
                medianSaveSeconds < 0.050 ? "met" : "MISSED", bench::machineLoad().c_str());
  return 0;
}
