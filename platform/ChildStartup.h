#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::platform {

// What a child process is started with. Nothing is taken from the caller's
// process implicitly: the environment, the working folder and every
// descriptor the child keeps are listed here.
struct ChildSpec {
  // Absolute path of the program; no search through PATH.
  std::filesystem::path executable;
  // argv[0] is the executable path; these follow it unchanged.
  std::vector<std::string> arguments;
  // "NAME=value" entries; see childEnvironment().
  std::vector<std::string> environment;
  // Empty keeps the caller's working folder.
  std::filesystem::path workingDirectory;
  // (descriptor here, number in the child). Standard input, output and
  // error that are not listed are /dev/null; everything else is closed.
  std::vector<std::pair<int, int>> descriptors;
  // Keeps the parent-death signal after the program starts, so the child
  // dies when the creating thread ends. Otherwise it only holds while the
  // child waits to be resumed.
  bool diesWithParent = false;
};

// This process's environment without the dynamic loader's variables (LD_*
// and GLIBC_TUNABLES), which must never reach a release program.
std::vector<std::string> childEnvironment();

// A child process created held: it exists (so it has a pid and a start time
// that can be registered), in its own process group, but runs none of the
// program until resume(). A held child dies with the thread that created it
// and with this object. Between fork and exec the child calls only
// async-signal-safe functions on data built beforehand.
//
// One object is used from one thread, the one that created it.
class ChildStartup {
public:
  // Throws std::system_error when the child cannot be created.
  explicit ChildStartup(const ChildSpec& spec);
  // A child that was never resumed is killed and reaped before this returns;
  // a resumed child that was not waited for keeps running and is reaped by
  // reapInBackground.
  ~ChildStartup();
  ChildStartup(const ChildStartup&) = delete;
  ChildStartup& operator=(const ChildStartup&) = delete;

  pid_t pid() const noexcept { return pid_; }
  bool isResumed() const noexcept { return resumed_; }

  // Lets the held child start the program. True once the program runs;
  // false when it was resumed before, has died, or the program could not be
  // started (the child then exits 127 and is reaped). Never throws.
  bool resume() noexcept;

  // The child's exit code, waiting for it: its status, or 128 + n when
  // signal n ended it; -1 when it cannot be waited for. Repeated calls give
  // the same answer.
  int wait() noexcept;
  // The exit code when the child has ended, without waiting.
  std::optional<int> tryWait() noexcept;
  // SIGKILL to the child's process group (and the child), for a child that
  // must not outlive its owner.
  void kill() noexcept;

private:
  void reap(int status) noexcept;

  pid_t pid_ = -1;
  int go_ = -1;
  int status_ = -1;
  bool resumed_ = false;
  std::optional<int> exitCode_;
};

} // namespace sorvane::platform
