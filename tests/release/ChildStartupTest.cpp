/*
 * Runs real child processes from a selected release. The fixture publishes and admits a release
 * holding a probe program, and the resulting selection is what a startup needs. A startup creates
 * the child held back, reports the points "created" and "registered", and lets it run on resume();
 * wait() then gives the exit code. The probe writes what it saw to a report file, so the tests can
 * compare the child's own view with the registration in the members folder. The last tests cover
 * the asynchronous form, its shutdown and the activation switch.
 */
#include "release/ChildStartup.h"

#include "release/LifecycleRecords.h"
#include "release/LifecycleStorage.h"
#include "tests/release/StoreLab.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::failureOf;
using sorvane::test::fileBytes;
using sorvane::test::StoreLab;
using sorvane::update::ProcessIdentity;

namespace {

// The NUL-separated fields the probe program reports.
std::vector<std::string> reportOf(const fs::path& file) {
  const std::string bytes = fileBytes(file);
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Each field must end in a NUL: "a\0\0b" gives "a" and "", and the unterminated "b" is dropped.
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(bytes.substr(start, end - start));
  return fields;
}

// Holds for the exited state alone, so any other answer fails the check instead of passing for a
// dead child.
bool processGone(const ProcessIdentity& process) {
  return sorvane::update::probeProcess(process) == sorvane::update::ProcessState::exited;
}

// The order of the members matters: lab needs temp from the base class, and store and members are
// taken from lab.
class ChildStartup : public sorvane::test::TempFolderTest {
protected:
  StoreLab lab{temp / "releases", temp / "dependencies", temp / "scratch"};
  const std::map<std::string, std::string> programs{{"Sorvane", fileBytes(SORVANE_CHILD_PROBE)}};
  lifecycle::ReleaseStore store = lab.store();
  const fs::path members = lab.releaseRoot / "members";

  // EXPECT only records a failure, as ASSERT cannot be used in a function that returns a value.
  // The selection is returned even when its error is set.
  lifecycle::Selection admitted(std::uint64_t release = 20004) {
    auto selection = lab.publishAndAdmit(release, programs);
    EXPECT_EQ(selection.error, "");
    return selection;
  }
};

} // namespace

TEST_F(ChildStartup, TheChildIsRegisteredBeforeItRunsAndGetsExactlyItsArguments) {
  const auto selection = admitted();
  ::setenv("LD_SORVANE_TEST", "1", 1);
  // A descriptor without close-on-exec, as JUCE opens files.
  const int leaked = ::dup(2);
  const fs::path report = temp / "report";
  // The probe takes the members folder, the report path and its exit code first. The rest are
  // strings that careless splitting or quoting would damage.
  const std::vector<std::string> arguments{members.string(), report.string(), "7", "with space",     "quo\"te",
                                           "trail\\",        "two\\\\",       "",  "\\\"mixed\\\\\""};
  std::vector<std::pair<std::string, ProcessIdentity>> points;
  // Starting from the temp folder makes the cwd field meaningful: a child that merely inherited
  // its directory would not report the release folder.
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  lifecycle::ChildStartup child(store, selection, "Sorvane", arguments,
                                [&](std::string_view point, const ProcessIdentity& process) {
                                  // The name arrives as a view, so it is copied before being kept.
                                  points.emplace_back(std::string(point), process);
                                });
  fs::current_path(before);
  ::unsetenv("LD_SORVANE_TEST");
  ::close(leaked);

  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].first, "created");
  EXPECT_EQ(points[1].first, "registered");
  EXPECT_EQ(points[0].second, child.process());
  EXPECT_EQ(points[1].second, child.process());
  // The record is on disk before resume(), under a name derived from the process identity.
  const auto registration = lifecycle::parseRegistration(
      lifecycle::readRecord(members / lifecycle::registrationFileName(child.process()), 1024));
  EXPECT_EQ(registration.ticket.number, 20004u);
  EXPECT_EQ(registration.ticket.slot, selection.slot);
  EXPECT_FALSE(fs::exists(report)) << "the child ran before it was resumed";

  ASSERT_TRUE(child.resume());
  // A child can be resumed once; the second call returns false.
  EXPECT_FALSE(child.resume());
  EXPECT_EQ(child.wait(), 7u);
  const auto fields = reportOf(report);
  // Fields are compared in full and in order. loader=0 shows that the LD_ variable did not get
  // through, and fds=0,1,2 that the duplicated descriptor did not. The first arg is the canonical
  // executable path, followed by the nine given arguments.
  std::vector<std::string> expected{"registered=1",
                                    "self=" + lifecycle::registrationFileName(child.process()),
                                    "cwd=" + fs::canonical(selection.releaseDirectory).string(),
                                    "loader=0",
                                    "fds=0,1,2",
                                    "arg=" + fs::canonical(selection.releaseDirectory / "Sorvane").string()};
  for (const auto& argument : arguments)
    expected.push_back("arg=" + argument);
  EXPECT_EQ(fields, expected);
}

TEST_F(ChildStartup, AChildThatIsNeverResumedDiesWithItsStartup) {
  const auto selection = admitted();
  // Kept outside the block because the child object is gone when the process is probed again.
  ProcessIdentity process;
  {
    lifecycle::ChildStartup child(store, selection, "Sorvane", {members.string(), (temp / "r").string(), "0"});
    process = child.process();
    EXPECT_EQ(sorvane::update::probeProcess(process), sorvane::update::ProcessState::running);
    // Waiting on a child that was not resumed gives 1 instead of blocking. The probe was asked for
    // exit code 0, so the 1 is not its own.
    EXPECT_EQ(child.wait(), 1u);
  }
  // Destruction returns only once the child has ended and been reaped.
  EXPECT_TRUE(processGone(process));
  EXPECT_FALSE(fs::exists(temp / "r"));
  // Its registration stays until the store prunes exited processes.
  EXPECT_TRUE(fs::exists(members / lifecycle::registrationFileName(process)));
}

// A refusal must carry its exact message and leave no registration behind.
TEST_F(ChildStartup, RefusedChildrenNeverRun) {
  const auto selection = admitted();
  fs::create_directories(temp / "outside");
  fs::copy_file(SORVANE_CHILD_PROBE, temp / "outside/probe");
  auto otherGeneration = selection;
  otherGeneration.generation += 1;
  auto unselected = selection;
  unselected.number = 0;
  auto failed = selection;
  failed.error = "No active release is available.";
  // Climbs out of the release with ".." to a file that exists, so the refusal is about where the
  // file lies and not about its absence.
  const std::string escape = fs::relative(temp / "outside/probe", selection.releaseDirectory).string();
  struct Case {
    lifecycle::Selection selection;
    fs::path executable;
    std::vector<std::string> arguments;
    std::string message;
  };
  // The null byte case passes a length, since a plain literal would end after "a". C3 28 is a
  // two-byte lead without its continuation byte, and ED A0 80 encodes a surrogate, which UTF-8
  // forbids. "identity/../Sorvane" is refused although shortening it would give the accepted name.
  const std::vector<Case> cases{
      {unselected, "Sorvane", {}, "Cannot start a child without a selected release."},
      {failed, "Sorvane", {}, "Cannot start a child without a selected release."},
      {selection, "Sorvane", {std::string("a\0b", 3)}, "The child arguments contain a null byte."},
      {selection, "Sorvane", {"\xc3\x28"}, "The child arguments are not valid UTF-8."},
      {selection, "Sorvane", {"\xed\xa0\x80"}, "The child arguments are not valid UTF-8."},
      {otherGeneration, "Sorvane", {}, "The child release does not match its executable."},
      {selection, "", {}, "The child executable must belong to the selected runtime."},
      {selection, temp / "outside/probe", {}, "The child executable must belong to the selected runtime."},
      {selection, escape, {}, "The child executable escapes the selected runtime."},
      {selection, "identity", {}, "The child executable is not a runtime file."},
      {selection, "identity/../Sorvane", {}, "The child executable escapes the selected runtime."},
  };
  // Counts directory entries; the empty braces are the end iterator.
  const auto registrations = [&] { return std::distance(fs::directory_iterator(members), {}); };
  const auto before = registrations();
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { lifecycle::ChildStartup(store, c.selection, c.executable, c.arguments); }), c.message)
        << c.executable;
  }
  EXPECT_EQ(registrations(), before);

  // A missing file is the file system's own error, passed on as its text.
  EXPECT_NE(failureOf([&] { lifecycle::ChildStartup(store, selection, "missing", {}); }).find("No such file"),
            std::string::npos);
  // A link inside the release that leads out of it.
  fs::create_symlink(temp / "outside/probe", selection.releaseDirectory / "link");
  // The name itself has no "..", so the link's target must be what decides.
  EXPECT_EQ(failureOf([&] { lifecycle::ChildStartup(store, selection, "link", {}); }),
            "The child executable escapes the selected runtime.");
}

TEST_F(ChildStartup, AnExistingChildRegistrationMustHoldTheSameRecord) {
  const auto selection = admitted();
  for (const bool identical : {true, false}) {
    ProcessIdentity process;
    // Acts at "created", before the startup writes its own registration, so that the startup finds
    // a file already there.
    const auto plant = [&](std::string_view point, const ProcessIdentity& child) {
      if (point != "created")
        return;
      process = child;
      auto ticket = lifecycle::Ticket{selection.slot, selection.number, selection.digest, selection.generation};
      // One generation higher makes the record differ while the file name, which comes from the
      // process, stays the same.
      if (!identical)
        ticket.generation += 1;
      lifecycle::writeNewRecordFile(members / lifecycle::registrationFileName(child),
                                    lifecycle::writeRegistration({child, ticket}));
    };
    const std::string message = failureOf([&] {
      // In the conflicting case the constructor throws, so the two checks below run only for the
      // identical record.
      lifecycle::ChildStartup child(store, selection, "Sorvane", {members.string(), (temp / "r").string(), "0"}, plant);
      EXPECT_TRUE(child.resume());
      EXPECT_EQ(child.wait(), 0u);
    });
    EXPECT_EQ(message, identical ? "" : "Conflicting child registration.");
    // A constructor that throws must still end its child. The identity comes from the callback, as
    // no child object is left to ask.
    EXPECT_TRUE(processGone(process));
    // The conflicting pass leaves no report; remove() then returns false without throwing.
    fs::remove(temp / "r");
  }
}

TEST_F(ChildStartup, ARetiringReleaseStillStartsChildrenOfItsOwn) {
  const auto selection = admitted(20004);
  // A newer release becomes current; this process stays on the old one.
  lab.publish(20005, programs);
  // Admission now picks 20005 and the old slot turns to retiring. The child below is started with
  // the old selection, so its registration must be accepted in that phase.
  EXPECT_EQ(store.admit({{}, false}, sorvane::update::probeProcess, std::nullopt).number, 20005u);
  EXPECT_EQ(store.readState().slot(selection.slot).phase, lifecycle::Phase::retiring);
  lifecycle::ChildStartup child(store, selection, "Sorvane", {members.string(), (temp / "r").string(), "3"});
  ASSERT_TRUE(child.resume());
  EXPECT_EQ(child.wait(), 3u);
  EXPECT_EQ(reportOf(temp / "r").front(), "registered=1");
}

TEST_F(ChildStartup, TheAsynchronousFormDeliversTheExitThroughItsFuture) {
  const auto selection = admitted();
  // A null verifier throws from the call itself, while the unselected release further down is
  // reported through the future.
  EXPECT_TRUE(sorvane::test::throwsExactly<std::invalid_argument>(
      [&] { lifecycle::startAsyncChild(lab.releaseRoot, lab.dependencyRoot, nullptr, selection, "Sorvane", {}); },
      "A retained child payload verifier is required."));
  const auto verifier = std::make_shared<const sorvane::update::unified::PayloadVerifier>(sorvane::test::testTrust());
  // There is no resume() here: the asynchronous form lets the child run by itself and delivers its
  // exit code and identity together.
  auto done = lifecycle::startAsyncChild(lab.releaseRoot, lab.dependencyRoot, verifier, selection, "Sorvane",
                                         {members.string(), (temp / "r").string(), "12"});
  const auto exit = done.get();
  EXPECT_EQ(exit.exitCode, 12u);
  EXPECT_TRUE(exit.process.isValid());
  EXPECT_EQ(reportOf(temp / "r").front(), "registered=1");

  auto unselected = selection;
  unselected.number = 0;
  auto refused = lifecycle::startAsyncChild(lab.releaseRoot, lab.dependencyRoot, verifier, unselected, "Sorvane", {});
  EXPECT_EQ(failureOf([&] { refused.get(); }), "Cannot start a child without a selected release.");
}

TEST_F(ChildStartup, TheOwnersShutdownEndsTheAsynchronousWaitAndTheChildGoesOn) {
  const fs::path pidFile = temp / "pid";
  // exec replaces the shell with sleep under the same process id, so the number in the file stays
  // that of the living child.
  const auto selection =
      lab.publishAndAdmit(20004, {{"Sorvane", "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 60\n"}});
  ASSERT_EQ(selection.error, "");
  const auto verifier = std::make_shared<const sorvane::update::unified::PayloadVerifier>(sorvane::test::testTrust());
  auto owner = std::make_unique<sorvane::platform::BackgroundThreads>();
  auto waiting =
      lifecycle::startAsyncChild(lab.releaseRoot, lab.dependencyRoot, verifier, selection, "Sorvane", {}, *owner);
  pid_t child = 0;
  // Polls 500 times at 10 ms, about five seconds at most. While the file is absent or still empty
  // the read fails and child stays 0.
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(pidFile) >> child;
  }
  ASSERT_GT(child, 0);
  // Destroying the owner must end the wait. The zero timeout below shows that the future is ready
  // by the time the destructor returns.
  owner.reset();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(failureOf([&] { waiting.get(); }), "Stopped waiting for the release child at shutdown.");
  // Signal 0 delivers nothing and only tests that the process exists. The child is killed
  // afterwards, as it would otherwise sleep on for up to a minute.
  EXPECT_EQ(::kill(child, 0), 0) << "the child outlives the wait";
  ::kill(child, SIGKILL);

  // After shutdown() no wait can be taken on, and this too is reported through the future.
  sorvane::platform::BackgroundThreads closed;
  closed.shutdown();
  auto refused =
      lifecycle::startAsyncChild(lab.releaseRoot, lab.dependencyRoot, verifier, selection, "Sorvane", {}, closed);
  EXPECT_EQ(failureOf([&] { refused.get(); }), "Cannot start the asynchronous release child.");
}

TEST_F(ChildStartup, ActivationSwitchChangesOnlyItsFlag) {
  admitted();
  const auto before = store.readState();
  store.setActivationEnabled(false);
  auto after = store.readState();
  EXPECT_FALSE(after.activationEnabled);
  // With the flag set back in the copy, the comparison covers the remaining fields.
  after.activationEnabled = true;
  EXPECT_EQ(after, before);
  // Repeating a value must not toggle the flag.
  store.setActivationEnabled(false);
  EXPECT_FALSE(store.readState().activationEnabled);
  store.setActivationEnabled(true);
  EXPECT_EQ(store.readState(), before);
}
