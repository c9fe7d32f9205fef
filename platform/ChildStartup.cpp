/*
 * Starts a program in two stages, so the caller can act on the child before the program runs. The
 * constructor prepares all data, forks, and returns once the child has armed its death signal; the
 * child then arranges its descriptors and blocks on the go pipe. resume sends the go byte and
 * reads the status pipe, where an errno means that chdir or execve failed and a plain close counts
 * as started. wait and tryWait store the result in exitCode_, after which the pid is not signalled
 * or waited for again.
 */
#include "platform/ChildStartup.h"

#include "platform/BackgroundThreads.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>

extern char** environ;

namespace sorvane::platform {

namespace {

// The program may exit with 127 too, so resume judges by the status pipe and not by this code.
constexpr int execFailed = 127;

[[noreturn]] void failErrno(const char* text) {
  throw std::system_error(errno, std::generic_category(), text);
}

void closeQuietly(int& fd) noexcept {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// Writes one byte to a pipe whose reader may be gone, without letting
// SIGPIPE end this process.
bool writeGoByte(int fd) noexcept {
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  // The mask is per thread and the write's SIGPIPE goes to the writing thread, so blocking it here
  // leaves it pending instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  const char go = 1;
  ssize_t written;
  do
    written = ::write(fd, &go, 1);
  while (written < 0 && errno == EINTR);
  if (written < 0 && errno == EPIPE) {
    // Take the signal this write raised before unblocking, unless one was
    // already pending for another reason.
    const timespec none{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written == 1;
}

// Everything the forked child touches, built before fork.
struct Prepared {
  std::string path;
  std::vector<std::string> argumentText;
  // Points into argumentText, as envp does into environmentText. Moving the struct keeps these
  // pointers valid because the vectors hand over their storage; a copy would point into the source
  // object.
  std::vector<char*> argv;
  std::vector<std::string> environmentText;
  std::vector<char*> envp;
  std::string workingDirectory;
  std::vector<int> sources;
  std::vector<int> targets;
  // First number above the targets: go sits at top, status at top + 1, and lifted copies start at
  // top + 2.
  int top = 3;
  unsigned fallbackLimit = 1024;
  bool diesWithParent = false;
};

constexpr std::size_t maxDescriptors = 64;

[[noreturn]] void runChild(const Prepared& p, pid_t parent, int devNull, int goRead, int statusWrite) noexcept {
  // Only async-signal-safe calls from here on.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
    ::_exit(execFailed);
  // The creating thread waits for this byte, so it cannot have ended before
  // the death signal was armed.
  const char armed = 1;
  if (::write(statusWrite, &armed, 1) != 1)
    ::_exit(execFailed);
  ::setpgid(0, 0);
  // The signal mask and ignored signals carry over execve, so without this reset the program would
  // inherit them from the forking process.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard;
  std::memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    ::sigaction(signal, &standard, nullptr);

  // Lift every descriptor the child keeps above the target numbers first, so
  // that placing one never overwrites another still to be placed.
  const int base = p.top + 2;
  // Take 4 to 5 and 5 to 4: top is 6 and base 8, so both sources are first copied to 8 or above
  // and neither dup2 destroys the other's source.
  int lifted[maxDescriptors];
  const std::size_t count = p.sources.size();
  for (std::size_t i = 0; i < count; ++i)
    if ((lifted[i] = ::fcntl(p.sources[i], F_DUPFD, base)) < 0)
      ::_exit(execFailed);
  const int liftedNull = ::fcntl(devNull, F_DUPFD, base);
  const int liftedGo = ::fcntl(goRead, F_DUPFD, base);
  const int liftedStatus = ::fcntl(statusWrite, F_DUPFD, base);
  if (liftedNull < 0 || liftedGo < 0 || liftedStatus < 0)
    ::_exit(execFailed);
  // Standard streams default to /dev/null; a target of 0, 1 or 2 replaces it in the next loop.
  for (int standardFd = 0; standardFd <= 2; ++standardFd)
    if (::dup2(liftedNull, standardFd) < 0)
      ::_exit(execFailed);
  for (std::size_t i = 0; i < count; ++i)
    if (::dup2(lifted[i], p.targets[i]) < 0)
      ::_exit(execFailed);
  const int go = p.top;
  const int status = p.top + 1;
  if (::dup2(liftedGo, go) < 0 || ::dup2(liftedStatus, status) < 0 || ::fcntl(status, F_SETFD, FD_CLOEXEC) < 0)
    ::_exit(execFailed);
  // Descriptors opened without close-on-exec elsewhere in the process (JUCE
  // opens files that way) must not reach the child: they would hold its
  // locks.
  if (::close_range(static_cast<unsigned>(status + 1), ~0U, 0) != 0)
    for (unsigned fd = static_cast<unsigned>(status + 1); fd < p.fallbackLimit; ++fd)
      ::close(static_cast<int>(fd));
  // Closing the unused gaps below `go` as well.
  for (int fd = 3; fd < go; ++fd)
    if (std::find(p.targets.begin(), p.targets.end(), fd) == p.targets.end())
      ::close(fd);

  // The child's own copy of the go pipe's write end is closed or overwritten by now, so a parent
  // that closes its end yields a zero read and the child exits.
  char byte = 0;
  ssize_t got;
  do
    got = ::read(go, &byte, 1);
  while (got < 0 && errno == EINTR);
  if (got != 1)
    ::_exit(execFailed);
  ::close(go);
  if (!p.workingDirectory.empty() && ::chdir(p.workingDirectory.c_str()) != 0) {
    const int error = errno;
    (void)!::write(status, &error, sizeof error);
    ::_exit(execFailed);
  }
  // The death signal setting would otherwise survive execve. Clearing it this late means a child
  // still waiting for the go byte dies with its creator.
  if (!p.diesWithParent)
    ::prctl(PR_SET_PDEATHSIG, 0);
  ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
  // execve returns only on failure.
  const int error = errno;
  (void)!::write(status, &error, sizeof error);
  ::_exit(execFailed);
}

Prepared prepare(const ChildSpec& spec) {
  Prepared p;
  // The executable must be absolute because the child may change folder before execve.
  if (!spec.executable.is_absolute() || spec.descriptors.size() > maxDescriptors) {
    errno = EINVAL;
    failErrno("Cannot prepare the child process");
  }
  p.path = spec.executable.string();
  p.argumentText.reserve(spec.arguments.size() + 1);
  p.argumentText.push_back(p.path);
  for (const auto& argument : spec.arguments)
    p.argumentText.push_back(argument);
  // Pointers are taken once argumentText is complete, since a growing vector may move its strings.
  for (auto& text : p.argumentText)
    p.argv.push_back(text.data());
  p.argv.push_back(nullptr);
  p.environmentText = spec.environment;
  for (auto& text : p.environmentText)
    p.envp.push_back(text.data());
  p.envp.push_back(nullptr);
  p.workingDirectory = spec.workingDirectory.string();
  int highest = 2;
  for (const auto& descriptor : spec.descriptors) {
    const int source = descriptor.first, target = descriptor.second;
    // The count includes the entry itself, so 1 means the target is unique; a source may appear
    // more than once.
    if (source < 0 || target < 0 || target > 1000 ||
        std::count_if(spec.descriptors.begin(), spec.descriptors.end(),
                      [&](const auto& other) { return other.second == target; }) != 1) {
      errno = EINVAL;
      failErrno("Cannot prepare the child process");
    }
    p.sources.push_back(source);
    p.targets.push_back(target);
    highest = std::max(highest, target);
  }
  p.top = highest + 1;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    p.fallbackLimit = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
  p.diesWithParent = spec.diesWithParent;
  return p;
}

} // namespace

ChildStartup::ChildStartup(const ChildSpec& spec) {
  const Prepared prepared = prepare(spec);
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0)
    failErrno("Cannot open /dev/null for the child process");
  int go[2] = {-1, -1};
  int status[2] = {-1, -1};
  // Ends not yet opened are still -1, which closeQuietly skips.
  if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    const int error = errno;
    closeQuietly(devNull);
    closeQuietly(go[0]);
    closeQuietly(go[1]);
    closeQuietly(status[0]);
    closeQuietly(status[1]);
    errno = error;
    failErrno("Cannot create the child's start pipes");
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0)
    runChild(prepared, parent, devNull, go[0], status[1]);
  const int error = errno;
  closeQuietly(devNull);
  closeQuietly(go[0]);
  // With this end left open, reads from status_ would not see end-of-file when the child dies or
  // execs.
  closeQuietly(status[1]);
  if (child < 0) {
    closeQuietly(go[1]);
    closeQuietly(status[0]);
    errno = error;
    failErrno("Cannot create the child process");
  }
  pid_ = child;
  go_ = go[1];
  status_ = status[0];
  char armed = 0;
  ssize_t got;
  do
    got = ::read(status_, &armed, 1);
  while (got < 0 && errno == EINTR);
  // The child ended without reporting that it was armed. It is reaped here because the destructor
  // does not run for a throwing constructor.
  if (got != 1) {
    closeQuietly(go_);
    closeQuietly(status_);
    wait();
    errno = ECHILD;
    failErrno("Cannot create the child process");
  }
}

ChildStartup::~ChildStartup() {
  closeQuietly(go_);
  closeQuietly(status_);
  if (pid_ <= 0 || exitCode_)
    return;
  // A child that was not resumed has not been left running the program for anyone, so it is killed
  // and collected.
  if (!resumed_) {
    kill();
    wait();
    return;
  }
  // A resumed child outlives this object; only its exit status is collected.
  reapInBackground(pid_);
}

bool ChildStartup::resume() noexcept {
  if (resumed_ || exitCode_ || go_ < 0)
    return false;
  const bool sent = writeGoByte(go_);
  closeQuietly(go_);
  if (!sent) {
    kill();
    wait();
    return false;
  }
  // The status pipe closes on exec; an errno arrives only when it failed.
  int error = 0;
  ssize_t got;
  do
    got = ::read(status_, &error, sizeof error);
  while (got < 0 && errno == EINTR);
  closeQuietly(status_);
  if (got != 0) {
    // It exits 127 right after reporting.
    wait();
    return false;
  }
  resumed_ = true;
  return true;
}

// Exit code 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
void ChildStartup::reap(int status) noexcept {
  if (WIFEXITED(status))
    exitCode_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    exitCode_ = 128 + WTERMSIG(status);
  else
    exitCode_ = -1;
}

int ChildStartup::wait() noexcept {
  // waitpid can collect a child only once, so later calls answer from exitCode_.
  if (exitCode_)
    return *exitCode_;
  if (pid_ <= 0)
    return -1;
  int status = 0;
  pid_t answer;
  do
    answer = ::waitpid(pid_, &status, 0);
  while (answer < 0 && errno == EINTR);
  if (answer != pid_) {
    exitCode_ = -1;
    return -1;
  }
  reap(status);
  return *exitCode_;
}

std::optional<int> ChildStartup::tryWait() noexcept {
  if (exitCode_ || pid_ <= 0)
    return exitCode_;
  int status = 0;
  pid_t answer;
  do
    answer = ::waitpid(pid_, &status, WNOHANG);
  while (answer < 0 && errno == EINTR);
  // Zero means still running, so nothing is stored and the caller may ask again.
  if (answer == 0)
    return std::nullopt;
  if (answer != pid_)
    exitCode_ = -1;
  else
    reap(status);
  return exitCode_;
}

void ChildStartup::kill() noexcept {
  // Once the child is collected the system may reuse its pid, so signalling it could hit an
  // unrelated process.
  if (pid_ <= 0 || exitCode_)
    return;
  // The group holds whatever the program started; before the program runs
  // it is the child alone, which may not have made its group yet.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::vector<std::string> childEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // These variables steer the dynamic loader and the C library. "LD_LIBRARY_PATH=/x" is dropped,
    // while "LDFLAGS=-g" stays because the prefix includes the underscore.
    if (text.starts_with("LD_") || text.starts_with("GLIBC_TUNABLES="))
      continue;
    entries.emplace_back(text);
  }
  return entries;
}

} // namespace sorvane::platform
