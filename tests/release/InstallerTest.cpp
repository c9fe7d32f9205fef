/*
 * Tests the installer mostly by running the built program as a child process and comparing its
 * exit code, its output and the stores it leaves on disk. The fixture writes test settings and a
 * source of dependency components, builds signed payload folders on demand, and supplies a full
 * argument list that tests edit by position. The release root and the dependency store come from
 * the default-location functions, and the fixture removes them at the end. Apart from the command
 * line table, the tests check what a success, a repair, a kill or a refusal does to those two
 * stores.
 */
#include "release/installer/Installer.h"

#include "platform/ChildStartup.h"
#include "release/DependencyStore.h"
#include "release/LifecycleRecords.h"
#include "release/ReleaseRoot.h"
#include "release/ReleaseStore.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/release/StoreLab.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::fileBytes;

namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads until the end of the pipe or a read error, then closes the descriptor, so the caller hands
// fd over and must not use it again.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The test build of the installer, run as a real process.
Outcome installer(const std::vector<std::string>& arguments) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  sorvane::platform::ChildSpec spec;
  spec.executable = SORVANE_TEST_INSTALLER;
  spec.arguments = arguments;
  spec.environment = sorvane::platform::childEnvironment();
  spec.descriptors = {{out[1], 1}, {err[1], 2}};
  // The parent's copies of the write ends are closed right after this, because drain sees the end
  // of a pipe only once every writer has closed it; with them open it would wait forever.
  sorvane::platform::ChildStartup child(spec);
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  if (!child.resume())
    throw std::runtime_error("cannot start the installer");
  outcome.out = drain(out[0]);
  outcome.err = drain(err[0]);
  // Waiting comes after the reads: a child whose output fills a pipe cannot exit until someone
  // reads it.
  outcome.code = child.wait();
  return outcome;
}

// The same request in this process, for the command line's own refusals.
Outcome inProcess(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  Outcome outcome;
  outcome.code = sorvane::installer::run(arguments, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

class Installer : public sorvane::test::TempFolderTest {
protected:
  Installer() {
    sorvane::test::writeTestProductionSettings();
    for (const auto& [kind, files] : sorvane::test::componentSources()) {
      const auto component = sorvane::test::makeComponent(kind, files, kind == "worker");
      sorvane::test::writeFiles(source / kind / component.id, files);
    }
  }
  // Removes both stores, since a leftover release would turn the next test's first install into a
  // repeat or an upgrade.
  ~Installer() override {
    fs::remove_all(root);
    fs::remove_all(dependencies);
  }

  // Builds the signed folder on the first call for a release number and hands back the same folder
  // afterwards, so later comparisons read the very files that were installed.
  fs::path payload(std::uint64_t release) const {
    const fs::path folder = temp / ("payload-" + std::to_string(release));
    if (!fs::exists(folder))
      sorvane::test::writeSignedRelease(folder, release);
    return folder;
  }
  // Tests change this list by index: 0 is the command, 2 the runtime, 4 the root, 6 the dependency
  // store and 8 the component source. Cutting it to seven entries drops the last option with its
  // value.
  std::vector<std::string> install(const fs::path& runtime) const {
    return {"install",        "--runtime",           runtime.string(),      "--root",       root.string(),
            "--dependencies", dependencies.string(), "--dependency-source", source.string()};
  }
  lifecycle::State state() const { return lifecycle::parseState(lifecycle::readRecord(root / "state.json", 4096)); }

  // The default location has to be used because install refuses any other root, which
  // RefusalsBeforeAnyChangeOnDisk checks.
  const fs::path root = lifecycle::defaultReleaseRoot();
  const fs::path dependencies = sorvane::dependencies::defaultStoreRoot();
  const fs::path source = temp / "components";
};

} // namespace

TEST_F(Installer, CommandLineRefusals) {
  const std::string runtime = payload(20004).string();
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  // The last row leaves out --runtime; its expected text is what libstdc++ puts in the
  // std::out_of_range thrown by std::map::at, so the installer prints an exception's own message.
  // A repeated option is refused even when both values are equal, and /a/../b is refused although
  // it is absolute.
  const std::vector<Case> cases{
      {{}, "Expected install or verify.\n"},
      {{"capabilities", "extra"}, "Expected install or verify.\n"},
      {{"uninstall"}, "Expected install or verify.\n"},
      {{"install", "--runtime"}, "Missing or duplicate installer argument.\n"},
      {{"verify", "--runtime", runtime, "--runtime", runtime}, "Missing or duplicate installer argument.\n"},
      {{"verify", "--runtime", runtime, "--foo", "y"}, "Unknown or empty installer argument.\n"},
      {{"verify", "--runtime", ""}, "Unknown or empty installer argument.\n"},
      {{"verify", "--runtime", "/a/../b"}, "Installer paths must be absolute and normalized.\n"},
      {{"verify", "--runtime", "relative/payload"}, "Installer paths must be absolute and normalized.\n"},
      {{"verify", "--root", "/x"}, "map::at\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = inProcess(c.arguments);
    EXPECT_EQ(outcome.code, 1) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(inProcess({"capabilities"}).out, "{\"modelTransport\":1}\n");
}

TEST_F(Installer, TheBuiltProgramVerifiesAndInstallsIntoEmptyStores) {
  const Outcome capabilities = installer({"capabilities"});
  EXPECT_EQ(capabilities.code, 0);
  EXPECT_EQ(capabilities.out, "{\"modelTransport\":1}\n");
  // An argument that is not UTF-8: nothing written at all.
  const Outcome unreadable = installer({"verify", "--runtime", "/tmp/\xff"});
  // Code 2 sets this apart from an ordinary refusal, which gives 1 together with a message.
  EXPECT_EQ(unreadable.code, 2);
  EXPECT_EQ(unreadable.out + unreadable.err, "");

  // Verify ignores roots that are not the production ones and writes nothing.
  auto verify = install(payload(20004));
  verify[0] = "verify";
  verify[4] = "/elsewhere";
  const Outcome verified = installer(verify);
  EXPECT_EQ(verified.err, "");
  EXPECT_EQ(verified.out, "{\"verified\":true,\"release\":20004}\n");
  EXPECT_FALSE(fs::exists(root));

  const Outcome installed = installer(install(payload(20004)));
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.code, 0);
  EXPECT_EQ(installed.out, "{\"release\":20004,\"pending\":false}\n");
  EXPECT_EQ(state().current, "A");
  EXPECT_EQ(state().slot("A").phase, lifecycle::Phase::active);
  EXPECT_EQ(fileBytes(root / "slots/A/Sorvane"), fileBytes(payload(20004) / "Sorvane"));
  // 1048576 bytes is 1 MiB, 1024 times 1024; the reserve file must have its full length after the
  // first install.
  EXPECT_EQ(fs::file_size(root / "admission.reserve"), 1048576u);

  // The same release again copies nothing; an older one is not installed
  // over it; the reply names the active release both times.
  const auto inode = [](const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
  };
  const auto before = inode(root / "slots/A/Sorvane");
  const auto generation = state().generation;
  for (const std::uint64_t release : {20004u, 20003u}) {
    const Outcome again = installer(install(payload(release)));
    EXPECT_EQ(again.err, "") << release;
    EXPECT_EQ(again.out, "{\"release\":20004,\"pending\":false}\n") << release;
    EXPECT_EQ(inode(root / "slots/A/Sorvane"), before);
    EXPECT_FALSE(fs::exists(root / "slots/B"));
    EXPECT_EQ(state().generation, generation);
  }

  // A newer release is prepared into the other slot and activated.
  const Outcome newer = installer(install(payload(20005)));
  EXPECT_EQ(newer.err, "");
  EXPECT_EQ(newer.out, "{\"release\":20005,\"pending\":false}\n");
  EXPECT_EQ(state().current, "B");
}

TEST_F(Installer, ADamagedActiveReleaseIsRepairedFromThePayload) {
  ASSERT_EQ(installer(install(payload(20004))).code, 0);
  // Without the added write bit the append could fail to open a read-only file, and ofstream
  // reports that only through its state, so the test would go on with an undamaged release.
  fs::permissions(root / "slots/A/Sorvane", fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(root / "slots/A/Sorvane", std::ios::app) << "damage";
  const Outcome repaired = installer(install(payload(20004)));
  EXPECT_EQ(repaired.err, "");
  EXPECT_EQ(repaired.out, "{\"release\":20004,\"pending\":false}\n");
  // Kept for the second half, which compares the whole state with it. The repair used slot B and
  // emptied A, although the release number stayed 20004.
  const auto after = state();
  EXPECT_EQ(after.current, "B");
  EXPECT_EQ(after.slot("B").phase, lifecycle::Phase::active);
  EXPECT_EQ(after.slot("A").phase, lifecycle::Phase::empty);
  EXPECT_FALSE(fs::exists(root / "slots/A"));
  EXPECT_EQ(fileBytes(root / "slots/B/Sorvane"), fileBytes(payload(20004) / "Sorvane"));

  // A damaged newer release is left as it is.
  fs::permissions(root / "slots/B/Sorvane", fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(root / "slots/B/Sorvane", std::ios::app) << "damage";
  // Slot B now holds a damaged 20004 and the payload is 20003, so repairing from it would be a
  // downgrade. The refusal must leave the recorded state equal to the one saved above.
  const Outcome older = installer(install(payload(20003)));
  EXPECT_EQ(older.code, 1);
  EXPECT_EQ(older.err, "The newer installed release is damaged; use its installer or a newer release. Replay "
                       "history was preserved.\n");
  EXPECT_EQ(state(), after);
}

TEST_F(Installer, AFirstInstallKilledAtAnyMomentIsFinishedByTheNextOne) {
  // The quicker of two undisturbed installs sets the time scale.
  const fs::path runtime = payload(20004);
  const auto fresh = [&] {
    fs::remove_all(root);
    fs::remove_all(dependencies);
  };
  auto whole = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 2; ++i) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(installer(install(runtime)).code, 0);
    whole = std::min(whole, std::chrono::steady_clock::now() - started);
    // Clearing after each run makes the second one a first install too, and leaves empty stores
    // for the kill loop.
    fresh();
  }

  // Kills spread over that time, at most 40 and within a minute. Each run
  // starts from what the killed ones before it left; one that lives to the
  // end must succeed, and the stores start again after it.
  constexpr int kills = 40;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int killed = 0;
  for (int i = 0; i < kills && std::chrono::steady_clock::now() < deadline; ++i) {
    sorvane::platform::ChildSpec spec;
    spec.executable = SORVANE_TEST_INSTALLER;
    spec.arguments = install(runtime);
    spec.environment = sorvane::platform::childEnvironment();
    sorvane::platform::ChildStartup child(spec);
    ASSERT_TRUE(child.resume());
    // Multiplying before dividing keeps the fraction. If whole is 400 ms, run 0 is killed without
    // a delay, run 10 after 100 ms and run 39 after 390 ms.
    std::this_thread::sleep_for(whole * i / kills);
    child.kill();
    const int code = child.wait();
    // SIGKILL is 9, so a killed child is reported as 137. The loop then goes on without clearing
    // the stores, which leaves the partial install for the next run.
    if (code == 128 + SIGKILL) {
      ++killed;
      continue;
    }
    // Any other code means the child ended by itself before the kill, and then only success is
    // allowed.
    EXPECT_EQ(code, 0) << "run " << i << " after " << killed << " kills";
    fresh();
  }
  // At least 10 of the 40 planned runs must have been cut short, or the test would have shown
  // little about recovery.
  EXPECT_GE(killed, kills / 4);

  const Outcome finished = installer(install(runtime));
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(finished.code, 0);
  EXPECT_EQ(finished.out, "{\"release\":20004,\"pending\":false}\n");
  EXPECT_EQ(state().current, "A");
  EXPECT_EQ(fileBytes(root / "slots/A/Sorvane"), fileBytes(runtime / "Sorvane"));
}

TEST_F(Installer, RefusalsBeforeAnyChangeOnDisk) {
  const fs::path runtime = payload(20004);
  // Without --dependency-source nothing is created, not even the store.
  auto arguments = install(runtime);
  arguments.resize(7);
  const Outcome missing = installer(arguments);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "map::at\n");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(dependencies));

  arguments = install(runtime);
  arguments[4] = (temp / "other-root").string();
  EXPECT_EQ(installer(arguments).err, "Installer roots differ from the shared production configuration.\n");
  // A payload whose file was altered after signing.
  const fs::path altered = temp / "altered";
  fs::copy(runtime, altered, fs::copy_options::recursive);
  std::ofstream(altered / "update-worker", std::ios::app) << "x";
  EXPECT_EQ(installer(install(altered)).code, 1);
  EXPECT_FALSE(fs::exists(root));

  // A release signed as ours whose dependencies bring a stem worker the
  // publisher never signed.
  const std::vector<std::pair<std::string, std::string>> unsignedFiles{{"SorvaneStemWorker", "unvetted program"}};
  auto components = sorvane::test::makeComponents();
  components[0] = sorvane::test::makeComponent("worker", unsignedFiles, true);
  // Placed in the source under its own id, so that the installer can find the files and the
  // refusal comes from the publisher check, not from a missing component.
  sorvane::test::writeFiles(source / "worker" / components[0].id, unsignedFiles);
  const fs::path newWorker = temp / "new-worker";
  // The changed manifest is passed in as one of the release's files, so the release signature
  // covers it and only the worker's own signature is lacking.
  sorvane::test::writeSignedRelease(newWorker, 20004,
                                    {{"dependencies.json", sorvane::test::dependencyManifestJson(components)}});
  const Outcome refused = installer(install(newWorker));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Unified release trust: Authenticode signature/publisher mismatch\n");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(dependencies));
}
