/*
 * Checks the process table helpers and the dummy JACK server while reads of other processes'
 * entries fail. Each test first asserts entriesVanish(), so a run without the wrapper stops there
 * with a hint.
 */
#include "tests/support/JackDummyServer.h"
#include "tests/support/ProcessTable.h"

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace sorvane::test {
namespace {

// Run with the vanishing-process wrapper preloaded: every other process's
// /proc entry reads as if the process had just exited.
bool entriesVanish() {
  // The child sleeps in pause() until SIGKILL, so both lookups meet a process that still exists;
  // only failing reads can make it seem gone. waitpid then reaps it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const bool vanished = !processEntry(child).has_value() && commandLineOf(child).empty();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return vanished;
}

TEST(JackFixture, ProcessesWhoseEntriesVanishReadAsGone) {
  ASSERT_TRUE(entriesVanish()) << "run it with the vanishing-process wrapper preloaded";
  EXPECT_TRUE(processEntry(::getpid()).has_value());
  EXPECT_FALSE(commandLineOf(::getpid()).empty());
  const auto all = allProcesses();
  EXPECT_TRUE(all.contains(::getpid()));
  EXPECT_EQ(all.size(), 1u);
}

TEST(JackFixture, ServersStartWhileOtherProcessesVanishMidScan) {
  ASSERT_TRUE(entriesVanish()) << "run it with the vanishing-process wrapper preloaded";
  for (int round = 0; round < 2; ++round) {
    JackDummyServer server(48000, 256);
    EXPECT_TRUE(server.running()) << server.logTail();
  }
}

} // namespace
} // namespace sorvane::test
