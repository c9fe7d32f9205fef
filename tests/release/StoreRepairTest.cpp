/*
 * Runs repair, initialization and preparation of a two-slot release store against real folders
 * under the fixture's temp folder. Most tests bring the store to a known state, call one
 * operation, and then compare the thrown message, the recorded state and what is left on disk.
 * Which processes are alive is decided by injected probes, so no real worker is needed.
 * Interrupted runs are produced by killing a forked child at a chosen point and letting the parent
 * finish the work on the same root.
 */
#include "release/DependencyStore.h"
#include "release/LifecycleRecords.h"
#include "release/LifecycleStorage.h"
#include "release/PayloadCopy.h"
#include "release/ReleaseStore.h"
#include "tests/release/StoreLab.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::failureOf;
using sorvane::test::fileBytes;
using sorvane::update::ProcessIdentity;
using sorvane::update::ProcessState;

namespace {

// Answers exited for whatever identity it is asked about, so no recorded owner can hold back an
// admission or a repair.
const lifecycle::ProcessProbe nothingRuns = [](const ProcessIdentity&) { return ProcessState::exited; };

// The payload folder sits beside the release and dependency roots, not under them, because repair
// and prepare refuse a source inside either store. Both members are built from temp, which is
// ready because the base class is constructed first.
class StoreRepair : public sorvane::test::TempFolderTest {
protected:
  sorvane::test::StoreLab lab{temp / "releases", temp / "dependencies", temp / "scratch"};
  const fs::path source = temp / "payload";

  // An active release 20004 that no process runs, and its payload outside.
  lifecycle::Selection active() {
    // Publishing alone leaves a release ready in its slot; the admission that follows is what
    // makes it active, in slot A on a new store. The payload written afterwards has the same
    // number, so it can stand in for the slot's contents in a repair.
    lab.publish(20004, {});
    const auto selection = lab.store().admit({{}, false}, nothingRuns, std::nullopt);
    sorvane::test::writeSignedRelease(source, 20004);
    return selection;
  }
  lifecycle::State state() const { return lab.store().readState(); }
  // Writes state.json directly, without a store operation, so that a test can set up values that
  // would take far too many transactions to reach.
  void writeState(const lifecycle::State& s) const {
    lifecycle::writeRecordAtomically(lab.releaseRoot / "state.json", lifecycle::serializeState(s));
  }
};

} // namespace

TEST_F(StoreRepair, ReplacesTheActiveReleaseThroughTheInactiveSlot) {
  const auto selection = active();
  // Appending changes a file of the active slot while state.json still calls that slot active.
  // Good bytes can then come only from the payload outside.
  std::ofstream(lab.releaseRoot / "slots/A/update-worker", std::ios::app) << "damage";
  const auto before = state();
  std::vector<std::string> points;
  // A store of its own over the lab's roots, because the order of steps is visible only through
  // the callback given at construction.
  const lifecycle::ReleaseStore store(lab.releaseRoot, lab.dependencyRoot, lab.verifier,
                                      [&](std::string_view point) { points.emplace_back(point); });
  const auto repaired = store.repair({selection.number, selection.digest}, source, nothingRuns);
  // The repair's own points, then those of the cleanup that retires the old
  // slot.
  ASSERT_GE(points.size(), 5u);
  // The state is written twice: once to enter the repair and again after the repair-verified
  // point. Slot B must not become current before its copy has been checked, or a bad copy would
  // replace a bad release.
  EXPECT_EQ(std::vector<std::string>(points.begin(), points.begin() + 5),
            (std::vector<std::string>{"before-state-write", "repairing", "repair-verified", "before-state-write",
                                      "repaired"}));
  EXPECT_EQ(points.back(), "cleaned");
  EXPECT_EQ(repaired.slot, "B");
  // One repair counts as one transaction: the result is a single generation further on, although
  // the state was written more than once.
  EXPECT_EQ(repaired.generation, before.generation + 1);
  EXPECT_EQ(repaired.releaseDirectory, lab.releaseRoot / "slots/B");
  EXPECT_EQ(repaired.error, "");
  const auto after = state();
  EXPECT_EQ(after.current, "B");
  EXPECT_EQ(after.slot("B").phase, lifecycle::Phase::active);
  // The same release number is activated again, so the highest number ever activated must not
  // move.
  EXPECT_EQ(after.highestActivated, before.highestActivated);
  EXPECT_FALSE(fs::exists(lab.releaseRoot / "slots/A"));
  EXPECT_NO_THROW(lab.verifier.verify(lab.releaseRoot / "slots/B", {20004, selection.digest}));
}

TEST_F(StoreRepair, RefusalsLeaveTheStoreAsItWas) {
  const lifecycle::ReleaseStore store = lab.store();
  // The payload is written first so that the missing active release is the only thing left to
  // refuse.
  EXPECT_EQ(failureOf([&] {
              sorvane::test::writeSignedRelease(source, 20004);
              store.repair(sorvane::test::signedReleaseIdentity(20004), source, nothingRuns);
            }),
            "Exact repair requires an active release.");
  // active() writes the payload to the same path again, so the earlier copy has to go first.
  fs::remove_all(source);
  const auto selection = active();
  const lifecycle::ReleaseIdentity identity{selection.number, selection.digest};
  const auto before = state();
  // The link leads to a valid payload, so a refusal can only be about the redirection and not
  // about the contents.
  fs::create_symlink(source, temp / "link");
  const ProcessIdentity someone{12345, 678};
  const lifecycle::ProcessProbe someoneRuns = [&](const ProcessIdentity& p) {
    return p == someone ? ProcessState::running : ProcessState::exited;
  };
  // An empty message marks a row that the loop passes over. The row with the foreign digest is
  // such a row; that digest is tried after the loop, where any failure message will do.
  struct Case {
    lifecycle::ReleaseIdentity identity;
    fs::path source;
    lifecycle::ProcessProbe probe;
    std::string message;
  };
  // The link appears as link, link/ and link/. because a trailing slash or dot makes the system
  // resolve the link, so a plain check of the last path element would see an ordinary folder. A
  // relative path is refused with the same message as a path inside a store.
  const std::vector<Case> cases{
      {{selection.number, std::string(64, 'f')}, source, nothingRuns, ""},
      {identity, lab.releaseRoot / "slots/A", nothingRuns, "Repair source must be outside the stores."},
      {identity, lab.dependencyRoot, nothingRuns, "Repair source must be outside the stores."},
      {identity, "relative/payload", nothingRuns, "Repair source must be outside the stores."},
      {identity, temp / "link", nothingRuns, "Repair source is missing or redirected."},
      {identity, temp / "link" / "", nothingRuns, "Repair source is missing or redirected."},
      {identity, temp / "link" / ".", nothingRuns, "Repair source is missing or redirected."},
      {identity, source / "update-worker", nothingRuns, "Repair source is missing or redirected."},
      {identity, temp / "missing", nothingRuns, "Repair source is missing or redirected."},
  };
  for (const auto& c : cases)
    if (!c.message.empty()) {
      EXPECT_EQ(failureOf([&] { store.repair(c.identity, c.source, c.probe); }), c.message) << c.source;
      // Compared after each refusal, so a check that came only after a state write would show up
      // here with the source that caused it.
      EXPECT_EQ(state(), before) << c.source;
    }
  // Another digest of the active number does not verify as that release.
  EXPECT_NE(failureOf([&] { store.repair({selection.number, std::string(64, 'f')}, source, nothingRuns); }), "");

  // A live registration of the release blocks the repair.
  lifecycle::writeNewRecordFile(
      lab.releaseRoot / "members" / lifecycle::registrationFileName(someone),
      lifecycle::writeRegistration(
          {someone, {selection.slot, selection.number, selection.digest, selection.generation}}));
  // The registration names exactly the slot, number, digest and generation that are active, and
  // this probe reports its owner as running. Replacing the slot now would take the files away from
  // under that process.
  EXPECT_EQ(failureOf([&] { store.repair(identity, source, someoneRuns); }),
            "Repair blocked by live or uncertain ownership.");
  EXPECT_EQ(state(), before);

  // A pending release in the other slot is never overwritten.
  lab.publish(20005, {});
  // With A active, 20005 went into B, the slot the repair would have to fill. Refusing keeps the
  // published release, which is still ready afterwards.
  EXPECT_EQ(failureOf([&] { store.repair(identity, source, nothingRuns); }),
            "Repair requires an empty inactive slot; preserve pending work.");
  EXPECT_EQ(state().slot("B").phase, lifecycle::Phase::ready);
}

TEST_F(StoreRepair, AnExhaustedCounterStopsTheRepair) {
  const auto selection = active();
  auto exhausted = state();
  // A repair raises the generation by one, and adding one to 18446744073709551615 would wrap to 0.
  // Payload and probe are both fine here, so the counter is the only obstacle.
  exhausted.generation = std::numeric_limits<std::uint64_t>::max();
  writeState(exhausted);
  EXPECT_EQ(failureOf([&] {
              lab.store().repair({selection.number, selection.digest}, source, nothingRuns);
            }),
            "Release transaction counter exhausted.");
}

TEST_F(StoreRepair, InitializeAcceptsOnlyAnEmptyRoot) {
  const fs::path root = temp / "fresh";
  const lifecycle::ReleaseStore store(root, temp / "deps", lab.verifier);
  // The lock object is a temporary that ends with this statement, so it is not held when
  // initialize runs.
  lifecycle::FileLock(root / "writer.lock", false);
  store.initialize();
  EXPECT_EQ(store.readState(), lifecycle::State());
  // 1048576 bytes is 1 MiB, the full size of the reserve.
  EXPECT_EQ(fs::file_size(root / "admission.reserve"), 1048576u);
  EXPECT_TRUE(fs::is_directory(root / "slots") && fs::is_directory(root / "members"));
  // Again: validated, nothing written.
  const auto stamp = fs::last_write_time(root / "state.json");
  store.initialize();
  EXPECT_EQ(fs::last_write_time(root / "state.json"), stamp);

  const fs::path other = temp / "other";
  lifecycle::createDirectories(other);
  // One unknown file without a state.json is enough for a refusal: the store does not claim a
  // folder whose contents it can't account for.
  std::ofstream(other / "stray") << "x";
  EXPECT_EQ(failureOf([&] { lifecycle::ReleaseStore(other, temp / "deps", lab.verifier).initialize(); }),
            "State missing from nonempty release store; repair required.");
}

TEST_F(StoreRepair, AFirstInitializationKilledAtEveryStepIsFinishedByTheNext) {
  // Each run dies at one step; the pieces of a file count as steps too, so
  // a reserve or state file is left half written.
  struct Stop {
    // Each row fills just one of the two strings: step names a point reported by the store,
    // fileWrite a file in which the write itself is cut off.
    std::string step;
    std::string fileWrite;
  };
  const std::vector<Stop> stops{{"initialize-slots", ""},          {"initialize-members", ""},
                                {"", "admission.reserve.pending"}, {"initialize-reserve", ""},
                                {"", "state.json.pending"},        {"before-state-write", ""}};
  for (const auto& stop : stops) {
    const std::string name = stop.step.empty() ? stop.fileWrite : stop.step;
    const fs::path root = temp / ("first-" + name);
    const pid_t child = ::fork();
    if (child == 0) {
      // Set after the fork, so the hook exists only in the child and the parent's later initialize
      // runs without it. SIGKILL can't be caught, so no destructor or cleanup tidies up before the
      // process ends.
      lifecycle::lifecycle_detail::setWriteFaultForTests([&](const fs::path& path) {
        if (!stop.fileWrite.empty() && path.filename() == stop.fileWrite)
          ::raise(SIGKILL);
      });
      const lifecycle::ReleaseStore dying(root, temp / "deps", lab.verifier, [&](std::string_view at) {
        if (at == stop.step)
          ::raise(SIGKILL);
      });
      // An exception must not escape, or the child would carry on as a second test run. A child
      // that gets through reaches _exit, which skips the fixture's teardown; the parent then sees
      // a normal exit instead of SIGKILL and fails, so a stop that was never reached can't pass
      // unnoticed.
      try {
        dying.initialize();
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << name;
    // Holds even for a kill inside state.json.pending or just before the state write: the final
    // name must not appear until its contents are complete.
    EXPECT_FALSE(fs::exists(root / "state.json")) << name;

    const lifecycle::ReleaseStore store(root, temp / "deps", lab.verifier);
    EXPECT_NO_THROW(store.initialize()) << name;
    EXPECT_EQ(store.readState(), lifecycle::State()) << name;
    // The run killed inside admission.reserve.pending may leave a short file, so the full size
    // shows that the piece was not simply taken over as it was.
    EXPECT_EQ(fs::file_size(root / "admission.reserve"), lifecycle::admissionReserveSize) << name;
    EXPECT_FALSE(fs::exists(root / "admission.reserve.pending")) << name;
    EXPECT_FALSE(fs::exists(root / "state.json.pending")) << name;
  }
}

TEST_F(StoreRepair, APartialFirstStateWithAnythingElseStillNeedsRepair) {
  const std::string refused = "State missing from nonempty release store; repair required.";
  // Every case spoils a root that initialize could otherwise finish, with one change each, so the
  // refusal can be traced to that change.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases{
      {"a file in slots", [](const fs::path& root) { std::ofstream(root / "slots" / "A") << "x"; }},
      {"a folder in members", [](const fs::path& root) { fs::create_directory(root / "members" / "p"); }},
      {"slots as a file",
       [](const fs::path& root) {
         // Removal works because the folder is still empty; the name is then taken by a file.
         fs::remove(root / "slots");
         std::ofstream(root / "slots") << "x";
       }},
      {"a reserve that is a folder",
       [](const fs::path& root) {
         fs::remove(root / "admission.reserve");
         fs::create_directory(root / "admission.reserve");
       }},
      {"a stranger", [](const fs::path& root) { std::ofstream(root / "notes.txt") << "x"; }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, spoil] = cases[i];
    const fs::path root = temp / ("partial-" + std::to_string(i));
    lifecycle::createDirectories(root / "slots");
    lifecycle::createDirectories(root / "members");
    // Together with the two folders this gives what a first run leaves when it dies after the
    // reserve and before the state.
    lifecycle::ensureAdmissionReserve(root);
    spoil(root);
    const lifecycle::ReleaseStore store(root, temp / "deps", lab.verifier);
    EXPECT_EQ(failureOf([&] { store.initialize(); }), refused) << name;
    // A refusal must not write a state either, or the next call would accept the spoiled root as a
    // valid store.
    EXPECT_FALSE(fs::exists(root / "state.json")) << name;
  }
}

TEST_F(StoreRepair, PreparingCopiesOnlyPlainPayloads) {
  const auto selection = active();
  const lifecycle::ReleaseStore store = lab.store();
  // No payload for 20005 is written here; the calls below are refused for their path alone.
  const auto identity = sorvane::test::signedReleaseIdentity(20005);
  EXPECT_EQ(failureOf([&] { store.prepare(identity, lab.releaseRoot / "slots/A"); }),
            "Prepared payload must be outside the stores.");
  EXPECT_EQ(failureOf([&] { store.prepare(identity, lab.dependencyRoot); }),
            "Prepared payload must be outside the stores.");
  EXPECT_EQ(failureOf([&] { store.prepare(identity, temp / "missing"); }), "Prepared source is missing or redirected.");
  // However the link is written, and before the inactive slot is touched.
  fs::create_directory_symlink(source, temp / "link");
  for (const fs::path& redirected : {temp / "link", temp / "link" / "", temp / "link" / "."})
    EXPECT_EQ(failureOf([&] { store.prepare(identity, redirected); }), "Prepared source is missing or redirected.")
        << redirected;
  // B is the slot prepare would fill, and it is still empty after all the refusals.
  EXPECT_EQ(state().slot("B").phase, lifecycle::Phase::empty);

  const fs::path copy = temp / "copy";
  const fs::path tree = temp / "tree";
  sorvane::test::writeFiles(tree, {{"a", "one"}, {"sub/b", "two"}});
  ::chmod((tree / "a").c_str(), 0700);
  lifecycle::copyPayloadTree(tree, copy);
  EXPECT_EQ(fileBytes(copy / "sub/b"), "two");
  // Only the owner's bits survive in the copy: the file made executable stays 0700, while the
  // ordinary one comes out as 0600.
  EXPECT_EQ(fs::status(copy / "a").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy / "sub/b").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(failureOf([&] { lifecycle::copyPayloadTree(tree, copy); }), "Lifecycle payload target already exists.");
  // A target inside the source would become part of the tree being copied.
  EXPECT_EQ(failureOf([&] { lifecycle::copyPayloadTree(tree, tree / "inside"); }),
            "Lifecycle payload target must be outside its source.");
  EXPECT_EQ(failureOf([&] { lifecycle::copyPayloadTree(tree / "a", temp / "t1"); }),
            "Lifecycle payload source is not a directory.");

  // A hard link raises the link count of both names to 2. Each odd entry is removed before the
  // next is added, and every call gets a new target, so no failure can come from an earlier case.
  fs::create_hard_link(tree / "a", tree / "second");
  EXPECT_EQ(failureOf([&] { lifecycle::copyPayloadTree(tree, temp / "t2"); }), "Linked lifecycle payload source.");
  fs::remove(tree / "second");
  fs::create_symlink(tree / "a", tree / "link");
  EXPECT_EQ(failureOf([&] { lifecycle::copyPayloadTree(tree, temp / "t3"); }),
            "Links are not allowed in lifecycle storage.");
  fs::remove(tree / "link");
  // Opening a fifo for reading normally waits for a writer, so a copy that treated it as a plain
  // file would hang instead of failing.
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(failureOf([&] { lifecycle::copyPayloadTree(tree, temp / "t4"); }), "Unsafe lifecycle payload file.");
  (void)selection;
}
