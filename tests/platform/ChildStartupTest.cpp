/*
 * Starts real programs through ChildStartup and follows a child from its held state through
 * resume() to its exit code, its death by signal or its removal by the destructor. A ChildSpec
 * carries the program, arguments, environment, working directory and descriptor list. The child
 * exists from construction on but runs its program only after resume(), and wait() gives the
 * result.
 */
#include "platform/ChildStartup.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using sorvane::platform::ChildSpec;
using sorvane::platform::ChildStartup;

namespace {

ChildSpec spec(fs::path program, std::vector<std::string> arguments) {
  ChildSpec s;
  s.executable = std::move(program);
  s.arguments = std::move(arguments);
  s.environment = sorvane::platform::childEnvironment();
  return s;
}

// Signal 0 only probes for the process. A child that has ended but was not waited for still counts
// as alive, so a false answer also shows that it was reaped.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// A pipe reports end of file only when every copy of its write end is closed, so the caller must
// close its own copy first or this never returns.
std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

} // namespace

using PlatformChildStartup = sorvane::test::TempFolderTest;

TEST_F(PlatformChildStartup, AHeldChildRunsNothingUntilResumed) {
  const fs::path marker = temp / "marker";
  ChildStartup child(spec("/usr/bin/touch", {marker.string()}));
  // Gives a child that was not really held the time to create the marker; without the pause the
  // check for a missing marker could pass merely by coming early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(alive(child.pid()));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(child.tryWait(), std::nullopt);
  ASSERT_TRUE(child.resume());
  EXPECT_TRUE(child.isResumed());
  EXPECT_EQ(child.wait(), 0);
  // The kernel hands out an exit status once, so the second call has to answer from a remembered
  // result.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(PlatformChildStartup, DestroyingAHeldChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    ChildStartup child(spec("/usr/bin/touch", {(temp / "marker").string()}));
    pid = child.pid();
  }
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(fs::exists(temp / "marker"));
}

TEST_F(PlatformChildStartup, ExitCodesAndSignals) {
  ChildStartup failing(spec("/bin/false", {}));
  ASSERT_TRUE(failing.resume());
  EXPECT_EQ(failing.wait(), 1);

  ChildStartup sleeping(spec("/bin/sleep", {"100"}));
  ASSERT_TRUE(sleeping.resume());
  sleeping.kill();
  // SIGKILL is 9, so this is 137, the shell's way of folding a signal into an exit code.
  EXPECT_EQ(sleeping.wait(), 128 + SIGKILL);

  // A program that cannot start: resume says so and the child is gone.
  ChildStartup missing(spec(temp / "no-such-program", {}));
  EXPECT_FALSE(missing.resume());
  EXPECT_FALSE(alive(missing.pid()));
  // 127 is also what a shell returns for a command it cannot find. The result stays readable
  // although the process is gone.
  EXPECT_EQ(missing.wait(), 127);
  EXPECT_FALSE(missing.resume());

  ChildSpec badFolder = spec("/bin/true", {});
  // /bin/true itself exists, so only the missing working directory can make this start fail.
  badFolder.workingDirectory = temp / "no-such-folder";
  ChildStartup elsewhere(badFolder);
  EXPECT_FALSE(elsewhere.resume());

  // A relative program path is refused by the constructor itself, not later by resume().
  EXPECT_THROW(ChildStartup(spec("relative/program", {})), std::system_error);
}

TEST_F(PlatformChildStartup, OnlyListedDescriptorsReachTheChild) {
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  // Without close-on-exec, as JUCE opens files; it must not reach the child.
  const int leaked = ::fcntl(2, F_DUPFD, 40);
  ASSERT_GE(leaked, 0);
  // The listed descriptor goes to a number that another listed one holds
  // here, so the order of placing them matters.
  const int extra = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ChildSpec s = spec("/bin/ls", {"/proc/self/fd"});
  // Each pair is the number here, then the number in the child. If the pipe's write end is 4 and
  // extra is 5, the child needs 4 copied to 1 and 5 copied to 4; doing the second copy first would
  // overwrite the pipe before it became standard output.
  s.descriptors = {{output[1], 1}, {extra, output[1]}};
  s.workingDirectory = temp.path();
  ChildStartup child(s);
  ::close(output[1]);
  ::close(leaked);
  ::close(extra);
  ASSERT_TRUE(child.resume());
  const std::string listing = readAll(output[0]);
  ::close(output[0]);
  EXPECT_EQ(child.wait(), 0);
  std::vector<int> fds;
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1)
    fds.push_back(std::stoi(listing.substr(start, end - start)));
  std::sort(fds.begin(), fds.end());
  // 0 to 2, the extra descriptor at its number, and the one ls opens itself.
  ASSERT_GE(fds.size(), 4u);
  EXPECT_EQ(std::vector<int>(fds.begin(), fds.begin() + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(std::find(fds.begin(), fds.end(), output[1]) != fds.end());
  EXPECT_TRUE(std::find(fds.begin(), fds.end(), leaked) == fds.end()) << listing;
  EXPECT_LE(fds.size(), 5u) << listing;
}

TEST_F(PlatformChildStartup, TheChildEnvironmentDropsTheLoadersVariables) {
  ::setenv("LD_PRELOAD_SORVANE_TEST", "x", 1);
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.check=3", 1);
  ::setenv("SORVANE_KEPT", "yes", 1);
  const auto environment = sorvane::platform::childEnvironment();
  ::unsetenv("LD_PRELOAD_SORVANE_TEST");
  ::unsetenv("GLIBC_TUNABLES");
  ::unsetenv("SORVANE_KEPT");
  // LD_PRELOAD_SORVANE_TEST is a made-up name, so its absence shows that the LD_ prefix decides
  // and not a list of known variables.
  EXPECT_TRUE(std::none_of(environment.begin(), environment.end(), [](const std::string& entry) {
    return entry.starts_with("LD_") || entry.starts_with("GLIBC_TUNABLES=");
  }));
  EXPECT_TRUE(std::find(environment.begin(), environment.end(), "SORVANE_KEPT=yes") != environment.end());
}

TEST_F(PlatformChildStartup, AHeldChildDiesWithTheThreadThatCreatedIt) {
  // Never destroyed: only the thread's end may stop the child. A static
  // keeps it reachable so the leak checker does not count it.
  static ChildStartup* kept = nullptr;
  pid_t pid = 0;
  std::thread([&] {
    kept = new ChildStartup(spec("/bin/true", {}));
    pid = kept->pid();
  }).join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string state;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // spaces or a closing parenthesis. Hence the search from the end: in "12 (a) b) Z 1" the
    // letter two places after the last parenthesis is Z.
    state = line.substr(line.rfind(')') + 2, 1);
    // Z means ended but not yet waited for. The pid cannot be reused in that state, and the
    // waitpid below can still read which signal ended the child.
    if (state == "Z")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, "Z");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}
