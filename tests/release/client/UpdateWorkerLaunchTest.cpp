/*
 * Runs the worker launch, the automatic check cycles and the preference writing against a release
 * store in a temporary folder. The fixture publishes a release whose update-worker is a fake
 * program and selects it as current. Tests choose the fake's exit code through one file in the
 * release root and learn from another whether it ran and with which arguments. Policy records are
 * written directly where a test needs automatic checks off or a special generation.
 */
#include "release/client/UpdateWorkerLaunch.h"

#include "release/LifecycleStorage.h"
#include "release/WorkerPolicy.h"
#include "release/client/AutomaticChecks.h"
#include "release/client/UpdateCheck.h"
#include "release/client/UpdateSettingsStore.h"
#include "tests/release/StoreLab.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
namespace update = sorvane::update;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::failureOf;
using sorvane::test::fileBytes;
using sorvane::test::StoreLab;

namespace {

// A file that cannot be opened gives an empty list, since the first getline already fails.
std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

class UpdateClient : public sorvane::test::TempFolderTest {
protected:
  // The release has to be published and admitted before it can be selected, so the order of these
  // two steps matters.
  UpdateClient() {
    lab.publishAndAdmit(20004, {{"update-worker", fileBytes(SORVANE_FAKE_UPDATE_WORKER)}});
    current = lifecycle::selectCurrentRelease(
        lab.releaseRoot, lab.dependencyRoot,
        std::make_shared<const update::unified::PayloadVerifier>(sorvane::test::testTrust()));
  }

  // The temporary stream is closed at the end of the statement, so the number is in the file
  // before a worker starts.
  void exitWith(int code) const { std::ofstream(lab.releaseRoot / "fake-worker-exit") << code; }

  // Built from temp, which belongs to the base class and therefore exists before this member.
  StoreLab lab{temp / "releases", temp / "dependencies", temp / "scratch"};
  lifecycle::CurrentRelease current;
};

} // namespace

TEST_F(UpdateClient, TheReleaseWorkerGetsItsArgumentsAndReportsItsExitCode) {
  for (const bool manual : {false, true}) {
    exitWith(manual ? 10 : 13);
    // get() waits for the worker to end, so its argument file is complete when it is read below.
    const auto exit = update::startUpdateWorker(current, manual).get();
    EXPECT_EQ(exit.exitCode, manual ? 10u : 13u);
    const auto received = lines(lab.releaseRoot / "fake-worker-arguments");
    EXPECT_EQ(received,
              update::workerArguments(lab.releaseRoot, lab.dependencyRoot, 20004, current.selection.digest, manual));
    EXPECT_EQ(received.size(), manual ? 12u : 10u);
  }
}

TEST_F(UpdateClient, AutomaticCyclesStartTheWorkerOnlyWhenDue) {
  const auto worker = update::ensurePolicy(lab.releaseRoot);
  update::AutomaticCheckRecord record;
  record.current = current;
  int cycles = 0;
  // The first call already answers false, as 1 < 1 does not hold. One check still runs, so the
  // question comes after the check.
  record.nextCycle = [&] { return ++cycles < 1; };
  exitWith(13);
  update::runAutomaticChecks(record);
  EXPECT_EQ(lines(lab.releaseRoot / "fake-worker-arguments").size(), 10u) << "no timing yet: due at once";

  // Without this the file of the first run would remain, and its absence could not show that no
  // worker was started.
  fs::remove(lab.releaseRoot / "fake-worker-arguments");
  lifecycle::writeRecordAtomically(worker / "policy.json", update::serializePolicy({false, true, 2}));
  cycles = 0;
  update::runAutomaticChecks(record);
  EXPECT_FALSE(fs::exists(lab.releaseRoot / "fake-worker-arguments")) << "automatic checks are off";
}

TEST_F(UpdateClient, ShutdownEndsTheAutomaticCyclesBetweenChecks) {
  const auto worker = update::ensurePolicy(lab.releaseRoot);
  // With automatic checks off no worker starts, which leaves only the wait between cycles to be
  // tested.
  lifecycle::writeRecordAtomically(worker / "policy.json", update::serializePolicy({false, true, 2}));
  update::AutomaticCheckRecord record;
  record.current = current;
  record.intervalMilliseconds = 3600000;
  std::atomic<bool> ended = false;
  // Declared after record and ended, so it is destroyed before them; the thread uses both by
  // reference.
  auto owner = std::make_unique<sorvane::platform::BackgroundThreads>();
  ASSERT_TRUE(owner->start([&](const sorvane::platform::BackgroundThreads::Stop& stop) {
    update::runAutomaticChecks(record, &stop);
    ended = true;
  }));
  // Gives the thread time to reach its hour-long wait, so that the stop has to interrupt it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  // Destroying the owner must both signal the stop and wait for the thread: ended is read right
  // after it.
  owner.reset();
  EXPECT_TRUE(ended.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not the hour's sleep";

  // The wait for a running worker ends with the flag as well.
  std::promise<lifecycle::ChildExit> never;
  // The promise is given no value while the wait lasts, so the flag is what has to end it.
  auto exit = never.get_future();
  const std::atomic<bool> cancelled = true;
  EXPECT_EQ(failureOf([&] { update::waitForUpdateWorker(exit, &cancelled); }),
            "Stopped waiting for the update worker.");
}

TEST_F(UpdateClient, PreferencesWriteActivationOffFirstAndOnLast) {
  const auto worker = update::ensurePolicy(lab.releaseRoot);
  const auto store = lab.store();
  // The first two choices go to the policy record, the third to the store's state. Each successful
  // call raises the policy generation by one, here from 1 to 2.
  update::writeUpdatePreferences(worker, false, true, false, store);
  EXPECT_EQ(update::loadPolicy(worker), (update::PolicyRecord{false, true, 2}));
  EXPECT_FALSE(store.readState().activationEnabled);
  update::writeUpdatePreferences(worker, true, true, true, store);
  EXPECT_EQ(update::loadPolicy(worker), (update::PolicyRecord{true, true, 3}));
  EXPECT_TRUE(store.readState().activationEnabled);

  // The policy cannot be replaced: activation is off all the same.
  fs::create_directory(worker / "policy.json.pending");
  // A folder occupies the name of the pending file, so writing the policy fails. Activation was on
  // before this call; finding it off shows that it is switched off before the policy is written.
  EXPECT_NE(failureOf([&] { update::writeUpdatePreferences(worker, true, false, false, store); }), "");
  EXPECT_FALSE(store.readState().activationEnabled);
  EXPECT_EQ(update::loadPolicy(worker), (update::PolicyRecord{true, true, 3}));
  fs::remove(worker / "policy.json.pending");

  // The last generation refuses before anything is written.
  lifecycle::writeRecordAtomically(worker / "policy.json", update::serializePolicy({true, true, UINT64_MAX}));
  // This call asks for activation, which is still off from the step before. It must stay off,
  // since a refused policy may not be followed by switching it on.
  EXPECT_EQ(failureOf([&] { update::writeUpdatePreferences(worker, true, true, true, store); }),
            "Invalid background update policy/timing record.");
  EXPECT_FALSE(store.readState().activationEnabled);
}
