/*
 * Drives worker::run directly against an UpdateLab and checks what a run returns, which stages it
 * passed and what it left on disk. A test publishes a release, may then replace a served response
 * or a setting, and starts the run; the order matters because publish sets the feed and archive
 * responses itself. The checkpoint callback records the names of the stages, and the server's
 * request list shows what was fetched. After a run that prepares nothing, the tests look for an
 * unchanged slot A, an empty slot B and a cleared transfer area.
 */
#include "release/updater/WorkerRun.h"

#include "release/LifecycleStorage.h"
#include "release/WorkerPolicy.h"
#include "tests/release/updater/UpdateLab.h"
#include "tests/release/updater/ZipFixture.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
namespace worker = sorvane::update::worker;
namespace lifecycle = sorvane::update::lifecycle;
using sorvane::test::failureOf;
using sorvane::test::ReleaseFixture;
using sorvane::test::ScriptedResponse;
using sorvane::test::TempFolderTest;
using sorvane::test::UpdateLab;

namespace {

class WorkerRun : public TempFolderTest {
protected:
  // The request is taken by value so that its checkpoint can be replaced without touching the
  // caller's copy. Names are appended over several runs; a test that asks about a later run has to
  // clear the list first.
  worker::Result run(worker::Request request = manualRequest()) {
    request.checkpoint = [this](std::string_view name) { checkpoints.emplace_back(name); };
    return worker::run(lab.configuration, request);
  }

  // A manual run is not held back by the time of the last attempt, so tests can start several in a
  // row.
  static worker::Request manualRequest() {
    worker::Request request;
    request.manual = true;
    return request;
  }

  // Folder and receipt must both be gone, since either one alone is an unfinished clearing.
  bool transferCleared() const {
    return !fs::exists(lab.workerDirectory / "transfer") && !fs::exists(lab.workerDirectory / "transfer.json");
  }

  // Tells whether a stage was reached, not when or how often.
  bool saw(const std::string& name) const {
    return std::find(checkpoints.begin(), checkpoints.end(), name) != checkpoints.end();
  }

  UpdateLab lab{temp.path()};
  std::vector<std::string> checkpoints;
  // Where a dependency component an attack brings would be installed.
  fs::path unvetted;
};

} // namespace

TEST_F(WorkerRun, PreparesANewerReleaseAndFindsItAgainWithoutDownloading) {
  const auto published = lab.publish(20005);
  const auto result = run();
  EXPECT_EQ(result.kind, worker::ready);
  // The identity contains the digest of the manifest text, so this compares the exact release and
  // not just its number.
  EXPECT_EQ(result.identity, published.identity);
  const auto state = lab.state();
  EXPECT_EQ(state.slot("B").phase, lifecycle::Phase::ready);
  EXPECT_EQ(state.slot("B").ticket.identity(), published.identity);
  EXPECT_TRUE(transferCleared());
  for (const char* name :
       {"singleton", "recovered", "manifest-downloaded", "authenticated", "archive-authenticated", "extracted",
        "dependency-retained", "dependencies-prepared", "prepared", "readiness-verifying", "ready"})
    EXPECT_TRUE(saw(name)) << name;
  // The components were all present: nothing but the feed and the archive.
  EXPECT_EQ(lab.server.requests(), (std::vector<std::string>{"/linux/v1.json", "/release-20005.zip"}));
  const auto timing = sorvane::update::parseTiming(lifecycle::readRecord(lab.workerDirectory / "timing.json", 1024));
  EXPECT_EQ(timing.failures, 0u);

  // Without clearing, the names from the first run would still be in the list and could answer for
  // the second.
  checkpoints.clear();
  const auto again = run();
  EXPECT_EQ(again.kind, worker::ready);
  EXPECT_EQ(again.identity, published.identity);
  EXPECT_TRUE(saw("pending-verified"));
  // Still the two requests of the first run: the release waiting in slot B was verified locally,
  // and not even the feed was fetched again.
  EXPECT_EQ(lab.server.requests().size(), 2u);
}

TEST_F(WorkerRun, ADamagedReadySlotIsDiscardedAndDownloadedAgain) {
  lab.publish(20005);
  ASSERT_EQ(run().kind, worker::ready);
  const auto file = lab.releaseRoot / "slots" / "B" / "identity" / "vst3.txt";
  // Owner write permission is added first so that the file can be opened for writing even if it
  // was installed read-only.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  // Opening for input and output keeps the existing content, so one byte is overwritten and the
  // length stays the same. A check of sizes alone would not notice the damage.
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << "X";
  checkpoints.clear();
  EXPECT_EQ(run().kind, worker::ready);
  EXPECT_TRUE(saw("pending-discarded"));
  // Two requests for each run, feed and archive: the damaged slot was fetched anew in full, not
  // repaired.
  EXPECT_EQ(lab.server.requests().size(), 4u);
  EXPECT_EQ(lab.state().slot("B").phase, lifecycle::Phase::ready);
}

TEST_F(WorkerRun, OutcomesWithoutAPreparedRelease) {
  // Not above the highest activated release: up to date, nothing kept.
  const auto same = lab.publish(20004);
  auto result = run();
  EXPECT_EQ(result.kind, worker::upToDate);
  EXPECT_EQ(result.identity, same.identity);
  EXPECT_TRUE(transferCleared());

  // Downloads off: the newer release is only reported.
  const auto newer = lab.publish(20005);
  // A manual run obeys the download setting as well, so it ends by naming the release without
  // fetching it.
  lab.writePolicy(true, false, 2);
  result = run();
  EXPECT_EQ(result.kind, worker::available);
  EXPECT_EQ(result.identity, newer.identity);
  EXPECT_TRUE(lab.onlyOldReleaseInstalled());

  // Automatic checks off: an automatic run stops before recovery.
  lab.writePolicy(false, true, 3);
  checkpoints.clear();
  // A default request is not manual, which makes the automatic checks setting and the timing
  // record apply to it.
  worker::Request automatic;
  EXPECT_EQ(run(automatic).kind, worker::deferred);
  EXPECT_FALSE(saw("recovered"));

  // On again, but the last attempt was just now: deferred after recovery.
  lab.writePolicy(true, true, 4);
  // The fixed time 5000 lies between the recorded 4900 and 5100, so the outcome does not depend on
  // the real clock or on how long the test takes.
  automatic.clock = [] { return std::int64_t{5000}; };
  lifecycle::writeRecordAtomically(lab.workerDirectory / "timing.json",
                                   sorvane::update::serializeTiming({4900, 5100, 0}));
  EXPECT_EQ(run(automatic).kind, worker::deferred);
  EXPECT_TRUE(saw("recovered"));
  // A time before zero is an error and not a reason to defer, so the run throws and returns no
  // result.
  automatic.clock = [] { return std::int64_t{-1}; };
  EXPECT_EQ(failureOf([&] { run(automatic); }), "Invalid system clock for update policy.");

  worker::Request stop = manualRequest();
  // Cancellation is requested from the very first question, so the run ends before it has a
  // release to name and the identity keeps its default value.
  stop.cancelRequested = [] { return true; };
  result = run(stop);
  EXPECT_EQ(result.kind, worker::cancelled);
  EXPECT_EQ(result.identity, lifecycle::ReleaseIdentity{});

  // A second worker finds the singleton lock held.
  const lifecycle::FileLock held(lab.workerDirectory / "singleton.lock", false);
  result = run();
  EXPECT_EQ(result.kind, worker::busy);
  EXPECT_EQ(result.identity, lifecycle::ReleaseIdentity{});
  EXPECT_TRUE(lab.onlyOldReleaseInstalled());
}

TEST_F(WorkerRun, APolicyChangeDuringTheDownloadCancelsAndClearsTheTransfer) {
  const auto published = lab.publish(20005);
  ScriptedResponse slow;
  slow.body = published.archive;
  // The response stops after 100 bytes, which keeps the run inside the download until the policy
  // changes. It is served after publish because publish sets the complete archive at the same
  // path.
  slow.stallAfter = 100;
  lab.server.serve("/release-20005.zip", slow);
  // run() blocks this thread, so the policy has to be written from another one. The delay gives
  // the run time to reach the download.
  std::thread settings([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The new policy still permits checks and downloads. It is the change itself that cancels the
    // run, not what the policy now says.
    lab.writePolicy(true, true, 2);
  });
  const auto result = run();
  settings.join();
  EXPECT_EQ(result.kind, worker::cancelled);
  EXPECT_TRUE(transferCleared());
  EXPECT_TRUE(lab.onlyOldReleaseInstalled());
  const auto timing = sorvane::update::parseTiming(lifecycle::readRecord(lab.workerDirectory / "timing.json", 1024));
  // A cancelled download counts as one failed attempt in the timing record.
  EXPECT_EQ(timing.failures, 1u);
}

TEST_F(WorkerRun, RefusesTheAttacksAnUpdateMustSurvive) {
  struct Attack {
    const char* name;
    std::function<void()> arrange;
    // The exact message expected from the run. Empty means that the run must not throw and must
    // report that it is up to date.
    std::string failure;
  };
  // This release is correctly signed and complete; its number below the active 20004 is the sole
  // reason to pass it over.
  const auto rollback = [&] { lab.publish(20003); };
  const auto mixed = [&] {
    // Signed as 20005, but one identity file in the archive is 20004's.
    lab.publish(20005, [](const ReleaseFixture& signedFiles) {
      // publish signs the digest of whatever archive it gets, so the download itself is accepted.
      // The mismatch shows only when the extracted files are compared with the manifest.
      auto archived = signedFiles;
      archived.files["identity/standalone.txt"] = sorvane::test::sampleRelease(20004).files["identity/standalone.txt"];
      return sorvane::test::zipOfRelease(archived);
    });
  };
  const auto endless = [&] {
    const auto published = lab.publish(20005);
    ScriptedResponse served;
    // The signed archive arrives complete and 4096 more bytes follow. Without a declared length,
    // the worker can notice the excess only by counting what it receives against the signed size.
    served.body = published.archive + std::string(4096, 'z');
    served.sendLength = false;
    lab.server.serve("/release-20005.zip", served);
  };
  const auto changedByte = [&] {
    auto published = lab.publish(20005);
    // Flipping one bit leaves the size as signed, so the digest is what catches the change.
    published.archive[published.archive.size() / 2] ^= 1;
    ScriptedResponse served;
    served.body = published.archive;
    lab.server.serve("/release-20005.zip", served);
  };
  const auto withEntry = [&](sorvane::test::ZipEntry extra) {
    // The entry is captured by value because the returned function runs long after withEntry has
    // ended. The archive holds every signed file plus this entry, and its digest is signed too, so
    // the refusal has to come from the check of the entries.
    return [this, extra] {
      lab.publish(20005, [extra](const ReleaseFixture& signedFiles) {
        std::vector<sorvane::test::ZipEntry> entries;
        for (const auto& directory : signedFiles.directories)
          entries.push_back({directory + "/", "", sorvane::test::ZipEntry::Type::directory, ""});
        for (const auto& [path, bytes] : signedFiles.files)
          entries.push_back({path, bytes, sorvane::test::ZipEntry::Type::file, ""});
        entries.push_back(extra);
        return sorvane::test::makeZip(entries);
      });
    };
  };
  const auto redirect = [&] {
    lab.publish(20005);
    ScriptedResponse moved;
    moved.status = 302;
    // The new address is on the same trusted server, which shows that redirects are refused as
    // such and not because they lead to a foreign host.
    moved.location = lab.server.url("/elsewhere.json");
    lab.server.serve("/linux/v1.json", moved);
  };
  const auto stranger = [&] {
    lab.publish(20005);
    static sorvane::test::TestAuthority other("Another Root");
    // The server keeps its certificate while the worker now trusts a different root, so the
    // connection fails before any feed is read.
    lab.configuration.transport.testCertificateAuthoritiesPem = other.certificatePem();
  };
  const auto slow = [&] {
    // Ten bytes a second: far below the floor, far within the deadline.
    const auto published = lab.publish(20005);
    ScriptedResponse served;
    served.body = published.archive;
    served.stallAfter = 10;
    served.trickleMs = 100;
    lab.server.serve("/release-20005.zip", served);
    // Shortens the time a slow transfer is tolerated, so the case ends after seconds.
    lab.configuration.transport.lowSpeedSeconds = 2;
  };
  // The release key alone signs a release whose dependency manifest names a
  // new stem worker: unsigned, or signed by someone else than the publisher.
  const auto newWorker = [&](bool signedByStranger) {
    return [this, signedByStranger] {
      std::vector<std::pair<std::string, std::string>> files{{"SorvaneStemWorker", "a program nobody vetted"}};
      if (signedByStranger) {
        static sorvane::test::TestAuthority stranger("Stranger Root");
        sorvane::test::LeafOptions options;
        // The leaf names a publisher and may sign code, but it was issued under a root of its own.
        // The authority and the leaf are static, so they are made only once.
        options.subject = {{"O", "Sorvane Audio"}, {"CN", "Sorvane Test Publisher"}};
        options.usages = {"codeSigning"};
        static const auto leaf = stranger.issue(options);
        files.emplace_back("SorvaneStemWorker.p7s", sorvane::test::signDetached(leaf, files[0].second));
      }
      auto components = sorvane::test::makeComponents();
      components[0] = sorvane::test::makeComponent("worker", files, true);
      std::vector<sorvane::test::ZipEntry> entries;
      for (const auto& [path, bytes] : files)
        entries.push_back({path, bytes, sorvane::test::ZipEntry::Type::file, ""});
      const auto zip = sorvane::test::makeZip(entries);
      // The component's archive gets its true digest and size, so its download is in order and the
      // refusal rests on the signature of the program inside.
      components[0].archive = {lab.server.url("/worker.zip"), sorvane::dependencies::sha256Hex(zip), zip.size()};
      ScriptedResponse served;
      served.body = zip;
      lab.server.serve("/worker.zip", served);
      lab.publish(20005, {}, [components](ReleaseFixture& fixture) {
        fixture.files["dependencies.json"] = sorvane::test::dependencyManifestJson(components);
      });
      // Remembered so that the loop below can check that the component never reached the
      // dependency store.
      unvetted = sorvane::dependencies::Store::componentPath(lab.dependencyRoot, components[0]);
    };
  };
  const std::string publisher = "Unified release trust: Authenticode signature/publisher mismatch";
  const std::vector<Attack> attacks = {
      {"rollback", rollback, ""},
      {"files of two releases", mixed, "Unified release: extracted archive digest mismatch"},
      {"endless data", endless, "Update exceeds signed download bounds."},
      {"changed byte", changedByte, "Unified release: archive digest mismatch"},
      {"parent step", withEntry({"../outside.txt", "x", sorvane::test::ZipEntry::Type::file, ""}),
       "Unified release: unsafe or duplicate archive path"},
      {"link", withEntry({"link", "", sorvane::test::ZipEntry::Type::symlink, "/etc/passwd"}),
       "Unified release: unsafe archive entry"},
      {"redirect", redirect, "Update server returned an unsuccessful response."},
      {"another authority", stranger, "Update request failed."},
      {"slow retrieval", slow, "Update response was interrupted."},
      {"unsigned dependency executable", newWorker(false), publisher},
      {"dependency executable of another signer", newWorker(true), publisher},
  };
  // A copy of the working transport settings. Some cases change the trusted root or the speed
  // limit, and each case has to start from the originals.
  const auto trusted = lab.configuration.transport;
  for (const auto& attack : attacks) {
    lab.configuration.transport = trusted;
    attack.arrange();
    // No result kind has the value 99, so it remains visible if the run threw before returning
    // one.
    std::uint32_t kind = 99;
    const auto failure = failureOf([&] { kind = run().kind; });
    EXPECT_EQ(failure, attack.failure) << attack.name;
    if (attack.failure.empty()) {
      EXPECT_EQ(kind, worker::upToDate) << attack.name;
    }
    // The same lab serves all cases, so this check also ensures that the next one starts from an
    // unchanged store.
    EXPECT_TRUE(lab.onlyOldReleaseInstalled()) << attack.name;
    EXPECT_TRUE(transferCleared()) << attack.name;
    // The place "../outside.txt" would reach if it were extracted in a slot's folder:
    // slots/B/../outside.txt is slots/outside.txt.
    EXPECT_FALSE(fs::exists(lab.releaseRoot / "slots" / "outside.txt")) << attack.name;
    // Set only by the cases that bring a new component. It is cleared after the check so that a
    // later case is not tested against an old path.
    if (!unvetted.empty()) {
      EXPECT_FALSE(fs::exists(unvetted)) << attack.name;
      unvetted.clear();
    }
  }
}

TEST_F(WorkerRun, AMissingComponentIsDownloadedFromItsSignedArchive) {
  auto components = sorvane::test::makeComponents();
  const auto sources = sorvane::test::componentSources();
  std::vector<sorvane::test::ZipEntry> entries{{"lib/", "", sorvane::test::ZipEntry::Type::directory, ""}};
  for (const auto& [path, bytes] : sources[1].second)
    entries.push_back({path, bytes, sorvane::test::ZipEntry::Type::file, ""});
  const auto runtimeZip = sorvane::test::makeZip(entries);
  auto& runtime = components[1];
  // `runtime` refers to the element at index 1, so this stops the test if the order of the sample
  // components ever changes.
  ASSERT_EQ(runtime.kind, "runtime");
  // Writes the digest through `runtime` into `components`, and only then copies the list into the
  // returned function. Each call therefore fixes the digest it was given, and a later call does
  // not alter an earlier edit.
  const auto servedAt = [&](const std::string& digest) {
    runtime.archive = {lab.server.url("/runtime.zip"), digest, runtimeZip.size()};
    return [components](ReleaseFixture& fixture) {
      fixture.files["dependencies.json"] = sorvane::test::dependencyManifestJson(components);
    };
  };
  ScriptedResponse served;
  served.body = runtimeZip;
  lab.server.serve("/runtime.zip", served);
  // Takes just this component out of the store, so the worker has a reason to fetch its archive.
  sorvane::dependencies::removeComponentTree(sorvane::dependencies::Store::componentPath(lab.dependencyRoot, runtime));

  // A component archive that is not the signed one stops the preparation.
  lab.publish(20005, {}, servedAt(std::string(64, 'a')));
  // Sixty-four times 'a' has the form of a SHA-256 digest and the signed size is right, so nothing
  // but the comparison of digests can stop the run.
  EXPECT_EQ(failureOf([&] { run(); }), "Unified release: archive digest mismatch");
  EXPECT_TRUE(lab.onlyOldReleaseInstalled());
  EXPECT_TRUE(transferCleared());

  // The number stays 20005, but the corrected digest changes the manifest and with it the release
  // identity. The refused attempt must not get in the way of this one.
  const auto published = lab.publish(20005, {}, servedAt(sorvane::dependencies::sha256Hex(runtimeZip)));
  checkpoints.clear();
  const auto result = run();
  EXPECT_EQ(result.kind, worker::ready);
  EXPECT_EQ(result.identity, published.identity);
  EXPECT_TRUE(saw("dependency-installed"));
  EXPECT_TRUE(transferCleared());
  // `runtime` carries the correct digest since the second servedAt call, and the store is asked
  // directly whether the component is now in place.
  EXPECT_TRUE(sorvane::dependencies::Store(lab.dependencyRoot).checkComponent(runtime, {}));
}
