#include "bench/support/BenchSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane::bench {
namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
  }
};

std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv)
    out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int runWithStdout(const std::vector<std::string>& argv, int outFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto args = argvOf(argv);
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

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
  const auto start = std::chrono::steady_clock::now();
  const int rc = runWithStdout(argv, fd);
  const auto end = std::chrono::steady_clock::now();
  ::close(fd);
  if (rc != 0)
    return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

std::optional<std::string> commandOutput(const std::vector<std::string>& argv) {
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
  if (peerPerSecond && *peerPerSecond > 0)
    std::printf("%s: ours %.3g %s, %s %.3g %s, ratio %.2f\n", what.c_str(), oursPerSecond, unit.c_str(), peer.c_str(),
                *peerPerSecond, unit.c_str(), oursPerSecond / *peerPerSecond);
  else
    std::printf("%s: ours %.3g %s, %s unavailable\n", what.c_str(), oursPerSecond, unit.c_str(), peer.c_str());
  std::fflush(stdout);
}

} // namespace sorvane::bench
