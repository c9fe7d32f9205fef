#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace benchmark {
class BenchmarkReporter;
}

namespace sorvane::bench {

// True when scripts/bench --brief runs us (CI): use small inputs, one pass.
bool briefMode();

// A private scratch folder for this benchmark process, removed at exit.
const std::filesystem::path& scratchFolder();

// Runs a peer program (argv form, no shell) with its output sent to
// /dev/null or to `stdoutFile`, and returns its wall time in seconds, or
// nothing when it could not run or failed.
std::optional<double> timeCommand(const std::vector<std::string>& argv,
                                  const std::optional<std::filesystem::path>& stdoutFile = std::nullopt);

// Runs a program and returns its standard output, or nothing on failure.
std::optional<std::string> commandOutput(const std::vector<std::string>& argv);

// Bytes per second that `openssl speed -evp sha256` reports for 16 KiB
// blocks on this machine, or nothing when it cannot run.
std::optional<double> opensslSha256BytesPerSecond();

// Prints one comparison line: "<what>: ours X, <peer> Y, ratio Z (load)".
void printComparison(const std::string& what, double oursPerSecond, const std::string& peer,
                     std::optional<double> peerPerSecond, const std::string& unit);

// "load 1.23 4.56 7.89 on 15 processors": the load averages over 1, 5 and
// 15 minutes, printed with every figure (a busy machine slows a run down).
std::string machineLoad();
// Prints "<what>: <machine load>".
void printLoad(const std::string& what);
// Prints "<what>: median X ms, target under Y ms[, missed] (<machine load>)"
// at once, so a slow later figure cannot hide it.
void printMedianTarget(const std::string& what, double medianMs, double targetMs);

// This process's resident memory now and at its peak, in bytes, from
// /proc/self/status (0 where it cannot be read). Resetting the peak makes
// it the resident memory of this moment.
std::uint64_t residentBytes();
std::uint64_t peakResidentBytes();
void resetPeakResident();
// Hands the allocator's free pages back to the system, so that what stays
// resident is what the program holds.
void releaseFreeMemory();

// Thread and process processor time, wall time, and the processor time of
// the children waited for so far, in seconds.
double threadSeconds();
double processSeconds();
double wallSeconds();
double childProcessSeconds();

// How a figure is repeated: one warm-up run first (a fresh process runs its
// first passes at up to twice the steady cost), then at least
// `repetitions` runs and at least `minimumSeconds` of them. Brief mode runs
// once, without a warm-up.
struct Repetitions {
  int repetitions = 5;
  double minimumSeconds = 1.0;
  bool warmUp = true;
};

// The median of the seconds the runs report, with the fastest and slowest.
struct Timing {
  double median = 0.0, fastest = 0.0, slowest = 0.0;
  int runs = 0;
};

// Repeats `run`, which returns the seconds it measured (wall, processor or
// a part of its work), and returns the median. Brief mode runs once.
Timing repeat(const std::function<double()>& run, const Repetitions& how = {});
// The same, `run` timed by the wall clock.
Timing repeatTimed(const std::function<void()>& run, const Repetitions& how = {});
// The median wall time of `run` in milliseconds, repeated as above.
double medianMs(const std::function<void()>& run);

// The passes of a figure measured in turns with its peer, so that a busy
// moment of the machine weighs on both alike: -1 (a warm-up whose figures
// are dropped), then 0 to count - 1. Brief mode: 0 alone.
std::vector<int> passes(int count = 5);

// The figures of those passes; their median is the figure printed.
class Samples {
public:
  // Keeps `value` unless the pass is the warm-up.
  void add(int pass, double value);
  bool empty() const noexcept { return values_.empty(); }
  // 0 when empty.
  double median() const;
  std::optional<double> medianIfAny() const;

private:
  std::vector<double> values_;
};

// Percentiles of per-block times, for real-time figures.
struct Distribution {
  double mean = 0.0, median = 0.0, p99 = 0.0, p999 = 0.0, maximum = 0.0;
  std::size_t count = 0;
};
Distribution distribution(std::vector<double> values);

// Runs the registered Google benchmarks with the warm-up and repetitions
// above (--benchmark_repetitions, a minimum time, the median reported)
// unless the command line sets them; returns false on bad arguments.
bool runGoogleBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr);

} // namespace sorvane::bench
