/*
 * Tests the worker's command line inside the test process, from single options up to whole
 * commands. The fixture joins the real dispatch function to an UpdateLab through
 * WorkerEnvironment, whose callbacks supply the configuration and the expected roots. Each call
 * yields an exit code and the captured output streams, which together are what a calling program
 * would see. Successful commands write their answer to standard output; failures leave it empty
 * and explain themselves on standard error.
 */
#include "release/updater/WorkerCommandLine.h"

#include "release/LifecycleStorage.h"
#include "release/PayloadVerifier.h"
#include "tests/release/updater/UpdateLab.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace worker = sorvane::update::worker;
using sorvane::test::failureOf;
using sorvane::test::TempFolderTest;

namespace {

struct Outcome {
  // No case here expects -1, so an outcome that was never filled in cannot pass for a real one.
  int code = -1;
  std::string out;
  std::string err;
};

class WorkerCommandLine : public TempFolderTest {
protected:
  Outcome dispatch(const std::vector<std::string>& arguments) {
    // The first element stands for the program name. The others point into `arguments`, which has
    // to stay alive and unchanged until dispatch returns.
    std::vector<const char*> argv{"update-worker"};
    for (const auto& argument : arguments)
      argv.push_back(argument.c_str());
    worker::WorkerEnvironment environment;
    // Starts from a copy of the lab's configuration and takes the roots from the command line. A
    // missing root makes at() throw, which surfaces as a failed command.
    environment.makeConfiguration = [this](const worker::OptionMap& options) {
      auto configuration = lab.configuration;
      configuration.releaseRoot = options.at("root");
      configuration.dependencyRoot = options.at("dependencies");
      return configuration;
    };
    // These are the shared roots that the ones on the command line are compared with. Tests
    // provoke a mismatch by passing another --root.
    environment.releaseRoot = [this] { return lab.releaseRoot; };
    environment.dependencyRoot = [this] { return lab.dependencyRoot; };
    // GoogleTest allows one capture of each stream at a time, so both must be collected before the
    // next call begins.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.code = worker::dispatch(static_cast<int>(argv.size()), argv.data(), environment);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
  }

  // The value of --root always ends up at index 1, which the test for repeated separators relies
  // on when it replaces it.
  std::vector<std::string> roots(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments{"--root", lab.releaseRoot.string(), "--dependencies",
                                       lab.dependencyRoot.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  sorvane::test::UpdateLab lab{temp.path()};
};

} // namespace

TEST(WorkerOptions, PairsNumbersAndNames) {
  // Index 0 is the program name and the rest is read strictly in pairs. A value may therefore
  // begin with dashes or be empty without being taken for an option.
  const char* valueWithDashes[] = {"w", "--root", "--weird", "--x", ""};
  const auto options = worker::parseArguments(5, valueWithDashes);
  EXPECT_EQ(options.at("root"), "--weird");
  EXPECT_EQ(options.at("x"), "");
  // Leading zeros are accepted and the number is still read as decimal. The range ends at 2^64 -
  // 1; one more is refused and not wrapped to 0, and signs and blanks are refused too.
  EXPECT_EQ(worker::parseUnsigned("007"), 7u);
  EXPECT_EQ(worker::parseUnsigned("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "yes"})
    EXPECT_EQ(failureOf([&] { worker::parseUnsigned(bad); }), "Expected unsigned integer.") << bad;
  // Kinds 0 to 5 have names of their own; 6 is the first value past them and shows the fallback.
  const std::vector<std::pair<std::uint32_t, std::string>> names = {
      {0, "ready"},     {1, "up-to-date"}, {2, "busy"},   {3, "deferred"},
      {4, "cancelled"}, {5, "available"},  {6, "unknown"}};
  for (const auto& [kind, name] : names)
    EXPECT_EQ(worker::resultName(kind), name);
}

TEST_F(WorkerCommandLine, CommandsAndTheirFailures) {
  const auto slot = lab.releaseRoot / "slots" / "A";
  // The exit-code option is given here too, yet a successful verification still ends with 0: it
  // changes the code of an update run, not of this command.
  auto outcome = dispatch(roots({"--command", "verify-envelope", "--manifest",
                                 (slot / ".sorvane-release.json").string(), "--result-exit-code", "1"}));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "20004 " + lab.activeIdentity.digest + "\n");

  outcome = dispatch(roots({"--command", "verify-slot", "--number", "20004", "--digest", lab.activeIdentity.digest,
                            "--runtime", slot.string()}));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "20004 " + lab.activeIdentity.digest + "\n");

  // Each message is compared as a prefix of the error text. The empty one, for a slot asked to be
  // 20005 while it holds 20004, therefore demands a failure without fixing its wording.
  const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
      {roots({"--command", "verify-slot", "--number", "20004", "--runtime", slot.string()}), "invalid map<K, T> key"},
      {roots({"--command", "verify-slot", "--number", "20005", "--digest", lab.activeIdentity.digest, "--runtime",
              slot.string()}),
       ""},
      {roots({"--command", "remove"}), "Unsupported worker command."},
      {roots({"--number", "20004"}), "Production worker requires its selected release identity."},
      {roots({"--manual", "yes", "--number", "20004", "--digest", "d"}), "Expected unsigned integer."},
      {{"--root", (temp / "elsewhere").string(), "--dependencies", lab.dependencyRoot.string(), "--number", "1",
        "--digest", "d"},
       "Worker roots differ from the shared production configuration."},
  };
  for (const auto& [arguments, message] : failures) {
    outcome = dispatch(arguments);
    EXPECT_EQ(outcome.code, 1) << message;
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with("Sorvane update worker: " + message)) << outcome.err;
  }

  // Repeated separators name the same root.
  auto doubled = roots({"--number", "20004", "--digest", lab.activeIdentity.digest, "--result-exit-code", "1"});
  // The text now differs from the configured root although it names the same folder, so comparing
  // the two as plain strings would refuse it.
  doubled[1] = lab.releaseRoot.parent_path().string() + "//" + lab.releaseRoot.filename().string();
  // Holding the lock here lets the command get past the root check and then stop as busy, before
  // any download.
  const sorvane::update::lifecycle::FileLock held(lab.workerDirectory / "singleton.lock", false);
  outcome = dispatch(doubled);
  // A busy run has no release to report, so the line carries number 0 and an empty digest, which
  // leaves the blank before the line end.
  EXPECT_EQ(outcome.out, "busy 0 \n");
  EXPECT_EQ(outcome.code, 12);
}
