/*
 * Checks how a started program finds the selected release and either hands over to the program in
 * the store, goes on itself, or ends with exit code 1. The first three tests publish a release
 * through the fixture's lab, run real programs and read the report these leave behind, along with
 * the registration records in the members folder. The last two call the lifecycle functions in the
 * test process itself, to check how a selection leads to its executables and which message a
 * refusal carries.
 */
#include "release/StartupDelegation.h"

#include "platform/ChildStartup.h"
#include "release/DependencyStore.h"
#include "release/LifecycleRecords.h"
#include "release/ReleaseRoot.h"
#include "tests/release/ProductionStoreTest.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;
namespace unified = sorvane::update::unified;
using sorvane::test::failureOf;
using sorvane::test::fileBytes;
using sorvane::test::probeReport;
using sorvane::test::runProgram;

namespace {

using StartupDelegation = sorvane::test::ProductionStoreTest;

} // namespace

TEST_F(StartupDelegation, ACopyOutsideTheStoreHandsOverWithItsArgumentsAndExitCode) {
  lab.publish(20004, programs);
  const fs::path report = temp / "report";
  // The third argument is the exit code the probe ends with, hence the 9 below. The later ones
  // hold spaces, quotes, trailing backslashes and an empty string, which are easily lost if
  // arguments are joined and split again on the way.
  const std::vector<std::string> arguments{members.string(), report.string(), "9", "with space",      "quo\"te",
                                           "trail\\",        "two\\\\",       "",  "--flag=\"a b\"\\"};
  EXPECT_EQ(runProgram(outside, arguments, temp.path()), 9);
  const auto fields = probeReport(report);
  ASSERT_GE(fields.size(), 6u);
  // Canonical, because the report holds the resolved folder. The program was started in temp, so
  // finding the slot here shows that the handover changed the working directory.
  const fs::path slot = fs::canonical(lab.releaseRoot / "slots/A");
  EXPECT_EQ(fields[0], "registered=1") << "the in-store copy ran before its registration";
  EXPECT_EQ(fields[2], "cwd=" + slot.string());
  // Fields from index 5 on are the argument list, starting with the program path: ten entries
  // here, the path and the nine arguments.
  std::vector<std::string> args(fields.begin() + 5, fields.end());
  std::vector<std::string> expected{"arg=" + (slot / "Sorvane").string()};
  for (const auto& argument : arguments)
    expected.push_back("arg=" + argument);
  EXPECT_EQ(args, expected);
  // The copy and the in-store program are both registered under the release.
  EXPECT_TRUE(fs::exists(members / fields[1].substr(5)));
  // The records outlast their processes, so they can still be counted after runProgram has
  // returned.
  EXPECT_EQ(std::distance(fs::directory_iterator(members), {}), 2);
}

TEST_F(StartupDelegation, TheSelectedProgramItselfGoesOnAndStaysRegistered) {
  lab.publish(20004, programs);
  // Reached through a link: still the same file.
  fs::create_symlink(lab.releaseRoot / "slots/A/Sorvane", temp / "link");
  for (const fs::path& program : {lab.releaseRoot / "slots/A/Sorvane", temp / "link"}) {
    const fs::path report = temp / "report";
    // Without this, the second round could pass on the report of the first.
    fs::remove(report);
    EXPECT_EQ(runProgram(program, {members.string(), report.string(), "4"}, temp.path()), 4) << program;
    const auto fields = probeReport(report);
    ASSERT_GE(fields.size(), 2u);
    // Nobody registered this process before it started, unlike the handed-over program, which
    // reports 1.
    EXPECT_EQ(fields[0], "registered=0");
    // The field carries a five-character prefix before the record's file name; the record is read
    // with a limit of 1024 bytes.
    const auto registration = lifecycle::parseRegistration(lifecycle::readRecord(members / fields[1].substr(5), 1024));
    EXPECT_EQ(registration.ticket.number, 20004u);
  }
}

TEST_F(StartupDelegation, FailuresEndWithExitCodeOneAndStartNothing) {
  // The probe is asked for exit code 0 throughout, so a 1 shows that the start was refused and not
  // that the probe ran.
  const fs::path report = temp / "report";
  // Nothing installed.
  EXPECT_EQ(runProgram(outside, {members.string(), report.string(), "0"}, temp.path()), 1);
  lab.publish(20004, programs);
  // An argument that is not UTF-8: refused before any child exists.
  EXPECT_EQ(runProgram(outside, {members.string(), report.string(), "0", "\xff"}, temp.path()), 1);
  // A handover leaves two records, so a single one means no second program was registered.
  EXPECT_EQ(std::distance(fs::directory_iterator(members), {}), 1);
  // A release whose program was altered no longer verifies.
  fs::permissions(lab.releaseRoot / "slots/A/Sorvane", fs::perms::owner_write, fs::perm_options::add);
  // The temporary stream closes at the end of the statement, so the extra byte is in the file
  // before the next start.
  std::ofstream(lab.releaseRoot / "slots/A/Sorvane", std::ios::app) << "x";
  EXPECT_EQ(runProgram(outside, {members.string(), report.string(), "0"}, temp.path()), 1);
  // Checked once at the end for all three attempts, since they share the report path.
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(StartupDelegation, SelectionComponentsAndTheDirectPayload) {
  lab.publish(20004, programs);
  const auto verifier = std::make_shared<const unified::PayloadVerifier>(sorvane::test::testTrust());
  const auto current = lifecycle::selectCurrentRelease(lab.releaseRoot, lab.dependencyRoot, verifier);
  EXPECT_EQ(current.selection.number, 20004u);
  const fs::path slot = lab.releaseRoot / "slots/A";
  EXPECT_EQ(lifecycle::productComponentExecutable(current, 0), slot / "Sorvane");
  EXPECT_EQ(lifecycle::productComponentExecutable(current, 1), slot / "Sorvane.vst3/Contents/x86_64-linux/Sorvane.so");
  EXPECT_EQ(lifecycle::componentExecutable(current, "worker"), slot / "update-worker");
  // Index 2 is a known component that this release does not contain; index 3 is not a component at
  // all. The messages keep the two apart.
  EXPECT_EQ(failureOf([&] { lifecycle::productComponentExecutable(current, 2); }),
            "Selected release is missing a required component.");
  EXPECT_EQ(failureOf([&] { lifecycle::productComponentExecutable(current, 3); }), "Unknown product component.");
  // The running test program lies outside the slot, so it is not part of the selected release.
  EXPECT_EQ(failureOf([&] { lifecycle::verifyDirectPayload(current); }),
            "Direct payload does not belong to the selected authenticated release.");
  EXPECT_EQ(lifecycle::currentPayloadExecutable(), fs::canonical("/proc/self/exe"));

  auto changed = current;
  // Has the length of a real digest but does not match the manifest on disk.
  changed.selection.digest = std::string(64, 'e');
  EXPECT_EQ(failureOf([&] { lifecycle::readSelectedManifest(changed); }), "Selected release manifest changed.");
  auto none = current;
  // Number 0 stands for no selection.
  none.selection.number = 0;
  EXPECT_EQ(failureOf([&] { lifecycle::readSelectedManifest(none); }), "No selected authenticated release.");
  // Starts again from the good selection, so the verifier is the one thing missing.
  none = current;
  none.verifier.reset();
  EXPECT_EQ(failureOf([&] { lifecycle::readSelectedManifest(none); }), "No selected authenticated release.");
}

TEST_F(StartupDelegation, ComponentExecutablesInsideTheReleaseFolder) {
  const fs::path release = temp / "release";
  sorvane::test::writeFiles(release, {{"program", "x"},
                                      {"module.vst3", "a module file"},
                                      {"Bundle.vst3/Contents/x86_64-linux/Bundle.so", "m"},
                                      {"Empty.vst3/Contents/x86_64-linux/Other.so", "m"},
                                      {"folder/file", "x"}});
  struct Case {
    std::string kind;
    std::string path;
    fs::path executable;
    // Empty where success is expected, because failureOf answers an empty string when nothing was
    // thrown.
    std::string message;
  };
  // A vst3 file is its own executable, while a vst3 folder leads to the library named after it:
  // Bundle.vst3 gives Contents/x86_64-linux/Bundle.so. Empty.vst3 fails because its library is
  // called Other.so. The last path runs through a regular file and must end in the same message,
  // not in a file system error.
  const std::vector<Case> cases{
      {"standalone", "program", release / "program", ""},
      {"vst3", "module.vst3", release / "module.vst3", ""},
      {"vst3", "Bundle.vst3", release / "Bundle.vst3/Contents/x86_64-linux/Bundle.so", ""},
      {"vst3", "Empty.vst3", {}, "Selected executable escapes its component."},
      {"vst3", "Missing.vst3", {}, "Selected executable escapes its component."},
      {"standalone", "folder", {}, "Selected component is not an executable."},
      {"standalone", "missing", {}, "Selected component is not an executable."},
      {"worker", "folder/file/below", {}, "Selected component is not an executable."},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a refused one compares against an empty path.
    fs::path found;
    const std::string message = failureOf([&] {
      found = lifecycle::resolveComponentExecutable(release, unified::ReleaseComponent{c.kind, c.path, ""});
    });
    EXPECT_EQ(message, c.message) << c.path;
    EXPECT_EQ(found, c.executable) << c.path;
  }
}
