/*
 * Sets up the release store that the worker tests run against, and serves further signed releases
 * to it over HTTPS. The constructor goes through the store's own steps in order: an empty state
 * record, the components, a prepared slot, its publication and finally its selection, which makes
 * it active. A release is always built in one direction, from files to signatures to archive to
 * manifest to envelope, because each stage contains digests of the one before. The state lives on
 * disk, so a worker in another process and the lab see the same records.
 */
#include "tests/release/updater/UpdateLab.h"

#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/WorkerPolicy.h"
#include "tests/release/updater/ZipFixture.h"

namespace sorvane::test {

namespace fs = std::filesystem;
namespace lifecycle = update::lifecycle;

// Directory names get the trailing slash that marks a directory in a ZIP file, and they come
// before the files that may lie in them.
std::string zipOfRelease(const ReleaseFixture& fixture) {
  std::vector<ZipEntry> entries;
  for (const auto& directory : fixture.directories)
    entries.push_back({directory + "/", "", ZipEntry::Type::directory, ""});
  for (const auto& [path, bytes] : fixture.files)
    entries.push_back({path, bytes, ZipEntry::Type::file, ""});
  return makeZip(entries);
}

// The paths build on one another: workerDirectory is made from releaseRoot, which works because
// the header declares releaseRoot first and members are initialized in order of declaration.
UpdateLab::UpdateLab(const fs::path& base, const std::function<void(ReleaseFixture&)>& editActive)
    : releaseRoot(base / "Updates" / "releases-v1"), dependencyRoot(base / "Dependencies" / "v1"),
      workerDirectory(releaseRoot / "worker"), verifier(testTrust()) {
  lifecycle::createDirectories(releaseRoot / "slots");
  lifecycle::createDirectories(releaseRoot / "members");
  lifecycle::writeRecordAtomically(releaseRoot / "state.json", lifecycle::serializeState(lifecycle::State()));
  installSampleComponents(dependencyRoot, base / "component-sources");
  const auto s = store();
  // The store calls this later, with the folder it wants filled. The default writes the plain
  // sample release; an edited one replaces both the callback and activeIdentity, and the two must
  // describe the same manifest or the slot would not match its identity.
  lifecycle::ReleaseStore::Fill fill = [](const lifecycle::Ticket&, const fs::path& folder) {
    writeSignedRelease(folder, 20004);
  };
  activeIdentity = signedReleaseIdentity(20004);
  if (editActive) {
    auto fixture = sampleRelease(20004);
    editActive(fixture);
    signExecutables(fixture);
    const auto text = releaseManifestJson(fixture.manifest());
    activeIdentity = {20004, dependencies::sha256Hex(text)};
    // The fixture and the text are captured by value because both go out of scope before
    // prepareWith calls the callback.
    fill = [fixture, text](const lifecycle::Ticket&, const fs::path& folder) {
      fixture.writeTo(folder);
      update::unified::writeExtractedManifest(folder, signedEnvelope(text));
    };
  }
  const auto ticket = s.prepareWith(activeIdentity, std::uint64_t{1} << 30, fill);
  s.publishReady(ticket, {}, {});
  const auto selection = s.select(
      update::currentProcessIdentity(), [](const update::ProcessIdentity& id) { return update::probeProcess(id); },
      std::nullopt);
  // A failed selection is reported in the result and not thrown, so it is checked here. Throwing
  // stops a test before it runs against a store without its active release.
  if (!selection.error.empty() || selection.number != 20004)
    throw std::runtime_error("update lab: " + selection.error);
  configuration.releaseRoot = releaseRoot;
  configuration.dependencyRoot = dependencyRoot;
  configuration.endpoint = server.url("/linux/v1.json");
  configuration.trust = testTrust();
  configuration.transport.testCertificateAuthoritiesPem = server.authorityPem();
}

UpdateLab::Published UpdateLab::publish(std::uint64_t number,
                                        const std::function<std::string(const ReleaseFixture&)>& makeArchive,
                                        const std::function<void(ReleaseFixture&)>& edit) {
  Published published;
  published.fixture = sampleRelease(number);
  if (edit)
    edit(published.fixture);
  signExecutables(published.fixture);
  published.archive = makeArchive ? makeArchive(published.fixture) : zipOfRelease(published.fixture);
  const std::string path = "/release-" + std::to_string(number) + ".zip";
  // Digest and size are taken from the archive as built, even when makeArchive put something odd
  // into it. Such an archive passes the digest check, so a test can reach the checks that come
  // after it.
  published.fixture.archive = {server.url(path), dependencies::sha256Hex(published.archive), published.archive.size()};
  const auto text = releaseManifestJson(published.fixture.manifest());
  published.envelope = signedEnvelope(text);
  // The identity is the digest of the manifest text, not of the signed envelope around it.
  published.identity = {number, dependencies::sha256Hex(text)};
  ScriptedResponse feed;
  feed.body = published.envelope;
  // The feed has one fixed path, so publishing again replaces the release on offer, while archives
  // get a path for each number.
  server.serve("/linux/v1.json", feed);
  ScriptedResponse archive;
  archive.body = published.archive;
  server.serve(path, archive);
  return published;
}

lifecycle::ReleaseStore UpdateLab::store() const {
  return lifecycle::ReleaseStore(releaseRoot, dependencyRoot, verifier);
}

// Looks at three things: the recorded phases, the absence of a folder for slot B even if its phase
// says empty, and the bytes in slot A. The verifier reports a mismatch by throwing, which becomes
// false here so that a test can simply expect true.
bool UpdateLab::onlyOldReleaseInstalled() const {
  const auto now = state();
  if (now.slot("A").phase != lifecycle::Phase::active || now.slot("A").ticket.number != 20004 ||
      now.slot("B").phase != lifecycle::Phase::empty || fs::exists(releaseRoot / "slots" / "B"))
    return false;
  try {
    verifier.verify(releaseRoot / "slots" / "A", activeIdentity);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Takes the policy lock for the length of the write, as the worker may be running at the same
// time. Tests that change the policy repeatedly pass a higher generation each time.
void UpdateLab::writePolicy(bool automaticChecks, bool downloads, std::uint64_t generation) const {
  const lifecycle::FileLock lock(workerDirectory / "policy.lock", false);
  lifecycle::writeRecordAtomically(workerDirectory / "policy.json",
                                   update::serializePolicy({automaticChecks, downloads, generation}));
}

} // namespace sorvane::test
