#include "release/ReleaseStore.h"

#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;
namespace unified = sorvane::update::unified;
using lifecycle::Phase;
using sorvane::test::failureOf;
using sorvane::test::signedReleaseIdentity;
using sorvane::test::TempFolderTest;
using sorvane::test::writeSignedRelease;
using sorvane::update::ProcessIdentity;
using sorvane::update::ProcessState;

namespace {

const lifecycle::ProcessProbe realProbe = [](const ProcessIdentity& identity) {
  return sorvane::update::probeProcess(identity);
};

// A release store and a dependency store with the sample components below
// one base folder.
struct Lab {
  explicit Lab(const fs::path& base)
      : releaseRoot(base / "Updates" / "releases-v1"), dependencyRoot(base / "Dependencies" / "v1"),
        verifier(sorvane::test::testTrust()) {
    lifecycle::createDirectories(releaseRoot / "slots");
    lifecycle::createDirectories(releaseRoot / "members");
    lifecycle::writeRecordAtomically(releaseRoot / "state.json", lifecycle::serializeState(lifecycle::State()));
    sorvane::test::installSampleComponents(dependencyRoot, base / "component-sources");
  }

  lifecycle::ReleaseStore store(std::function<void(std::string_view)> hook = {}) const {
    return lifecycle::ReleaseStore(releaseRoot, dependencyRoot, verifier, std::move(hook));
  }

  static lifecycle::ReleaseStore::Fill fillWith(std::uint64_t release) {
    return [release](const lifecycle::Ticket&, const fs::path& directory) { writeSignedRelease(directory, release); };
  }

  static lifecycle::Ticket prepareAndPublish(const lifecycle::ReleaseStore& s, std::uint64_t release) {
    const auto ticket = s.prepareWith(signedReleaseIdentity(release), 1 << 20, fillWith(release));
    s.publishReady(ticket, {}, {});
    return ticket;
  }

  std::size_t references() const {
    const fs::path folder = dependencyRoot / "references";
    return fs::exists(folder) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {})) : 0;
  }

  fs::path releaseRoot;
  fs::path dependencyRoot;
  unified::PayloadVerifier verifier;
};

class Store : public TempFolderTest {
protected:
  Lab lab{temp.path()};
  const fs::path& releaseRoot = lab.releaseRoot;
  const fs::path& dependencyRoot = lab.dependencyRoot;
  const unified::PayloadVerifier& verifier = lab.verifier;

  lifecycle::ReleaseStore store() const { return lab.store(); }
  static lifecycle::ReleaseStore::Fill fillWith(std::uint64_t release) { return Lab::fillWith(release); }
  static lifecycle::Ticket prepareAndPublish(const lifecycle::ReleaseStore& s, std::uint64_t release) {
    return Lab::prepareAndPublish(s, release);
  }
  std::size_t references() const { return lab.references(); }
};

// A child that admits itself and then waits to be killed; returns its pid
// once its admission is written.
pid_t admittedChild(const lifecycle::ReleaseStore& s, std::uint64_t expectedNumber) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const auto selection = s.select(sorvane::update::currentProcessIdentity(), realProbe, std::nullopt);
    const char ok = selection.error.empty() && selection.number == expectedNumber ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1)
      ::_exit(4);
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 1);
  ::close(ready[0]);
  return child;
}

void reap(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

} // namespace

TEST_F(Store, PrepareActivateReplaceAndRetire) {
  const auto s = store();
  EXPECT_EQ(s.select(sorvane::update::currentProcessIdentity(), realProbe, std::nullopt).error,
            "No active release is available.");
  const auto first = prepareAndPublish(s, 20004);
  EXPECT_EQ(first.slot, "A");
  EXPECT_EQ(s.readState().slot("A").phase, Phase::ready);
  EXPECT_EQ(references(), 1u);

  // The first admission activates the candidate and registers this process.
  const auto self = sorvane::update::currentProcessIdentity();
  const auto selection = s.select(self, realProbe, std::nullopt);
  ASSERT_EQ(selection.error, "");
  EXPECT_EQ(selection.number, 20004u);
  EXPECT_EQ(selection.releaseDirectory, releaseRoot / "slots/A");
  EXPECT_TRUE(fs::exists(releaseRoot / "members" / lifecycle::registrationFileName(self)));
  EXPECT_EQ(s.readState().highestActivated, 20004u);
  EXPECT_EQ(s.select(self, realProbe, signedReleaseIdentity(20005)).error,
            "Selected release differs from the executable's expected release.");

  EXPECT_EQ(failureOf([&] { s.prepareWith(signedReleaseIdentity(20004), 1 << 20, fillWith(20004)); }),
            "Release number does not exceed the activated replay floor.");
  const pid_t child = admittedChild(s, 20004);
  const auto second = prepareAndPublish(s, 20005);
  EXPECT_EQ(second.slot, "B");
  // A process that does not register activates the new release.
  const auto activated = s.admit({{}, false}, realProbe, std::nullopt);
  EXPECT_EQ(activated.number, 20005u);
  auto state = s.readState();
  EXPECT_EQ(state.current, "B");
  EXPECT_EQ(state.slot("A").phase, Phase::retiring);
  // This process is still answered from its registration.
  EXPECT_EQ(s.select(self, realProbe, std::nullopt).number, 20004u);

  // In use: never retired, and cleanup is no failure.
  EXPECT_NO_THROW(s.cleanup(realProbe));
  EXPECT_EQ(s.readState().slot("A").phase, Phase::retiring);
  EXPECT_TRUE(fs::exists(releaseRoot / "slots/A/Sorvane"));
  reap(child);
  EXPECT_NO_THROW(s.cleanup(realProbe));
  EXPECT_EQ(s.readState().slot("A").phase, Phase::retiring);

  // Once the last process running it has gone (this one, as far as the probe
  // says), the slot empties and its reference goes.
  const lifecycle::ProcessProbe selfGone = [&](const ProcessIdentity& identity) {
    return identity == self ? ProcessState::exited : sorvane::update::probeProcess(identity);
  };
  s.cleanup(selfGone);
  state = s.readState();
  EXPECT_EQ(state.slot("A").phase, Phase::empty);
  EXPECT_FALSE(fs::exists(releaseRoot / "slots/A"));
  EXPECT_TRUE(fs::is_empty(releaseRoot / "members"));
  EXPECT_EQ(references(), 1u);
  EXPECT_EQ(s.admit({{}, false}, realProbe, std::nullopt).number, 20005u);
}

TEST_F(Store, ACandidateThatNoLongerVerifiesLeavesTheCurrentReleaseRunning) {
  const auto s = store();
  prepareAndPublish(s, 20004);
  ASSERT_EQ(s.admit({{}, false}, realProbe, std::nullopt).number, 20004u);
  prepareAndPublish(s, 20005);
  std::ofstream(releaseRoot / "slots/B/update-worker", std::ios::app) << "!";
  const auto selection = s.select(sorvane::update::currentProcessIdentity(), realProbe, std::nullopt);
  EXPECT_EQ(selection.error, "");
  EXPECT_EQ(selection.number, 20004u);
  EXPECT_EQ(s.readState().slot("B").phase, Phase::ready);
  s.discardCandidate(s.readState().slot("B").ticket, realProbe);
  EXPECT_EQ(s.readState().slot("B").phase, Phase::empty);
  EXPECT_EQ(references(), 1u);
}

TEST_F(Store, UnsafePayloadsAndBudgets) {
  const auto s = store();
  EXPECT_EQ(failureOf([&] { s.prepareWith(signedReleaseIdentity(20004), ~0ull, fillWith(20004)); }),
            "Release payload is too large.");
  EXPECT_EQ(s.readState().slot("A").phase, Phase::preparing);
  EXPECT_EQ(failureOf([&] { s.prepareWith(signedReleaseIdentity(20004), 1 << 20, fillWith(20004)); }),
            "Inactive slot must be cleaned before preparation.");
  s.cleanup(realProbe);
  EXPECT_EQ(s.readState().slot("A").phase, Phase::empty);

  const auto withLink = [](const lifecycle::Ticket&, const fs::path& directory) {
    writeSignedRelease(directory, 20004);
    fs::create_symlink("/etc/passwd", directory / "link");
  };
  EXPECT_EQ(failureOf([&] { s.prepareWith(signedReleaseIdentity(20004), 1 << 20, withLink); }),
            "Release payload contains an unsafe file.");
  s.cleanup(realProbe);
  EXPECT_EQ(failureOf([&] { s.prepareWith(signedReleaseIdentity(20004), 10, fillWith(20004)); }),
            "Prepared payload exceeds its expanded byte budget.");
  s.cleanup(realProbe);

  // A stray registration makes ownership uncertain: writers stop.
  const auto ticket = s.prepareWith(signedReleaseIdentity(20004), 1 << 20, fillWith(20004));
  std::ofstream(releaseRoot / "members/1-2.json") << "{}";
  EXPECT_EQ(failureOf([&] { s.cleanup(realProbe); }), "Release cleanup blocked by live or uncertain ownership.");
  EXPECT_EQ(failureOf([&] { s.cancelPreparation(ticket, realProbe); }),
            "Preparation cancellation blocked by live or uncertain ownership.");
  fs::remove(releaseRoot / "members/1-2.json");
  s.cancelPreparation(ticket, realProbe);
  EXPECT_EQ(s.readState().slot("A").phase, Phase::empty);

  EXPECT_EQ(failureOf([&] { lifecycle::ReleaseStore(releaseRoot, releaseRoot / "deps", verifier); }),
            "Release and dependency stores must be separate and non-overlapping.");
  EXPECT_EQ(failureOf([&] { lifecycle::ReleaseStore(releaseRoot / "x/..", dependencyRoot, verifier); }),
            "Release and dependency roots must be explicit normalized absolute paths.");
  EXPECT_NE(s.referenceIdentity(ticket),
            lifecycle::ReleaseStore(temp / "other", dependencyRoot, verifier).referenceIdentity(ticket));
}

TEST_F(Store, AnExceptionAtEveryCheckpointLeavesCleanupNothingToLose) {
  // One round: a second release prepared, published and activated, then the
  // first one retired. Its checkpoints are counted once, then each fails.
  const auto setUp = [](const Lab& at) {
    const auto s = at.store();
    Lab::prepareAndPublish(s, 20004);
    s.admit({{}, false}, realProbe, std::nullopt);
  };
  const auto round = [](const lifecycle::ReleaseStore& s) {
    Lab::prepareAndPublish(s, 20005);
    // Admission reports failures in its selection.
    const auto selection = s.admit({{}, false}, realProbe, std::nullopt);
    if (!selection.error.empty())
      throw std::runtime_error(selection.error);
    s.cleanup(realProbe);
  };
  std::vector<std::string> steps;
  {
    const Lab counting(temp / "count");
    setUp(counting);
    round(counting.store([&](std::string_view step) { steps.emplace_back(step); }));
  }
  for (const char* named : {"preparing", "copied", "verifying", "verified", "retained", "ready", "admission-verified",
                            "selected", "retiring", "removed", "forgotten", "cleaned", "before-state-write"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), named), steps.end()) << named;

  for (std::size_t failAt = 0; failAt < steps.size(); ++failAt) {
    const Lab at(temp / ("run-" + std::to_string(failAt)));
    setUp(at);
    std::size_t calls = 0;
    const auto failing = at.store([&](std::string_view) {
      if (calls++ == failAt)
        throw std::runtime_error("injected");
    });
    EXPECT_EQ(failureOf([&] { round(failing); }), "injected") << steps[failAt] << " at " << failAt;

    // Cleanup finishes the job: no slot is left half way, the running
    // release still admits and verifies, and references match the slots.
    const auto s = at.store();
    s.cleanup(realProbe);
    const auto state = s.readState();
    std::size_t kept = 0;
    for (const auto& slot : state.slots) {
      EXPECT_TRUE(slot.phase == Phase::empty || slot.phase == Phase::ready || slot.phase == Phase::active)
          << steps[failAt] << " at " << failAt << ": " << lifecycle::phaseName(slot.phase);
      kept += slot.phase != Phase::empty;
      if (slot.phase != Phase::empty) {
        EXPECT_NO_THROW(at.verifier.verify(s.slotDirectory(slot.ticket), slot.ticket.identity()));
      }
    }
    EXPECT_EQ(at.references(), kept) << steps[failAt] << " at " << failAt;
    const auto selection = s.admit({{}, false}, realProbe, std::nullopt);
    EXPECT_EQ(selection.error, "") << steps[failAt] << " at " << failAt;
    // The round can always be finished afterwards.
    if (state.slot("B").phase == Phase::empty)
      Lab::prepareAndPublish(s, 20005);
    s.admit({{}, false}, realProbe, std::nullopt);
    s.cleanup(realProbe);
    EXPECT_EQ(s.readState().current, "B") << steps[failAt] << " at " << failAt;
  }
}

TEST_F(Store, AReleaseStaysPublishedWhenOnlyTheFinalFlushFails) {
  // Failing flushes of the store's own folder once the release is verified
  // and retained: only the one after the ready state is written remains.
  bool armed = false;
  const auto s = lab.store([&](std::string_view step) { armed = armed || step == "retained"; });
  lifecycle::lifecycle_detail::setFlushFaultForTests(
      [&](const fs::path& path) { return armed && fs::absolute(path) == fs::absolute(releaseRoot); });
  const auto ticket = s.prepareWith(signedReleaseIdentity(20004), 1 << 20, fillWith(20004));
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(s.publishReady(ticket, {}, {}));
  const std::string note = testing::internal::GetCapturedStderr();
  lifecycle::lifecycle_detail::setFlushFaultForTests({});
  EXPECT_EQ(s.readState().slot(ticket.slot).phase, Phase::ready);
  EXPECT_TRUE(note.starts_with("Release 20004 is ready, but its state could not be flushed to disk: ")) << note;

  // A flush that fails before the state says ready still fails the step.
  s.discardCandidate(ticket, realProbe);
  const auto second = s.prepareWith(signedReleaseIdentity(20005), 1 << 20, fillWith(20005));
  lifecycle::lifecycle_detail::setFlushFaultForTests(
      [&](const fs::path& path) { return path.filename() == "Sorvane"; });
  EXPECT_EQ(failureOf([&] { s.publishReady(second, {}, {}); }), "Cannot flush lifecycle file.: Input/output error");
  lifecycle::lifecycle_detail::setFlushFaultForTests({});
  EXPECT_EQ(s.readState().slot(second.slot).phase, Phase::preparing);
}

TEST_F(Store, SeveralProcessesAdmitAtOnceAndExitedOnesArePruned) {
  const auto s = store();
  prepareAndPublish(s, 20004);
  std::vector<pid_t> children;
  int done[2];
  int hold[2];
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(hold), 0);
  for (int i = 0; i < 4; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Each child admits itself while the others do the same; one of them
      // activates the candidate, all run it. They stay alive until told.
      ::close(hold[1]);
      const auto selection = s.select(sorvane::update::currentProcessIdentity(), realProbe, std::nullopt);
      const char ok = selection.error.empty() && selection.number == 20004 ? 1 : 0;
      if (::write(done[1], &ok, 1) != 1)
        ::_exit(4);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(done[1]);
  ::close(hold[0]);
  for (int i = 0; i < 4; ++i) {
    char ok = 0;
    ASSERT_EQ(::read(done[0], &ok, 1), 1);
    EXPECT_EQ(ok, 1);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(releaseRoot / "members"), {}), 4);
  ::close(hold[1]);
  ::close(done[0]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(s.readState().current, "A");
  // Every child has exited: the next look removes their registrations.
  const auto admission = lifecycle::FileLock(releaseRoot / "admission.lock", false);
  const auto pruned = lifecycle::ReleaseStore::pruneRegistrations(releaseRoot, s.loadState(releaseRoot), realProbe);
  EXPECT_FALSE(pruned.uncertain);
  EXPECT_TRUE(pruned.live.empty());
  EXPECT_TRUE(fs::is_empty(releaseRoot / "members"));
}

TEST_F(Store, AReleaseDirectoryMustBeARealDirectoryHoweverItIsWritten) {
  const std::string refused = "Missing or unsafe release directory; repair required.";
  fs::create_directory_symlink(releaseRoot / "slots", temp / "linked");
  std::ofstream(temp / "file") << "x";
  const std::pair<fs::path, std::string> cases[] = {
      {releaseRoot / "slots", ""},      {releaseRoot / "slots" / "", ""}, {temp / "missing", refused},
      {temp / "file", refused},         {temp / "linked", refused},       {temp / "linked" / "", refused},
      {temp / "linked" / ".", refused},
  };
  for (const auto& [directory, message] : cases)
    EXPECT_EQ(failureOf([&] { lifecycle::requireReleaseDirectory(directory); }), message) << directory;
}

TEST_F(Store, LoadingRefusesTreesTheStateDoesNotExplain) {
  const auto s = store();
  fs::create_directory(releaseRoot / "slots/C");
  EXPECT_EQ(failureOf([&] { s.readState(); }), "Unknown release tree; repair required.");
  fs::remove(releaseRoot / "slots/C");
  fs::create_directory(releaseRoot / "slots/A");
  EXPECT_EQ(failureOf([&] { s.readState(); }), "Unrecorded release tree; repair required.");
  fs::remove(releaseRoot / "slots/A");
  fs::remove(releaseRoot / "members");
  EXPECT_EQ(failureOf([&] { s.readState(); }), "Missing or unsafe release directory; repair required.");
  fs::create_directory(releaseRoot / "members");

  // A reference interrupted while it was written blocks publication and
  // admission until the dependency store's recovery has dealt with it.
  const auto ticket = s.prepareWith(signedReleaseIdentity(20004), 1 << 20, fillWith(20004));
  const auto manifest =
      sorvane::dependencies::parseManifestBytes(sorvane::test::dependencyManifestJson(sorvane::test::makeComponents()));
  const std::string identity = s.referenceIdentity(ticket);
  sorvane::dependencies::Store(dependencyRoot).addReference(identity, manifest);
  const fs::path reference = dependencyRoot / "references" / (sorvane::dependencies::sha256Hex(identity) + ".ref");
  EXPECT_NO_THROW(lifecycle::ReleaseStore::checkDependencyReference(dependencyRoot, identity, manifest));
  std::ofstream(reference.string() + ".pending") << "partial";
  EXPECT_EQ(failureOf([&] { lifecycle::ReleaseStore::checkDependencyReference(dependencyRoot, identity, manifest); }),
            "Interrupted dependency reference; recover before activation.");
  fs::remove(reference.string() + ".pending");
  std::ofstream(reference, std::ios::trunc) << "model/x\n";
  EXPECT_EQ(failureOf([&] { lifecycle::ReleaseStore::checkDependencyReference(dependencyRoot, identity, manifest); }),
            "Missing or conflicting release dependency reference; repair required.");
  sorvane::dependencies::Store(dependencyRoot).removeReference(identity);
  EXPECT_EQ(failureOf([&] { s.publishReady(ticket, [] { return true; }, {}); }),
            "Release preparation was cancelled before readiness publication.");
  auto disabled = s.readState();
  disabled.activationEnabled = false;
  lifecycle::writeRecordAtomically(releaseRoot / "state.json", lifecycle::serializeState(disabled));
  EXPECT_EQ(failureOf([&] { s.publishReady(ticket, {}, {}); }),
            "Activation is disabled; preparation was not published.");
  auto stale = ticket;
  stale.generation += 1;
  EXPECT_EQ(failureOf([&] { s.publishReady(stale, {}, {}); }), "Stale release operation rejected.");
}
