/*
 * Checks how a stem worker is started, watched and ended, and where its job folder lies. The
 * launch tests run small system programs through launchStemWorker and then look at the process
 * object and the process id. The others cover the quoting of arguments, the choice of a local job
 * folder with its fallback, and the reading of a log's end.
 */
#include "stems/cache/StemWorkerLaunch.h"
#include "tests/stems/cache/StemCacheFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

using test::fileOf;

TEST(StemWorkerQuoting, TheRuleTheParserReverses) {
  // Backslashes are doubled only where a quote follows, be it the argument's own or the closing
  // one, and an inner quote gets one more. So a\b keeps its single backslash, while the one in
  // a\"b becomes three.
  const std::pair<const char*, const char*> cases[]{
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"ends\\", "\"ends\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\b", "\"a\\b\""},
      {"two\\\\", "\"two\\\\\\\\\""},
  };
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(quoteWindowsArgument(argument), juce::String(quoted)) << argument;
  // A character beyond U+FFFF counts as two units of the limit.
  EXPECT_EQ(quotedCommandLineLength({juce::String::fromUTF8("\xf0\x9f\x8e\xb5")}), 4u);
}

TEST(StemWorkerLaunch, TheCommandLineLimit) {
  const juce::String program = "/bin/true";
  for (const auto& [length, starts] : {std::pair<std::size_t, bool>{32766, true}, {32767, false}}) {
    // The quoted program, one space and the two quotes of the second argument. For /bin/true that
    // is 11 + 1 + 2 = 14, which leaves 32752 letters to reach 32766.
    const std::size_t fixed = quotedCommandLineLength({program}) + 1 + 2;
    juce::StringArray arguments{program, juce::String::repeatedString("x", static_cast<int>(length - fixed))};
    ASSERT_EQ(quotedCommandLineLength(arguments), length);
    StemWorkerProcess process;
    EXPECT_EQ(launchStemWorker(process, arguments), starts) << length;
  }
  StemWorkerProcess none;
  EXPECT_FALSE(launchStemWorker(none, {}));
}

TEST(StemWorkerLaunch, AWorkerStillRunningIsKilledAndReportedAsExitOne) {
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  {
    StemWorkerProcess process;
    ASSERT_TRUE(launchStemWorker(process, {"/bin/sleep", "30"}));
    pid = process.pid();
    EXPECT_FALSE(process.hasEnded());
    process.terminate();
    EXPECT_EQ(process.exitCode(), 1);
  }
  // Far below the 30 seconds of the sleep, so the worker was ended and did not run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // Signal 0 only asks whether the process id exists. A child that ended but was not waited for
  // would still be found, so this shows it was reaped too.
  EXPECT_EQ(::kill(pid, 0), -1);
  {
    StemWorkerProcess process;
    ASSERT_TRUE(launchStemWorker(process, {"/bin/sleep", "30"}));
    pid = process.pid();
  }
  // Nothing called terminate this time: the destructor alone has to end and reap the worker.
  EXPECT_EQ(::kill(pid, 0), -1);
  StemWorkerProcess finished;
  ASSERT_TRUE(launchStemWorker(finished, {"/bin/sh", "-c", "exit 3"}));
  while (!finished.hasEnded())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(finished.exitCode(), 3);
  // A process object that has already run a worker does not start another.
  EXPECT_FALSE(launchStemWorker(finished, {"/bin/true"}));
}

class StemWorkerJobs : public test::TempFolderTest {};

TEST_F(StemWorkerJobs, JobFoldersAreLocal) {
  const juce::File local = fileOf(temp / "local");
  ASSERT_TRUE(local.createDirectory());
  // A root whose Jobs folder does not exist yet, under a local parent.
  const juce::File job = stemWorkerJobDirectory(fileOf(temp / "engine"), local);
  EXPECT_TRUE(job.isDirectory());
  EXPECT_EQ(job.getParentDirectory(), fileOf(temp / "engine" / "Jobs"));
  EXPECT_EQ(job.getFileName().length(), 32);
  // A root on a file system that is not local falls back.
  const juce::File fallback = stemWorkerJobDirectory(juce::File("/proc/self/engine"), local);
  EXPECT_EQ(fallback.getParentDirectory(), fileOf(temp / "local" / "Sorvane" / "SamplerEngine" / "Jobs"));
  // So does one reached through a link to such a place.
  fs::create_symlink("/proc/self", temp / "linked");
  EXPECT_FALSE(resolvesToLocalVolume(temp / "linked" / "Jobs"));
  EXPECT_EQ(stemWorkerJobDirectory(fileOf(temp / "linked"), local).getParentDirectory(),
            fileOf(temp / "local" / "Sorvane" / "SamplerEngine" / "Jobs"));
  try {
    // With neither the root nor the fallback on a local volume there is no place left, and the
    // call throws.
    stemWorkerJobDirectory(juce::File("/proc/self/engine"), juce::File("/proc/self"));
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Stem worker diagnostics require a local application-data directory.");
  }
}

TEST_F(StemWorkerJobs, TheLogTail) {
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(temp / name, std::ios::binary) << text;
    return fileOf(temp / name);
  };
  EXPECT_EQ(readLogTail(write("short.log", std::string(4096, 'a'))), juce::String::repeatedString("a", 4096));
  const std::string longer = std::string(1000, 'b') + std::string(4096, 'c');
  EXPECT_EQ(readLogTail(write("long.log", longer)), juce::String::repeatedString("c", 4096));
  // The tail may start inside a character: what is left still reads.
  const std::string note = "\xe2\x99\xaa";
  // The note takes 3 bytes, so the file has 4097 and a tail of 4096 begins at the note's second
  // byte. Only the d's are checked, not what becomes of the partial character.
  const juce::String tail = readLogTail(write("cut.log", note + std::string(4094, 'd')));
  EXPECT_TRUE(tail.endsWith(juce::String::repeatedString("d", 4094)));
  EXPECT_EQ(readLogTail(fileOf(temp / "absent.log")), juce::String());
  EXPECT_EQ(readLogTail(write("empty.log", "")), juce::String());
}

} // namespace
} // namespace sorvane
