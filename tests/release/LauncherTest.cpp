/*
 * Runs the launcher as a real process against a store, once with an intact release and then with
 * none or a damaged one. The program it starts writes a report of its registration, working folder
 * and arguments; the tests read that report, the exit code and the members folder to learn what
 * was started.
 */
#include "release/DependencyStore.h"
#include "tests/release/ProductionStoreTest.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using sorvane::test::probeReport;
using sorvane::test::runProgram;

using Launcher = sorvane::test::ProductionStoreTest;

TEST_F(Launcher, StartsTheSelectedProgramWithItsArgumentsAndAnswersItsExitCode) {
  lab.publish(20004, programs);
  const fs::path report = temp / "report";
  // The first three tell the started program where to register, where to report and which code to
  // exit with. The others hold a space, quotes and a trailing backslash, which must arrive
  // unchanged.
  const std::vector<std::string> arguments{members.string(), report.string(), "42",
                                           "two words",      "\"quoted\"",    "ends\\"};
  fs::create_directories(temp / "elsewhere");
  EXPECT_EQ(runProgram(SORVANE_TEST_LAUNCHER, arguments, temp / "elsewhere"), 42);
  const auto fields = probeReport(report);
  ASSERT_GE(fields.size(), 6u);
  // Links are resolved here because the system reports a working folder with its links resolved.
  const fs::path slot = fs::canonical(lab.releaseRoot / "slots/A");
  EXPECT_EQ(fields[0], "registered=1");
  EXPECT_EQ(fields[2], "cwd=" + slot.string());
  std::vector<std::string> expected{"arg=" + (slot / "Sorvane").string()};
  for (const auto& argument : arguments)
    expected.push_back("arg=" + argument);
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 5, fields.end()), expected);
  // The launcher and the program it started.
  EXPECT_EQ(std::distance(fs::directory_iterator(members), {}), 2);
}

TEST_F(Launcher, StartsNothingWithoutAnIntactRelease) {
  const fs::path report = temp / "report";
  EXPECT_EQ(runProgram(SORVANE_TEST_LAUNCHER, {members.string(), report.string(), "0"}, temp.path()), 1);
  EXPECT_TRUE(fs::is_empty(members));

  lab.publish(20004, programs);
  // A dependency component altered after installation fails the lease.
  const auto component = sorvane::test::makeComponents().front();
  const fs::path folder = sorvane::dependencies::Store::componentPath(lab.dependencyRoot, component);
  const fs::path file = fs::recursive_directory_iterator(folder)->path();
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(file, std::ios::app) << "altered";
  EXPECT_EQ(runProgram(SORVANE_TEST_LAUNCHER, {members.string(), report.string(), "0"}, temp.path()), 1);
  // The missing report shows that the program itself never ran, which the exit code 1 alone would
  // not prove.
  EXPECT_FALSE(fs::exists(report));
}
