/*
 * Gives benchmarks their measuring tools: running peer programs, reading clocks and memory
 * counters, repeating work and printing figures beside the machine's load. Peer programs go
 * through one spawn-and-wait path, and captured output passes through a file in a scratch folder
 * that is created on first use. Repetition helpers build on one loop that collects seconds, sorts
 * them and takes the median. The brief-mode environment variable is read afresh on each query and
 * cuts repetition down to a single pass.
 */
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane::bench {
namespace {

// Owns the folder for the life of the object. If creation fails, `path` stays empty and the
// destructor has nothing to remove; errors during removal are swallowed because a destructor must
// not throw.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, so the string holds the real name
    // afterwards.
    if (mkdtemp(pattern.data()) != nullptr)
      path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
  }
};

// The result borrows the strings' buffers, so `argv` must outlive it and stay unchanged. The
// closing null pointer is how the spawned program's argument list ends.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv)
    out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Returns the exit status, or -1 when the program could not be started or waited for, or was ended
// by a signal. `argv` needs at least the program name, which is looked up on PATH.
int runWithStdout(const std::vector<std::string>& argv, int outFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate does not inherit close-on-exec, so the child keeps its standard output while the
  // original descriptor closes on exec.
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto args = argvOf(argv);
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  // A signal can interrupt the wait before the child ends; retrying avoids reporting a failure and
  // leaving the child unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Only the first character counts: unset, empty and "0" mean false, while "1" or "yes" mean true.
bool briefMode() {
  const char* v = std::getenv("SORVANE_BENCH_BRIEF");
  return v != nullptr && *v != '\0' && *v != '0';
}

const std::filesystem::path& scratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

std::optional<double> timeCommand(const std::vector<std::string>& argv,
                                  const std::optional<std::filesystem::path>& stdoutFile) {
  int fd = stdoutFile ? ::open(stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                      : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  // The output is opened before the clock starts, but process start-up and exit are part of the
  // measured time.
  const auto start = std::chrono::steady_clock::now();
  const int rc = runWithStdout(argv, fd);
  const auto end = std::chrono::steady_clock::now();
  ::close(fd);
  if (rc != 0)
    return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

std::optional<std::string> commandOutput(const std::vector<std::string>& argv) {
  // Every call reuses and truncates this one file, so calls must not overlap across threads.
  auto file = scratchFolder() / "command-output.txt";
  if (!timeCommand(argv, file))
    return std::nullopt;
  std::string text;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

std::optional<double> opensslSha256BytesPerSecond() {
  // The machine-readable form ends in "+F:<n>:sha256:<bytes per second>".
  const auto out = commandOutput(
      {"openssl", "speed", "-evp", "sha256", "-bytes", "16384", "-seconds", briefMode() ? "1" : "3", "-mr"});
  if (!out)
    return std::nullopt;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    // Tests for the prefix at position 0 only. The first matching line decides the result:
    // "+F:1:sha256:2500.00" gives 2500 from the text after its last colon, and text that is no
    // number gives nothing.
    if (line.rfind("+F:", 0) != 0)
      continue;
    try {
      return std::stod(line.substr(line.rfind(':') + 1));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void printComparison(const std::string& what, double oursPerSecond, const std::string& peer,
                     std::optional<double> peerPerSecond, const std::string& unit) {
  const auto load = machineLoad();
  // A zero peer figure is treated like a missing one, which keeps the division defined. Both rates
  // must share `unit`; 600 against 400 prints ratio 1.50, so above 1 means ours is faster.
  if (peerPerSecond && *peerPerSecond > 0)
    std::printf("%s: ours %.3g %s, %s %.3g %s, ratio %.2f (%s)\n", what.c_str(), oursPerSecond, unit.c_str(),
                peer.c_str(), *peerPerSecond, unit.c_str(), oursPerSecond / *peerPerSecond, load.c_str());
  else
    std::printf("%s: ours %.3g %s, %s unavailable (%s)\n", what.c_str(), oursPerSecond, unit.c_str(), peer.c_str(),
                load.c_str());
  std::fflush(stdout);
}

std::string machineLoad() {
  double load[3] = {0.0, 0.0, 0.0};
  char text[96];
  if (::getloadavg(load, 3) != 3)
    return "load unknown";
  std::snprintf(text, sizeof text, "load %.2f %.2f %.2f on %ld processors", load[0], load[1], load[2],
                ::sysconf(_SC_NPROCESSORS_ONLN));
  return text;
}

void printLoad(const std::string& what) {
  std::printf("%s: %s\n", what.c_str(), machineLoad().c_str());
  std::fflush(stdout);
}

void printMedianTarget(const std::string& what, double medianMs, double targetMs) {
  // The target is a strict bound: a median exactly equal to it counts as missed.
  std::printf("%s: median %.4f ms, target under %.1f ms%s (%s)\n", what.c_str(), medianMs, targetMs,
              medianMs < targetMs ? "" : ", missed", machineLoad().c_str());
  std::fflush(stdout);
}

double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Covers only children already waited for, and accumulates over the process's life. Take the
// difference around `timeCommand`, which waits for its child, to get the cost of one command.
double childProcessSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

namespace {

// A "<field>:   <n> kB" line of /proc/self/status, in bytes.
std::uint64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The colon makes the whole field name match, not just its beginning. strtoull skips the padding
  // and stops at the unit, so "VmRSS:   2048 kB" gives 2097152.
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
  return 0;
}

} // namespace

std::uint64_t residentBytes() {
  return statusBytes("VmRSS");
}

std::uint64_t peakResidentBytes() {
  return statusBytes("VmHWM");
}

// The temporary stream closes at the end of its statement, so the request is flushed before this
// returns. Calling `releaseFreeMemory` first makes the new peak start without the allocator's
// spare pages.
void resetPeakResident() {
  // "5" resets the peak to the present resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
}

void releaseFreeMemory() {
  ::malloc_trim(0);
}

// The monotonic clock has an arbitrary origin but is unaffected by changes to the system time, so
// only differences between two readings mean anything.
double wallSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// passes(3) gives -1, 0, 1, 2. Brief mode returns 0 rather than -1, because `Samples::add` would
// drop the only figure otherwise.
std::vector<int> passes(int count) {
  if (briefMode())
    return {0};
  std::vector<int> all{-1};
  for (int i = 0; i < count; ++i)
    all.push_back(i);
  return all;
}

void Samples::add(int pass, double value) {
  if (pass >= 0)
    values_.push_back(value);
}

double Samples::median() const {
  if (values_.empty())
    return 0.0;
  // Sorts a copy, so the stored figures keep their order. An even count averages the middle two:
  // 1, 2, 4, 10 gives 3.
  auto sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t mid = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[mid] : 0.5 * (sorted[mid - 1] + sorted[mid]);
}

// Tells "no figures" apart from a true median of 0, in the form `printComparison` takes for a
// peer.
std::optional<double> Samples::medianIfAny() const {
  if (values_.empty())
    return std::nullopt;
  return median();
}

Timing repeat(const std::function<double()>& run, const Repetitions& how) {
  const bool brief = briefMode();
  if (how.warmUp && !brief)
    (void)run();
  std::vector<double> times;
  // Starts after the warm-up, so that run does not count towards the minimum time. The limit uses
  // elapsed wall time, including work that `run` leaves out of the seconds it returns.
  const double start = wallSeconds();
  // The body runs before the test, so `times` is never empty below, even with `repetitions` at 0.
  // By default, a run of 0.5 s stops after 5, while one of 0.1 s goes on for about 10 until a
  // second has passed.
  do
    times.push_back(run());
  while (!brief && (static_cast<int>(times.size()) < how.repetitions || wallSeconds() - start < how.minimumSeconds));
  std::sort(times.begin(), times.end());
  Timing t;
  t.runs = static_cast<int>(times.size());
  const std::size_t mid = times.size() / 2;
  t.median = times.size() % 2 == 1 ? times[mid] : 0.5 * (times[mid - 1] + times[mid]);
  t.fastest = times.front();
  t.slowest = times.back();
  return t;
}

Timing repeatTimed(const std::function<void()>& run, const Repetitions& how) {
  return repeat(
      [&] {
        const double start = wallSeconds();
        run();
        return wallSeconds() - start;
      },
      how);
}

double medianMs(const std::function<void()>& run) {
  return repeatTimed(run).median * 1000.0;
}

Distribution distribution(std::vector<double> values) {
  Distribution d;
  d.count = values.size();
  if (values.empty())
    return d;
  double total = 0.0;
  for (double v : values)
    total += v;
  std::sort(values.begin(), values.end());
  // Picks an existing value at the truncated index, without interpolating; the minimum keeps it
  // within the array. For 1, 2, 4, 10 the median here is index 2, so 4, where `Samples::median`
  // gives 3. With 100 values, p999 is already the maximum.
  const auto at = [&](double share) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
  };
  d.mean = total / static_cast<double>(values.size());
  d.median = at(0.5);
  d.p99 = at(0.99);
  d.p999 = at(0.999);
  d.maximum = values.back();
  return d;
}

bool runGoogleBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* reporter) {
  // Matches by prefix, so "--benchmark_repetitions=10" counts as given and suppresses the default
  // for it.
  const auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
        return true;
    return false;
  };
  std::vector<std::string> extra;
  if (!briefMode()) {
    // Reporting aggregates only goes with the default repetitions; a caller who sets the
    // repetitions also chooses what is reported.
    if (!given("--benchmark_repetitions"))
      extra.insert(extra.end(), {"--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"});
    if (!given("--benchmark_min_time"))
      extra.emplace_back("--benchmark_min_time=0.2");
    if (!given("--benchmark_min_warmup_time"))
      extra.emplace_back("--benchmark_min_warmup_time=0.2");
  }
  // `args` points into `argv` and `extra`, so `extra` must not change from here on. Initialize
  // removes the flags it recognises from this copy and lowers `count`; the caller's `argc` and
  // `argv` stay as they were.
  std::vector<char*> args(argv, argv + argc);
  for (auto& e : extra)
    args.push_back(e.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return false;
  printLoad("Google benchmarks");
  if (reporter != nullptr)
    benchmark::RunSpecifiedBenchmarks(reporter);
  else
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

} // namespace sorvane::bench
