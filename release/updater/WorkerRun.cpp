/*
 * Performs one update run, from taking the worker lock to a release published as ready.
 * Run::execute checks the launching release and the policy, clears leftovers and settles pending
 * slots, then calls fetchAndPrepare to download the signed manifest and, if it is newer and
 * allowed, its archive. The store calls back into prepareRelease to fill the slot and its
 * dependencies. The steps share the fields of Run, and the policy is read again between them, so
 * that a change stops the work. If fetching fails, an unpublished preparation is withdrawn and the
 * transfer area cleared.
 */
#include "release/updater/WorkerRun.h"

#include "platform/EntryExists.h"
#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/PayloadVerifier.h"
#include "release/ProcessIdentity.h"
#include "release/PublisherTrust.h"
#include "release/ReleaseStore.h"
#include "release/SignedEnvelope.h"
#include "release/WorkerPolicy.h"
#include "release/updater/ArchiveExpansion.h"
#include "release/updater/TransferArea.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvane::update::worker {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr unified::InventoryLimits expansionLimits{10000, 8589934592ull, storageReserve};

const lifecycle::ProcessProbe processProbe = [](const ProcessIdentity& identity) { return probeProcess(identity); };

using platform::entryExists;

// The identity stays default for outcomes such as busy or deferred that have no release to name.
Result outcome(ResultKind kind, lifecycle::ReleaseIdentity identity = {}) {
  return Result{kind, std::move(identity)};
}

// Tested before adding, since an unsigned sum would wrap to a small number and pass the storage
// checks.
std::uint64_t checkedSum(std::uint64_t a, std::uint64_t b) {
  if (a > maxU64 - b)
    throw std::runtime_error("Expanded archive size overflow.");
  return a + b;
}

// Everything one run shares between its steps.
class Run {
public:
  // Fields are initialized in declaration order, so directory_ must stay declared before transfer_
  // and verifier_ before store_. The store's callback captures this, which ties the store to this
  // one object.
  Run(const Configuration& configuration, const Request& request)
      : configuration_(configuration), request_(request), directory_(workerDirectory(configuration.releaseRoot)),
        transfer_(directory_ / "transfer"), verifier_(configuration.trust),
        store_(configuration.releaseRoot, configuration.dependencyRoot, verifier_,
               [this](std::string_view name) { forwardStoreCheckpoint(name); }) {}

  Result execute();

private:
  void checkpoint(std::string_view name) const {
    if (request_.checkpoint)
      request_.checkpoint(name);
  }

  // Passes on three of the store's names with a prefix, "verified" becoming "readiness-verified";
  // other names are dropped.
  void forwardStoreCheckpoint(std::string_view name) const {
    if (name == "verifying" || name == "verified" || name == "retained")
      checkpoint("readiness-" + std::string(name));
  }

  // True when the caller asks, or when the policy's generation is no longer the one read at the
  // start, whichever setting changed. The answer has no meaning until execute has filled
  // reference_.
  bool isCancelled() const {
    if (request_.cancelRequested && request_.cancelRequested())
      return true;
    return loadPolicy(directory_).generation != reference_.generation;
  }

  // A manual request overrides the automatic-check setting, but not the download setting or
  // disabled activation.
  void requireStillAllowed(bool downloading) const {
    if (isCancelled())
      throw Cancelled();
    const auto policy = loadPolicy(directory_);
    if (!request_.manual && !policy.automaticChecks)
      throw Cancelled();
    if (downloading && (!policy.downloads || !store_.readState().activationEnabled))
      throw Cancelled();
  }

  // Captures this, so the function must not be used after the Run is gone.
  std::function<bool()> cancelFunction() const {
    return [this] { return isCancelled(); };
  }

  // Takes the lock before checking and returns it, so the answer holds against others who take
  // policy.lock for as long as the store keeps the pointer. The void pointer still destroys the
  // lock properly.
  std::shared_ptr<void> publicationGuard() const {
    auto lock = std::make_shared<lifecycle::FileLock>(directory_ / "policy.lock", false);
    requireStillAllowed(true);
    return lock;
  }

  void verifyLaunchRelease();
  std::uint64_t currentTime() const;
  bool reverifyPending(const lifecycle::Slot& slot);
  void recordSuccess() { recordAttempt(directory_, timing_, now_, true); }
  Result fetchAndPrepare(const lifecycle::State& state);
  void prepareRelease(const lifecycle::Ticket& ticket, const fs::path& slotDirectory);
  void withdrawPreparation();

  // Both references belong to the caller of run and must outlive this object.
  const Configuration& configuration_;
  const Request& request_;
  const fs::path directory_;
  const fs::path transfer_;
  const unified::PayloadVerifier verifier_;
  const lifecycle::ReleaseStore store_;
  // Empty until execute has passed the lock and policy checks; the other methods use it without
  // testing.
  std::optional<dependencies::Store> dependencies_;
  // The policy as read at the start, against which isCancelled compares.
  PolicyRecord reference_;
  TimingRecord timing_;
  // Read once per run, so the attempt and the success are recorded with the same time.
  std::uint64_t now_ = 0;
  // Set once the store has handed out a slot; tells withdrawPreparation which ticket to cancel.
  std::optional<lifecycle::Ticket> prepared_;
  // From here on the slot belongs to a ready release and is not withdrawn, even if a later step
  // throws.
  bool published_ = false;
  // The manifest text as downloaded; the same text is parsed and later written into the slot.
  std::string envelope_;
  unified::Manifest manifest_;
};

// Establishes two things: the release that started this worker still authenticates, and this
// process runs that release's own worker file.
void Run::verifyLaunchRelease() {
  const auto selection = store_.select(currentProcessIdentity(), processProbe, request_.identity);
  if (selection.number == 0 || !selection.error.empty())
    throw std::runtime_error("Worker launch release no longer authenticates: " + selection.error);
  const auto text = unified::readRetainedManifest(selection.releaseDirectory / unified::retainedManifestFileName);
  const auto manifest = unified::parseEnvelope(text, configuration_.trust);
  for (const auto& component : manifest.components) {
    if (component.kind != "worker")
      continue;
    std::error_code error;
    // Compares the files themselves, not the path text, so another spelling of the same path still
    // matches.
    const bool same = fs::equivalent(selection.releaseDirectory / component.path, runningExecutablePath(), error);
    if (error)
      throw fs::filesystem_error("equivalent", selection.releaseDirectory / component.path, error);
    // The first worker component decides; a mismatch ends the search and falls through to the
    // error.
    if (!same)
      break;
    return;
  }
  throw std::runtime_error("Running worker is not the authenticated executable of its selected release.");
}

std::uint64_t Run::currentTime() const {
  std::int64_t seconds = 0;
  if (request_.clock) {
    seconds = request_.clock();
  } else {
    seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // A clock set before 1970 gives a negative count, which the cast would turn into a time far in
  // the future.
  if (seconds < 0)
    throw std::runtime_error("Invalid system clock for update policy.");
  return static_cast<std::uint64_t>(seconds);
}

// Answers true if the pending release is still good, and false once it has been discarded so that
// the caller can fetch anew.
bool Run::reverifyPending(const lifecycle::Slot& slot) {
  checkpoint("pending-verifying");
  try {
    const auto manifest =
        verifier_.verify(configuration_.releaseRoot / "slots" / slot.ticket.slot, slot.ticket.identity());
    checkpoint("pending-verified");
    dependencies_->lease(manifest, cancelFunction());
  } catch (const std::exception&) {
    // Cancelling also surfaces as an exception, so it is ruled out first; otherwise a cancelled
    // check would throw away a good release.
    if (isCancelled())
      throw Cancelled();
    store_.discardCandidate(slot.ticket, processProbe);
    checkpoint("pending-discarded");
    return false;
  }
  requireStillAllowed(false);
  return true;
}

void Run::prepareRelease(const lifecycle::Ticket& ticket, const fs::path& slotDirectory) {
  // Stored before the first step that can throw, so that withdrawPreparation can find the slot.
  prepared_ = ticket;
  requireStillAllowed(true);
  lifecycle::createDirectories(slotDirectory);
  const auto cancel = cancelFunction();
  unified::expandArchive(transfer_ / "runtime.archive", slotDirectory, manifest_.inventory, cancel, expansionLimits);
  checkpoint("extracted");
  requireStillAllowed(true);
  // Written after the expansion, because expandArchive insists on an empty folder.
  unified::writeExtractedManifest(slotDirectory, envelope_);
  const auto dependencyManifest = verifier_.verify(slotDirectory, manifest_.identity());
  // Held in a named variable to the end of this method, so it outlasts the installs and the
  // addReference call below.
  const auto retained = dependencies_->retainWhileRunning(dependencyManifest);
  checkpoint("dependency-retained");
  for (const auto& component : dependencyManifest.components) {
    requireStillAllowed(true);
    // A component that passes this check is not downloaded again.
    if (dependencies_->checkComponent(component, cancel))
      continue;
    const auto inventory = unified::dependencyInventory(component);
    std::uint64_t expanded = 0;
    for (const auto& entry : inventory)
      expanded = checkedSum(expanded, entry.size);
    // The dependency store needs room for the expanded files, and the release root for those plus
    // the archive, which lie side by side in the transfer area. An archive of 20 MiB expanding to
    // 50 MiB asks for 50 and 70.
    requireUpdateHeadroom(configuration_.dependencyRoot, expanded);
    requireUpdateHeadroom(configuration_.releaseRoot, checkedSum(expanded, component.archive.size));
    // The same two names serve each component in turn. Both must be removed at the end of a pass,
    // since download refuses an existing target and expandArchive a folder that is not empty.
    const auto archive = transfer_ / "dependency.archive";
    const auto expandedFolder = transfer_ / "dependency";
    worker::download(component.archive.url, archive, component.archive.size, configuration_.transport, cancel);
    unified::verifyArchiveFile(archive, {component.archive.url, component.archive.sha256, component.archive.size},
                               cancel);
    lifecycle::createDirectories(expandedFolder);
    unified::expandArchive(archive, expandedFolder, inventory, cancel, expansionLimits);
    // New code needs the publisher's signature, not the release key alone.
    unified::verifyComponentPublisher(expandedFolder, component, configuration_.trust);
    requireStillAllowed(true);
    dependencies_->install(component, expandedFolder);
    checkpoint("dependency-installed");
    lifecycle::removeTreeDurably(expandedFolder);
    std::error_code error;
    const bool removed = fs::remove(archive, error);
    if (error)
      throw fs::filesystem_error("remove", archive, error);
    if (!removed)
      throw std::runtime_error("Cannot remove owned dependency archive.");
  }
  requireStillAllowed(true);
  // Added only after every component was found or installed, so the reference does not name
  // missing ones.
  dependencies_->addReference(store_.referenceIdentity(ticket), dependencyManifest);
  checkpoint("dependencies-prepared");
}

void Run::withdrawPreparation() {
  if (!prepared_ || published_)
    return;
  // Reads the state afresh and cancels only if the slot still carries this run's ticket and is
  // still being prepared; the store may have moved on.
  const auto state = store_.readState();
  const auto& slot = state.slot(prepared_->slot == "A" ? "A" : "B");
  if (slot.ticket == *prepared_ && slot.phase == lifecycle::Phase::preparing)
    store_.cancelPreparation(*prepared_, processProbe);
}

// Ends in one of three ways: upToDate, available when a newer release may not be downloaded, or
// ready.
Result Run::fetchAndPrepare(const lifecycle::State& state) {
  // Recorded before any network access, so that a check that fails is on record as an attempt too.
  recordAttempt(directory_, timing_, now_, false);
  requireStillAllowed(false);
  parseEndpoint(configuration_.endpoint);
  requireUpdateHeadroom(configuration_.releaseRoot, envelopeBound);
  // Must come before the first download, so that the folder does not exist without its receipt.
  writeTransferReceipt(directory_);
  const auto cancel = cancelFunction();
  worker::download(configuration_.endpoint, transfer_ / "manifest", envelopeBound, configuration_.transport, cancel);
  checkpoint("manifest-downloaded");
  envelope_ = unified::readRetainedManifest(transfer_ / "manifest");
  manifest_ = unified::parseEnvelope(envelope_, configuration_.trust);
  checkpoint("authenticated");
  requireStillAllowed(false);
  // With 7 as the highest activated release, a manifest for 7 or 6 is up to date and 8 goes on.
  if (manifest_.release <= state.highestActivated) {
    clearTransfer(directory_);
    recordSuccess();
    return outcome(upToDate, manifest_.identity());
  }
  // Reports the newer release without fetching its archive, and still counts as a successful
  // check.
  if (!reference_.downloads || !state.activationEnabled) {
    requireStillAllowed(false);
    clearTransfer(directory_);
    recordSuccess();
    return outcome(available, manifest_.identity());
  }
  requireStillAllowed(true);
  std::uint64_t expanded = 0;
  for (const auto& entry : manifest_.inventory)
    expanded = checkedSum(expanded, entry.size);
  const std::uint64_t envelopeLength = envelope_.size();
  // Each part is compared with the room left below the 64-bit maximum. The second test runs only
  // if the first found room, so its subtractions cannot wrap.
  if (maxU64 - expanded < envelopeLength || manifest_.archive.size > maxU64 - expanded - envelopeLength)
    throw std::runtime_error("Release storage bound overflow.");
  requireUpdateHeadroom(configuration_.releaseRoot, envelopeLength + expanded + manifest_.archive.size);
  const auto archive = transfer_ / "runtime.archive";
  worker::download(manifest_.archive.url, archive, manifest_.archive.size, configuration_.transport, cancel);
  // The bytes are checked against the signed manifest before a slot is taken or anything is
  // unpacked.
  unified::verifyArchiveFile(archive, manifest_.archive, cancel);
  checkpoint("archive-authenticated");
  requireStillAllowed(true);
  const auto ticket =
      store_.prepareWith(manifest_.identity(), expanded + envelopeLength,
                         [this](const lifecycle::Ticket& t, const fs::path& slot) { prepareRelease(t, slot); });
  checkpoint("prepared");
  // The guard checks the policy once more under its lock, so a late change can still stop the
  // publication.
  store_.publishReady(ticket, cancel, [this] { return publicationGuard(); });
  // Set before clearTransfer, which may throw; execute's handler would otherwise try to withdraw a
  // published release.
  published_ = true;
  checkpoint("ready");
  clearTransfer(directory_);
  try {
    recordSuccess();
  } catch (const lifecycle::UnflushedRecord& error) {
    // The release is ready whatever becomes of the timing record.
    std::cerr << "Sorvane update worker: " << error.what() << '\n' << std::flush;
  }
  return outcome(ready, manifest_.identity());
}

Result Run::execute() {
  if (!configuration_.releaseRoot.is_absolute() || !configuration_.dependencyRoot.is_absolute())
    throw std::runtime_error("Worker stores must be explicit absolute paths.");
  lifecycle::createDirectories(configuration_.releaseRoot);
  lifecycle::createDirectories(directory_);
  // Held until execute returns, so the steps below have the store and transfer area free of other
  // workers.
  const lifecycle::FileLock singleton(directory_ / "singleton.lock", true);
  if (!singleton.isLocked())
    return outcome(busy);
  checkpoint("singleton");
  if (request_.identity)
    verifyLaunchRelease();
  // Runs before loadPolicy, so that the first run also has a policy to read.
  ensurePolicy(configuration_.releaseRoot);
  reference_ = loadPolicy(directory_);
  if (!request_.manual && !reference_.automaticChecks)
    return outcome(deferred);
  if (request_.cancelRequested && request_.cancelRequested())
    return outcome(cancelled);
  dependencies_.emplace(configuration_.dependencyRoot);

  lifecycle::State state;
  try {
    requireStillAllowed(false);
    // Leftovers of an interrupted run go first: slots, then the transfer area, then dependencies,
    // with a policy check between them.
    store_.cleanup(processProbe);
    requireStillAllowed(false);
    clearTransfer(directory_);
    requireStillAllowed(false);
    dependencies_->recover();
    checkpoint("recovered");
    const auto timingFile = directory_ / "timing.json";
    // Without the file timing_ keeps its default values.
    if (entryExists(timingFile))
      timing_ = parseTiming(lifecycle::readRecord(timingFile, workerRecordLimit));
    now_ = currentTime();
    // A manual request ignores the schedule.
    if (!request_.manual && !isAutomaticCheckDue(timing_, now_))
      return outcome(deferred);
    state = store_.readState();
    bool discarded = false;
    for (const auto& slot : state.slots) {
      if (slot.phase == lifecycle::Phase::empty || slot.phase == lifecycle::Phase::active)
        continue;
      // A slot in any other phase is not touched here, and the run is put off.
      if (slot.phase != lifecycle::Phase::ready)
        return outcome(deferred);
      // A pending release that still verifies ends the run without contacting the server.
      if (reverifyPending(slot)) {
        recordSuccess();
        return outcome(ready, slot.ticket.identity());
      }
      discarded = true;
    }
    // The copy read above still shows the discarded slot, so the state is read again.
    if (discarded)
      state = store_.readState();
  } catch (const Cancelled&) {
    return outcome(cancelled);
  } catch (const std::exception&) {
    // A failure brought about by cancelling is reported as cancelled, not as an error.
    if (isCancelled())
      return outcome(cancelled);
    throw;
  }

  try {
    return fetchAndPrepare(state);
  } catch (const std::exception&) {
    // Runs for cancelled and failed runs alike, before the two are told apart.
    withdrawPreparation();
    clearTransfer(directory_);
    if (isCancelled())
      return outcome(cancelled);
    throw;
  }
}

} // namespace

Result run(const Configuration& configuration, const Request& request) {
  Run run(configuration, request);
  return run.execute();
}

// On Linux this link names the file of the running program, whatever argv[0] or the working
// directory says.
fs::path runningExecutablePath() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.empty())
    throw std::runtime_error("Cannot identify running update worker.");
  return path;
}

} // namespace sorvane::update::worker
