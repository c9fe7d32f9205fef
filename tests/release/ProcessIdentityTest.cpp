/*
 * Checks that a process is recognised by its pid together with a birth value, so that a pid alone
 * is not enough to name it. The tests take an identity from the test program itself or from a
 * forked child and probe it as it is, with a shifted birth, and after the child has ended. The
 * child blocks on a pipe whose write end the test holds, so the test decides when it exits.
 */
#include "release/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using sorvane::update::currentProcessIdentity;
using sorvane::update::identifyProcess;
using sorvane::update::probeProcess;
using sorvane::update::ProcessIdentity;
using sorvane::update::ProcessState;

namespace {

// A child that waits until its pipe closes.
pid_t startChild(int& writeEnd) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  // The child has to drop its own copy of the write end, or its read would not reach end of file
  // when the test closes the other one.
  if (pid == 0) {
    ::close(fds[1]);
    char byte;
    while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  writeEnd = fds[1];
  return pid;
}

} // namespace

TEST(ProcessIdentity, OwnProcessRunsAndAnotherBirthDoesNot) {
  const auto self = currentProcessIdentity();
  ASSERT_TRUE(self.isValid());
  EXPECT_EQ(self.pid, static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(probeProcess(self), ProcessState::running);
  EXPECT_EQ(probeProcess({self.pid, self.birth + 1}), ProcessState::exited);
  EXPECT_EQ(probeProcess({self.pid, self.birth - 1}), ProcessState::exited);
}

TEST(ProcessIdentity, ChildRunningThenExitedAsZombieAndReaped) {
  int pipeEnd = -1;
  const pid_t child = startChild(pipeEnd);
  ASSERT_GT(child, 0);
  const auto identity = identifyProcess(static_cast<std::uint64_t>(child));
  ASSERT_TRUE(identity.has_value());
  EXPECT_TRUE(identity->isValid());
  EXPECT_EQ(probeProcess(*identity), ProcessState::running);
  EXPECT_EQ(probeProcess({identity->pid, identity->birth + 7}), ProcessState::exited);

  ::close(pipeEnd);
  // Until it is reaped the child is a zombie, which counts as exited.
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped, so the zombie lasts through the next two checks and waitpid
  // can still collect it.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(probeProcess(*identity), ProcessState::exited);
  EXPECT_FALSE(identifyProcess(static_cast<std::uint64_t>(child)).has_value());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(probeProcess(*identity), ProcessState::exited);
}

TEST(ProcessIdentity, IdentitiesThatNameNoProcess) {
  EXPECT_EQ(probeProcess({4294967296ull, 5}), ProcessState::uncertain);
  EXPECT_EQ(probeProcess({0, 5}), ProcessState::uncertain);
  EXPECT_EQ(probeProcess({static_cast<std::uint64_t>(::getpid()), 0}), ProcessState::uncertain);
  // The largest 32-bit value still counts as a valid pid, so the answer is exited; one more,
  // 4294967296, is uncertain.
  EXPECT_EQ(probeProcess({4294967295ull, 5}), ProcessState::exited);
  EXPECT_FALSE(identifyProcess(0).has_value());
  EXPECT_FALSE(identifyProcess(4294967296ull).has_value());
  EXPECT_FALSE(ProcessIdentity{}.isValid());
  EXPECT_FALSE((ProcessIdentity{4294967296ull, 1}).isValid());
  EXPECT_TRUE((ProcessIdentity{4294967295ull, 1}).isValid());
}
