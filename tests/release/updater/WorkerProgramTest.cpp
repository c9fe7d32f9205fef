/*
 * Runs the worker as a separate process and checks what its caller can observe: exit code,
 * standard output and standard error. The production program is used for argument failures. A
 * second program, which accepts a test configuration, is installed as the worker of the active
 * release and carries out a whole update against the lab's server. That run depends on the order
 * of setup: the program must be among the release's files before they are signed, and the
 * configuration file must be complete before the process starts.
 */
#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/updater/WorkerRun.h"
#include "tests/release/updater/UpdateLab.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sorvane::test::TempFolderTest;

namespace {

struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

std::string fileText(const fs::path& path) {
  const auto bytes = sorvane::test::readFile(path);
  return {bytes.begin(), bytes.end()};
}

// Runs the program with its output in files of `folder`, or its standard
// output into `output` when one is named.
Finished runProgram(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder,
                    const fs::path& output = {}) {
  // A named output replaces only standard output; standard error is always collected in `folder`.
  // Both files are reused, so a later run in the same folder overwrites the text of an earlier
  // one.
  const auto out = output.empty() ? folder / "stdout" : output;
  const auto err = folder / "stderr";
  // execv takes pointers to non-const characters but leaves the strings alone, hence the casts.
  // The strings belong to the caller and outlive the call.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  // execv has no count and finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  // Everything that allocates memory is done before the fork. The child then makes only system
  // calls, which stays valid even if other threads held locks at that moment. If execv fails, the
  // child leaves through _exit with 127, so it never returns into the test runner as a second
  // copy.
  const pid_t child = ::fork();
  if (child == 0) {
    // A named output is opened as it stands, without truncation, since it may be a device.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | (output.empty() ? O_TRUNC : 0), 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by a signal is reported as 128 plus its number, for example 139 for signal 11. A named
  // output is not read back: /dev/full delivers zero bytes without end.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output.empty() ? fileText(out) : "",
          fileText(err)};
}

// Writes two digits for each byte, the high half first, so a line feed becomes "0a". This keeps
// values with line breaks, such as PEM text, on one line of the configuration file. The loop
// variable is unsigned because a negative char would index outside the digits.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

} // namespace

TEST_F(TempFolderTest, WorkerProgramFailsWithOneLineAndCodeOne) {
  // The argument cases cover no options at all, a name without a value, a name without dashes, a
  // repeated name and a byte that cannot occur in UTF-8. The last case has a complete set of
  // arguments and so gets as far as the configuration.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "invalid map<K, T> key"},
      {{"--root"}, "Worker arguments require unique --name value pairs."},
      {{"root", "/a"}, "Worker arguments require unique --name value pairs."},
      {{"--root", "/a", "--root", "/b"}, "Worker arguments require unique --name value pairs."},
      {{"--root", "\xff"}, "Worker arguments are not valid Unicode."},
      {{"--config", "x", "--root", "/a", "--dependencies", "/b"},
       "Production worker does not accept test configuration."},
      // This build has no update endpoint: the worker has nothing to check.
      {{"--root", "/a", "--dependencies", "/b", "--number", "1", "--digest", "d"},
       "Production update endpoint and RSA release trust are not configured."},
  };
  for (const auto& [arguments, message] : cases) {
    const auto finished = runProgram(SORVANE_UPDATE_WORKER_PROGRAM, arguments, temp.path());
    EXPECT_EQ(finished.code, 1) << message;
    EXPECT_EQ(finished.out, "");
    // The whole error text is compared, so an additional line would fail as well as a wrong one.
    EXPECT_EQ(finished.err, "Sorvane update worker: " + message + "\n");
  }
}

TEST_F(TempFolderTest, WorkerProgramRunFromItsReleasePreparesTheNextOne) {
  const auto testbed = fileText(SORVANE_UPDATE_WORKER_TESTBED);
  // The program goes in through the edit callback, which runs before signing. The signed manifest
  // of 20004 therefore covers it, and the worker can later be recognized as part of its own
  // release.
  sorvane::test::UpdateLab lab(
      temp / "data", [&](sorvane::test::ReleaseFixture& fixture) { fixture.files["update-worker"] = testbed; });
  const auto published = lab.publish(20005);
  const auto trust = lab.configuration.trust;
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"endpoint", lab.configuration.endpoint},
      {"rsaKeyHex", trust.rsaKeyHex},
      {"platform", trust.platform},
      {"architecture", trust.architecture},
      {"publisherSubject", trust.publisherSubject},
      {"publisherPolicyOid", trust.publisherPolicyOid},
      {"publisherAnchorsPem", trust.publisherAnchorsPem},
      {"authorities", lab.configuration.transport.testCertificateAuthoritiesPem},
      {"releaseRoot", lab.releaseRoot.string()},
      {"dependencyRoot", lab.dependencyRoot.string()},
  };
  {
    // The surrounding block closes the stream, and with it flushes the file, before a worker
    // process reads it.
    std::ofstream config(temp / "worker.config");
    for (const auto& [name, value] : settings)
      config << name << "=" << hex(value) << "\n";
  }
  const auto program = lab.releaseRoot / "slots" / "A" / "update-worker";
  const std::vector<std::string> arguments = {"--config",
                                              (temp / "worker.config").string(),
                                              "--root",
                                              lab.releaseRoot.string(),
                                              "--dependencies",
                                              lab.dependencyRoot.string(),
                                              "--number",
                                              "20004",
                                              "--digest",
                                              lab.activeIdentity.digest,
                                              "--result-exit-code",
                                              "1",
                                              "--manual",
                                              "1"};
  auto plain = arguments;
  // Removes elements 10 and 11, which are --result-exit-code and its value; the count starts with
  // --config at 0. Inserting an argument before them would shift these positions.
  plain.erase(plain.begin() + 10, plain.begin() + 12);
  {
    // The lock belongs to this process and still stops the child, so it works between processes.
    // The block releases it before the runs that must get further.
    const sorvane::update::lifecycle::FileLock held(lab.workerDirectory / "singleton.lock", false);
    const auto busy = runProgram(program, arguments, temp.path());
    EXPECT_EQ(busy.out, "busy 0 \n");
    EXPECT_EQ(busy.code, 12);
    // Without the exit-code option every outcome ends with 0.
    const auto quiet = runProgram(program, plain, temp.path());
    EXPECT_EQ(quiet.out, "busy 0 \n");
    EXPECT_EQ(quiet.code, 0);
    // The caller learns the outcome from the result line: one that cannot
    // be written is a failure, whatever the run found.
    const auto unwritten = runProgram(program, arguments, temp.path(), "/dev/full");
    EXPECT_EQ(unwritten.code, 1);
    EXPECT_EQ(unwritten.err, "Sorvane update worker: Cannot write the worker result.\n");
  }

  // A worker that is not the release's own program is refused.
  const auto stranger = runProgram(SORVANE_UPDATE_WORKER_TESTBED, arguments, temp.path());
  // This process got the same arguments, and the worker in slot A was made from its bytes. What
  // sets it apart is the place it was started from.
  EXPECT_EQ(stranger.code, 1);
  EXPECT_EQ(stranger.out, "");
  EXPECT_EQ(stranger.err,
            "Sorvane update worker: Running worker is not the authenticated executable of its selected release.\n");

  const auto finished = runProgram(program, arguments, temp.path());
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(finished.out, "ready 20005 " + published.identity.digest + "\n");
  // With the option set, the codes seen here are 10 plus the result kind: ready is 0 and gives 10,
  // busy is 2 and gives 12.
  EXPECT_EQ(finished.code, 10);
  // The child did the work, so its effect is read from the state record on disk.
  EXPECT_EQ(lab.state().slot("B").phase, sorvane::update::lifecycle::Phase::ready);
}
