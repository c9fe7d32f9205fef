#pragma once

// A JACK server on the dummy driver, the audio device of tests that need a
// real one. Machine-wide, tests take turns on two lanes of servers, so two
// at most run at once; the process environment points JACK clients (JUCE's
// included) at it and forbids them to start a server of their own.
// Header-only: it spawns programs and links nothing.

#include "tests/support/ProcessTable.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sorvane::test {

class JackDummyServer {
public:
  JackDummyServer(int rate = 48000, int period = 256) {
    // JACK servers of one name started side by side trip over its shared
    // registry, and a test that counts recorded frames against its own
    // clock misses them while more servers tick beside it: test processes
    // take turns on a lane, machine-wide, and a lane's servers have names of
    // their own.
    const std::string lane = takeLane();
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string r = std::to_string(rate), p = std::to_string(period);
    // A server that does not come up is stopped and tried again under the
    // next name of a short fixed list: JACK's registry has a few server
    // slots and frees a dead server's slot only when a server of the same
    // name starts, so names unique to each test process would use the slots
    // up for good after a few killed runs.
    for (int attempt = 0; attempt < serverNames && !running_; ++attempt) {
      if (attempt > 0) {
        stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
      }
      name_ = "sorvane-test-" + lane + std::to_string(attempt);
      stopOrphans(name_);
      ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
      // Synchronous mode with a long client timeout: on a loaded machine a
      // late client delays the cycle instead of missing it, so what a client
      // records is every block, in order.
      log_ = std::filesystem::temp_directory_path() / (name_ + "-" + std::to_string(::getpid()) + ".log");
      pid_ = spawn({"jackd", "--no-realtime", "-S", "-t", "5000", "-n", name_, "-d", "dummy", "-r", r, "-p", p}, log_);
      if (pid_ > 0)
        running_ = answers();
    }
  }

  ~JackDummyServer() {
    stop();
    ::unsetenv("JACK_DEFAULT_SERVER");
    std::error_code error;
    if (!log_.empty())
      std::filesystem::remove(log_, error);
    if (lock_ >= 0)
      ::close(lock_);
  }

  JackDummyServer(const JackDummyServer&) = delete;
  JackDummyServer& operator=(const JackDummyServer&) = delete;

  bool running() const { return running_; }
  const std::string& name() const { return name_; }
  // The end of what the server wrote, which says why it refused a client.
  std::string logTail(std::size_t bytes = 4000) const {
    std::ifstream in(log_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
  }

private:
  static constexpr int serverNames = 4;
  static constexpr int lanes = 2;

  // The name prefix of the lane it holds: the first free one, else waits.
  // Where no lock can be made it runs without one.
  std::string takeLane() {
    for (;;) {
      bool opened = false;
      for (int lane = 0; lane < lanes; ++lane) {
        const int fd = ::open(("/tmp/sorvane-jack-lane-" + std::to_string(lane) + ".lock").c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
          continue;
        opened = true;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
          lock_ = fd;
          return "l" + std::to_string(lane) + "-";
        }
        ::close(fd);
      }
      if (!opened)
        return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Whether the server just spawned answers to its name. A loaded machine
  // may take many seconds to bring it up, so the wait is long; a server that
  // died gives up at once. A server left running by a killed test answers
  // to the name too: only our own, still alive, counts.
  bool answers() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != 0) {
        pid_ = -1;
        return false;
      }
      const pid_t waiter = spawn({"jack_wait", "-s", name_, "-w", "-t", "2"});
      const bool up =
          waiter > 0 && ::waitpid(waiter, &status, 0) == waiter && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (up) {
        if (::waitpid(pid_, &status, WNOHANG) == 0)
          return true;
        pid_ = -1;
        return false;
      }
      if (waiter <= 0 || std::chrono::steady_clock::now() > deadline)
        return false;
    }
  }

  void stop() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // While the lane is held no live test owns a server of ours, so one that
  // answers to the name was left by a killed test: it would keep the name
  // from starting again.
  static void stopOrphans(const std::string& name) {
    for (const auto& [pid, entry] : allProcesses()) {
      const auto args = commandLineOf(pid);
      if (args.empty() || std::filesystem::path(args[0]).filename() != "jackd")
        continue;
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-n" && args[i + 1] == name) {
          ::kill(pid, SIGKILL);
          // Gone, or a zombie with no command line left.
          for (int waited = 0; waited < 200 && !commandLineOf(pid).empty(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          break;
        }
    }
  }

  // The output goes to `log`, or nowhere without one.
  static pid_t spawn(std::vector<std::string> args, const std::filesystem::path& log = {}) {
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (log.empty())
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
  }

  std::string name_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int lock_ = -1;
  bool running_ = false;
};

} // namespace sorvane::test
