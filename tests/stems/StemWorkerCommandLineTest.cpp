// The worker program's command line, event stream and the commands that
// need no render: real worker processes run from the test generation.
#include "decoding/json/JsonFields.h"
#include "release/DependencyStore.h"
#include "stems/runtime/StemDependencies.h"
#include "tests/stems/StemWorkerFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace sorvane::stems::testing {
namespace {

// One refused command line: the label shown when it fails, the arguments after the program name,
// and the exact message expected in the last event.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;
};

// Gives the message of the final event, where the worker reports its outcome. Without events it
// returns standard error instead, so a failed comparison shows why the worker said nothing.
std::string lastMessage(const WorkerRun& run) {
  if (run.events.empty())
    return "<no events>: " + run.err;
  return json::text(run.events.back()["message"]).toStdString();
}

// Each case starts a real worker and expects one particular refusal. Several argument lists would
// be refused for more than one reason, so the expected messages also fix the order of the checks.
// For example, the "mps backend" and "system runtime changed" cases carry no manifest digest
// either, yet the backend and the runtime are reported first.
TEST(StemWorkerCommandLineTest, RefusalsAreErrorEventsWithExitCodeOne) {
  const test::TempFolder temp;
  // Used by the "separate into a file" case: a plain file at the output path counts as an existing
  // output. The input of that case is never created, so the output is refused before a missing
  // input is.
  std::ofstream(temp / "existing-file") << "x";
  const auto& g = stemGeneration();
  const std::string manifest = g.manifestFile.string();
  const std::string root = (temp / "root").string();
  const std::vector<ArgumentCase> cases{
      {"no command", {}, "Usage: SorvaneStemWorker status|runtime|setup|warmup|separate --root PATH"},
      {"capitalised command", {"Status"}, "Unknown stem worker command."},
      {"root twice", {"status", "--root", root, "--root", root}, "Invalid or duplicate stem worker option."},
      {"root without value", {"status", "--root"}, "Invalid or duplicate stem worker option."},
      {"unknown option", {"status", "--colour", "red"}, "Invalid or duplicate stem worker option."},
      {"private switch as option",
       {"status", "--demucs-render-child", "3"},
       "Invalid or duplicate stem worker option."},
      {"manifest missing",
       {"status", "--root", root},
       "The stem worker requires its engine root and dependency manifest."},
      {"relative root",
       {"status", "--root", "engine", "--dependency-manifest", manifest},
       "Stem paths must be absolute."},
      {"mps backend",
       {"status", "--root", root, "--dependency-manifest", manifest, "--backend", "mps"},
       "This stem backend is unavailable on this platform."},
      {"capital backend",
       {"status", "--root", root, "--dependency-manifest", manifest, "--backend", "CPU"},
       "Unknown stem execution backend."},
      {"preset word of setup",
       {"status", "--root", root, "--dependency-manifest", manifest, "--preset", "hq"},
       "Unknown Demucs preset."},
      {"separate without paths",
       {"separate", "--root", root, "--dependency-manifest", manifest, "--backend", "cpu"},
       "Separation requires input and output paths."},
      {"separate into a file",
       {"separate", "--root", root, "--dependency-manifest", manifest, "--backend", "cpu", "--input",
        (temp / "in.wav").string(), "--output", (temp / "existing-file").string()},
       "The stem output directory already exists."},
      {"system runtime changed",
       {"status", "--root", root, "--dependency-manifest", manifest, "--backend", "cpu", "--system-runtime-sha256",
        std::string(64, '0')},
       "The system runtime changed before the stem worker started. Retry the operation."},
      {"no manifest digest",
       {"status", "--root", root, "--dependency-manifest", manifest, "--backend", "cpu"},
       "An authenticated dependency manifest is required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runWorker(c.arguments);
    EXPECT_EQ(run.exitCode, 1);
    // Has to be fatal, because the next line calls back() on the events, which is undefined for an
    // empty list.
    ASSERT_FALSE(run.events.empty()) << run.err;
    EXPECT_EQ(json::text(run.events.back()["event"]), "error");
    EXPECT_EQ(lastMessage(run), c.message);
  }
}

// The events file comes before the bad option on the command line, yet it is not created: the
// whole line must parse before the worker switches its output away from standard output.
TEST(StemWorkerCommandLineTest, EarlyErrorsGoToStandardOutputEvenWithAnEventsFile) {
  const test::TempFolder temp;
  const auto run = runWorker({"status", "--events-file", (temp / "events").string(), "--bogus", "1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(lastMessage(run), "Invalid or duplicate stem worker option.");
  EXPECT_FALSE(fs::exists(temp / "events"));
}

TEST(StemWorkerCommandLineTest, InvalidUtf8ArgumentIsReportedOnStandardErrorOnly) {
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it, so
  // the argument is not valid text.
  const auto run = runWorker({"status", "--root", "/tmp/\xc3\x28"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(run.err.rfind("Stem worker arguments: ", 0), 0u) << run.err;
}

TEST(StemWorkerCommandLineTest, StatusOfAFreshRootIsNotReady) {
  const test::TempFolder temp;
  auto arguments = commandOptions("status", temp / "engine");
  // Input and output belong to separation; status accepts them without using them, and neither
  // path has to exist.
  arguments.insert(arguments.end(), {"--input", "/ignored.wav", "--output", "/ignored"});
  const auto run = runWorker(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // Compared byte for byte, so key order, the spaces after colons and commas, and the CRLF line
  // end are all part of the protocol that this test fixes.
  const std::string expected = "{\"protocol\": 2, \"event\": \"status\", \"ready\": false, \"supported\": true, "
                               "\"model\": \"demucs-normal-extended-v1\", \"backend\": \"cpu\"}\r\n";
  // Guards the subtraction below: with a shorter output the unsigned difference would wrap around
  // and substr would throw. Only the tail is compared, because progress events come before the
  // status line.
  ASSERT_GE(run.out.size(), expected.size());
  EXPECT_EQ(run.out.substr(run.out.size() - expected.size()), expected);
  EXPECT_EQ(json::text(run.events.front()["phase"]), "verify");
  // find gives a null pointer for an absent key, so this asserts that the verify event has no
  // progress field at all, not that its value is zero.
  EXPECT_EQ(run.events.front().find("progress"), nullptr);
}

TEST(StemWorkerCommandLineTest, EventsFileReceivesTheEventsAndLogFileTheDiagnostics) {
  const test::TempFolder temp;
  auto arguments = commandOptions("status", temp / "engine");
  arguments.insert(arguments.end(),
                   {"--events-file", (temp / "events").string(), "--log-file", (temp / "log").string()});
  const auto run = runWorker(arguments);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.empty());
  // Events are read from the file here, since standard output stays empty once the worker accepts
  // an events file.
  const auto events = parseEventLines(readText(temp / "events"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json::text(events.back()["event"]), "status");
  EXPECT_TRUE(fs::exists(temp / "log"));
}

TEST(StemWorkerCommandLineTest, RuntimeLoadsTheLibrariesOfTheLeasedComponents) {
  const test::TempFolder temp;
  const auto run = runWorker(commandOptions("runtime", temp / "engine"));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const auto& event = run.events.back();
  EXPECT_EQ(json::text(event["event"]), "runtime");
  EXPECT_EQ(json::text(event["version"]), "1.13.1");
  EXPECT_EQ(json::text(event["arithmetic_profile"]), "linux-generic-compatible-no-fma3-v1");
  const auto& g = stemGeneration();
  // Maps each library's file name to the path it was loaded from. Comparing with canonical paths
  // in the generation's runtime folder shows that no copy from elsewhere on the system was picked
  // up.
  const auto& libraries = event["libraries"];
  ASSERT_TRUE(libraries.isObject());
  ASSERT_EQ(libraries.size(), 4u);
  for (const auto& library : libraries.members)
    EXPECT_EQ(fs::path(json::text(library.value).toStdString()),
              fs::canonical(g.runtimeFolder / "cpu" / "lib" / library.key));
  EXPECT_EQ(fs::path(json::text(event["engine"]).toStdString()),
            fs::canonical(g.worker.parent_path() / "cpu" / "libsorvane_demucs_engine.so"));
  // Identifies how the audio was computed. The start and the end are fixed, the end including the
  // generation identity; the part between "system-glibc/" and "/dependencies/" is left open.
  const std::string processing = json::text(event["processing"]).toStdString();
  EXPECT_EQ(processing.rfind("demucs-native-aten-v2/linux-generic-compatible-no-fma3-v1/system-glibc/", 0), 0u);
  EXPECT_TRUE(processing.ends_with("/dependencies/" + g.generationIdentity + "/libtorch-1.13.1/cpu/float32/normal"))
      << processing;
}

TEST(StemWorkerCommandLineTest, ManifestNamingADevelopmentRootIsRefused) {
  const test::TempFolder temp;
  const auto& g = stemGeneration();
  std::string text = readText(g.manifestFile);
  // Position 1 lies just behind the opening brace, so the new field becomes the first member and
  // its trailing comma joins it to the existing ones. The digest passed below is computed from the
  // altered text; otherwise the worker could refuse the manifest for its digest instead of for
  // this field.
  text.insert(1, "\"developmentRoot\":\"/tmp/dev\",");
  const auto manifest = temp.write("dev.json", text);
  const auto run =
      runWorker({"status", "--root", (temp / "engine").string(), "--dependency-manifest", manifest.string(),
                 "--manifest-sha256", dependencies::sha256Hex(text), "--backend", "cpu"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(lastMessage(run), "Stem dependencies: development paths are forbidden in production manifests");
}

TEST(StemWorkerCommandLineTest, ManifestDifferingFromItsDigestIsRefused) {
  const test::TempFolder temp;
  auto arguments = commandOptions("status", temp / "engine");
  // Index 6 must be the value after --manifest-sha256 in the list from commandOptions. If the
  // order of options there changes, this line overwrites something else. The replacement has the
  // length of a real digest, so it is refused for its value and not its form.
  arguments[6] = std::string(64, 'a');
  const auto run = runWorker(arguments);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(lastMessage(run), "Stem dependencies: manifest differs from the calling application's authenticated pin");
}

TEST(StemWorkerCommandLineTest, ACopyOfTheLeasedWorkerIsNotTheLeasedWorker) {
  const test::TempFolder temp;
  // The copy has the same bytes as the leased worker, so its location is what makes it differ. It
  // is started with startProgram because the program to run is chosen here.
  fs::copy_file(stemGeneration().worker, temp / "SorvaneStemWorker");
  const pid_t pid = startProgram(temp / "SorvaneStemWorker", commandOptions("status", temp / "engine"),
                                 workerEnvironment(), temp / "out", temp / "err");
  EXPECT_EQ(waitProgram(pid), 1);
  const auto events = parseEventLines(readText(temp / "out"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json::text(events.back()["message"]), "The stem worker does not match the calling application's manifest.");
}

TEST(StemWorkerCommandLineTest, CancelFilePresentAtStartCancels) {
  const test::TempFolder temp;
  // The file stays empty: its presence is the signal, not its content.
  std::ofstream(temp / "cancel") << "";
  auto arguments = commandOptions("status", temp / "engine");
  arguments.insert(arguments.end(), {"--cancel-file", (temp / "cancel").string()});
  const auto run = runWorker(arguments);
  // Either the first cancellation point or the lease sees the flag first.
  if (run.exitCode == 130) {
    // The exit code separates the two paths: 130 comes with a cancelled event, while a cancel
    // noticed inside the lease surfaces as an ordinary error with code 1.
    EXPECT_EQ(json::text(run.events.back()["event"]), "cancelled");
    EXPECT_EQ(lastMessage(run), "Stem separation cancelled");
  } else {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lastMessage(run), "Stem dependencies: operation cancelled");
  }
}

// Holds a component's lock exclusively, as an installation does, in another
// process until told to stop.
struct ExclusiveHolder {
  pid_t pid = -1;
  int release[2] = {-1, -1};

  // Returns only after the child reports through the ready pipe that it has the lock, so a test
  // can rely on the component being busy from the next statement on.
  explicit ExclusiveHolder(const fs::path& lockFile) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid = ::fork();
    if (pid == 0) {
      {
        // The inner block matters: _exit runs no destructors, so the lock has to go out of scope
        // before it. Until then the child sleeps in read on the release pipe.
        dependencies::store_detail::Lock lock(lockFile, false, true);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
      }
      ::_exit(0);
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // Wakes the child with a byte and waits for it to end, so the lock is free again when the
  // destructor returns. Closing the pipe would not be enough, because the child has its own copy
  // of the write end and would never see end of file.
  ~ExclusiveHolder() {
    char byte = 1;
    (void)!::write(release[1], &byte, 1);
    ::waitpid(pid, nullptr, 0);
    ::close(release[0]);
    ::close(release[1]);
  }
};

TEST(StemWorkerCommandLineTest, ComponentHeldByAnotherProcessIsNotLeased) {
  const auto& g = stemGeneration();
  const ExclusiveHolder holder(dependencies::store_detail::lockPath(g.storeRoot, g.manifest.components[1]));
  // Shortens the wait for a busy lock in this process, which is why the lease is taken by a direct
  // call and not through a worker. The setting outlives the test, so it is put back to 30 seconds
  // at the end.
  dependencies::store_detail::setLockTimeoutForTests(std::chrono::milliseconds(200));
  try {
    dependencies::leaseStemWorker(g.storeRoot, g.manifest, {});
    ADD_FAILURE() << "leased a component another process holds";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Stem dependencies: component store remains busy or inaccessible");
  }
  dependencies::store_detail::setLockTimeoutForTests(std::chrono::seconds(30));
}

TEST(StemWorkerCommandLineTest, CancelWhileTheLeaseWaitsIsTheLeasesError) {
  const test::TempFolder temp;
  const auto& g = stemGeneration();
  // Declared before the worker starts and destroyed after it has ended, so the lock is never
  // released while the worker waits. Cancellation is then what ends the wait.
  const ExclusiveHolder holder(dependencies::store_detail::lockPath(g.storeRoot, g.manifest.components[0]));
  auto arguments = commandOptions("status", temp / "engine");
  arguments.insert(arguments.end(),
                   {"--cancel-file", (temp / "cancel").string(), "--events-file", (temp / "events").string()});
  const pid_t pid = startProgram(g.worker, arguments, workerEnvironment(), temp / "out", temp / "err");
  // Cancel once the lease is waiting. A loaded machine may take long to
  // start the worker.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       readText(temp / "events").find("verify") == std::string::npos && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The verify event is written before the lease is obtained, so seeing it does not prove that the
  // worker has reached the lock. The extra 100 ms give it time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ofstream(temp / "cancel") << "";
  // Code 1 and not 130: a cancel during the wait is reported by the lease as its own error, as in
  // the second branch of the test with a cancel file present at start.
  EXPECT_EQ(waitProgram(pid), 1);
  const auto events = parseEventLines(readText(temp / "events"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json::text(events.back()["message"]), "Stem dependencies: operation cancelled");
}

} // namespace
} // namespace sorvane::stems::testing
