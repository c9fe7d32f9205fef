#pragma once

// The real program (or its peer) measured from outside: spawned under an X
// server of its own, its processor time per thread read from /proc.
// Header-only: the window benchmarks of this folder share it.

#include "bench/support/BenchSupport.h"
#include "tests/support/JackDummyServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane::bench::program {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline pid_t spawnQuiet(std::vector<std::string> args) {
  std::vector<char*> argv(args.size() + 1, nullptr);
  std::transform(args.begin(), args.end(), argv.begin(), [](std::string& a) { return a.data(); });
  // Output and errors go nowhere.
  struct Quiet {
    posix_spawn_file_actions_t actions{};
    Quiet() {
      posix_spawn_file_actions_init(&actions);
      for (int fd : {1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
    ~Quiet() { posix_spawn_file_actions_destroy(&actions); }
  } quiet;
  // Each program leads a process group of its own: the peer's launcher
  // signals its whole group when it is stopped, which would otherwise reach
  // this benchmark and the run that started it.
  struct Group {
    posix_spawnattr_t attributes{};
    Group() {
      posix_spawnattr_init(&attributes);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    ~Group() { posix_spawnattr_destroy(&attributes); }
  } group;
  pid_t pid = -1;
  return posix_spawnp(&pid, argv[0], &quiet.actions, &group.attributes, argv.data(), environ) == 0 ? pid : -1;
}

inline int runQuiet(const std::vector<std::string>& args) {
  const pid_t pid = spawnQuiet(args);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void stopChild(pid_t pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid)
      return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// An X server of our own when none is given.
class XServer {
public:
  XServer() {
    if (std::getenv("DISPLAY") != nullptr)
      return;
    int fds[2];
    if (::pipe(fds) != 0)
      return;
    pid_ =
        spawnQuiet({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty())
      ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~XServer() { stopChild(pid_); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ready() const { return std::getenv("DISPLAY") != nullptr; }

private:
  pid_t pid_ = -1;
};

// A home of first use: no preferences, no recent files, and a runtime
// folder of its own, so the program measured never hands its start to
// another instance running on the machine and quits.
inline void freshHome(const std::string& name) {
  const auto home = scratchFolder() / name;
  fs::remove_all(home);
  for (const char* sub : {"config", "data", "cache", "runtime"})
    fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

// What every run here gets: an X server, a home of first use and a JACK
// server on the dummy driver; says why a run is skipped when one is missing.
class Stage {
public:
  explicit Stage(const char* what) {
    if (!display.ready()) {
      std::printf("%s: skipped, no X server\n", what);
      return;
    }
    freshHome("home");
    jack.emplace(48000, 256);
    if (!jack->running())
      std::printf("%s: skipped, no JACK server\n", what);
  }
  bool ready() const { return jack && jack->running(); }

  // A home of first use and a JACK server of its own for the next program:
  // the one before, stopped by a signal, leaves a synchronous server that
  // waits on its client for good, and a program started after it finds no
  // audio and idles.
  void nextProgram(const std::string& home) {
    freshHome(home);
    jack.reset();
    jack.emplace(48000, 256);
  }

private:
  XServer display;
  std::optional<test::JackDummyServer> jack;
};

// Clock ticks of user and system time per thread name.
inline std::map<std::string, long long> threadTicks(pid_t pid) {
  std::map<std::string, long long> ticks;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    // Other threads take the program's name too: the main thread is named
    // apart.
    const bool main = task.path().filename() == std::to_string(pid);
    const std::string name = main ? "main" : text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14)
        utime = std::stoll(field);
      if (i == 15) {
        stime = std::stoll(field);
        break;
      }
    }
    ticks[name] += utime + stime;
  }
  return ticks;
}

struct Figure {
  double total = 0.0;
  std::map<std::string, double> byThread;
  double thread(const std::string& name) const {
    const auto found = byThread.find(name);
    return found != byThread.end() ? found->second : 0.0;
  }
};

// Percent of one core over the time `during` takes, in all and per thread
// name.
template <typename During> Figure measureDuring(pid_t pid, During&& during) {
  const auto before = threadTicks(pid);
  const auto start = std::chrono::steady_clock::now();
  during();
  const auto after = threadTicks(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perTick = 100.0 / (double)::sysconf(_SC_CLK_TCK) / wall;
  Figure figure;
  for (const auto& [name, ticks] : after) {
    const auto was = before.find(name);
    const double used = (double)(ticks - (was != before.end() ? was->second : 0)) * perTick;
    figure.byThread[name] += used;
    figure.total += used;
  }
  return figure;
}

inline Figure measure(pid_t pid, double seconds) {
  return measureDuring(pid, [seconds] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
}

// The median by `key` of the repetitions.
template <typename Key> Figure median(std::vector<Figure> figures, Key&& key) {
  std::sort(figures.begin(), figures.end(), [&](const Figure& a, const Figure& b) { return key(a) < key(b); });
  return figures[figures.size() / 2];
}

inline std::string describe(const Figure& figure) {
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& [name, percent] : figure.byThread)
    if (percent >= 0.05)
      threads.emplace_back(percent, name);
  std::sort(threads.rbegin(), threads.rend());
  char line[96];
  std::snprintf(line, sizeof line, "%.2f %% of a core", figure.total);
  std::string text = line;
  for (std::size_t i = 0; i < threads.size() && i < 5; ++i) {
    std::snprintf(line, sizeof line, "%s%s %.2f %%", i == 0 ? " (" : ", ", threads[i].second.c_str(), threads[i].first);
    text += line;
  }
  return threads.empty() ? text : text + ")";
}

inline std::optional<std::string> windowOf(pid_t pid) {
  const auto out = commandOutput({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  if (!out || out->empty())
    return std::nullopt;
  return out->substr(0, out->find('\n'));
}

// The processes `pid` started, read from /proc.
inline std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long long parent = 0;
    if (fields >> state >> parent && parent == pid)
      children.push_back(static_cast<pid_t>(std::stoll(name)));
  }
  return children;
}

// A started program with its shown window, or nothing after a minute. The
// window may belong to a process the started one runs (the peer watches
// over a child that shows the window): `program` is the one measured.
struct Shown {
  pid_t pid = -1;
  pid_t program = -1;
  std::string window;
};

// Ends the program and the process that started it.
inline void stopShown(const Shown& shown) {
  if (shown.program > 0 && shown.program != shown.pid) {
    ::kill(shown.program, SIGTERM);
    for (int i = 0; i < 100 && ::kill(shown.program, 0) == 0; ++i)
      std::this_thread::sleep_for(20ms);
    ::kill(shown.program, SIGKILL);
  }
  stopChild(shown.pid);
}

inline std::optional<Shown> startShown(const std::vector<std::string>& argv) {
  Shown shown;
  shown.pid = spawnQuiet(argv);
  if (shown.pid <= 0)
    return std::nullopt;
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(100ms);
    std::vector<pid_t> candidates{shown.pid};
    const auto children = childrenOf(shown.pid);
    candidates.insert(candidates.end(), children.begin(), children.end());
    for (const pid_t candidate : candidates)
      if (const auto window = windowOf(candidate)) {
        shown.window = *window;
        shown.program = candidate;
        return shown;
      }
  }
  for (const pid_t child : childrenOf(shown.pid))
    ::kill(child, SIGKILL);
  stopChild(shown.pid);
  return std::nullopt;
}

// The peer drum machine's program, where it is installed.
inline std::optional<std::string> peerProgram() {
  const auto path = commandOutput({"sh", "-c", "command -v hydrogen"});
  if (!path || path->empty())
    return std::nullopt;
  return path->substr(0, path->find('\n'));
}

} // namespace sorvane::bench::program
