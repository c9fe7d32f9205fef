/*
 * Takes a release through one of two slots: prepareWith reserves the slot that is not current and
 * fills it, publishReady verifies it and marks it ready, and withdraw or cleanup retires and
 * empties it. These operations hold the writer lock from start to end but take the admission lock
 * only around state.json, so copying and verifying do not hold up readers. Because the admission
 * lock is dropped in between, later steps reload the state and compare ticket and phase again. The
 * state names a slot before its folder is filled and forgets it only after the folder is removed.
 */
#include "release/ReleaseStore.h"

#include "platform/EntryExists.h"
#include "platform/EntryPath.h"
#include "platform/FreeSpace.h"
#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/RelativeLongPath.h"

#include <cerrno>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace sorvane::update::lifecycle {

namespace {

// Bytes that must stay free on top of what is asked for, so that a payload cannot use up the space
// launches need.
constexpr std::uint64_t stagingReserve = 4194304;

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

fs::path statePath(const fs::path& root) {
  return root / "state.json";
}

using platform::entryExists;

} // namespace

std::uint64_t measurePayload(const fs::path& directory) {
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
    // symlink_status does not follow links, so a symlink is refused even when it points to a
    // regular file.
    const auto type = it->symlink_status().type();
    if (type == fs::file_type::directory)
      continue;
    if (type != fs::file_type::regular)
      failText("Release payload contains an unsafe file.");
    const std::uint64_t size = it->file_size();
    // Compares with the room left before adding, because the unsigned sum would wrap silently.
    if (size > std::numeric_limits<std::uint64_t>::max() - total)
      failText("Release payload is too large.");
    total += size;
  }
  return total;
}

// A request for 10000000 bytes needs 14194304 free; a request for 0 only checks that the reserve
// itself is still there.
void requireStagingSpace(const fs::path& root, std::uint64_t bytes) {
  // Comes first so that the sum compared below cannot wrap.
  if (bytes > std::numeric_limits<std::uint64_t>::max() - stagingReserve)
    failText("Release payload is too large.");
  // Cleared so that an older error is not reported as the cause; EIO stands in when the failed
  // query sets none.
  errno = 0;
  const auto available = platform::freeBytes(root);
  if (!available)
    throw fs::filesystem_error("space", root, std::error_code(errno == 0 ? EIO : errno, std::generic_category()));
  if (*available < bytes + stagingReserve)
    failText("Insufficient staging space; launch storage is reserved.");
}

// Uses lstat, so a symlink to a directory is refused too. The check precedes createDirectories, so
// a missing folder is an error here.
void requireReleaseDirectory(const fs::path& directory) {
  struct stat status {};
  if (::lstat(platform::entryPath(directory).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    failText("Missing or unsafe release directory; repair required.");
  createDirectories(directory);
}

// The set sorts the lines and drops duplicates, so component order does not matter when texts are
// compared: b/2, a/1, b/2 gives "a/1\nb/2\n".
std::string dependencyReferenceText(const dependencies::Manifest& manifest) {
  std::set<std::string> lines;
  for (const auto& component : manifest.components)
    lines.insert(component.kind + "/" + component.id + "\n");
  std::string text;
  for (const auto& line : lines)
    text += line;
  return text;
}

// The verifier is kept by reference and must outlive the store.
ReleaseStore::ReleaseStore(fs::path releaseRootPath, fs::path dependencyRootPath,
                           const PayloadVerifier& payloadVerifier, std::function<void(std::string_view)> checkpoint)
    : releaseRoot(std::move(releaseRootPath)), dependencyRoot(std::move(dependencyRootPath)), verifier(payloadVerifier),
      checkpointHook(std::move(checkpoint)) {
  const auto normalized = [](const fs::path& path) { return path.is_absolute() && path == path.lexically_normal(); };
  // A path such as /a/../b is refused because its normal form, /b, differs from it.
  if (!normalized(releaseRoot) || !normalized(dependencyRoot))
    failText("Release and dependency roots must be explicit normalized absolute paths.");
  if (unified::isInsideOrSame(releaseRoot, dependencyRoot) || unified::isInsideOrSame(dependencyRoot, releaseRoot))
    failText("Release and dependency stores must be separate and non-overlapping.");
}

// Does nothing without a hook. An exception from the hook ends the operation at that step, with
// whatever was already written left in place.
void ReleaseStore::checkpoint(std::string_view step) const {
  if (checkpointHook)
    checkpointHook(step);
}

fs::path ReleaseStore::slotDirectory(const Ticket& ticket) const {
  return releaseRoot / "slots" / ticket.slot;
}

// The generation makes two preparations of the same release hold different references, so removing
// one leaves the other alone.
std::string ReleaseStore::referenceIdentity(const Ticket& ticket) const {
  validateTicket(ticket);
  std::string root = releaseRoot.string();
  // Both slash styles must give the same hash for the same root.
  for (char& c : root)
    if (c == '\\')
      c = '/';
  return "release-lifecycle-v1:" + dependencies::sha256Hex(root) + ":" + std::to_string(ticket.number) + ":" +
         ticket.digest + ":" + std::to_string(ticket.generation);
}

// Checks the folders against the state as well as reading it. A recorded slot without a folder is
// accepted, since that is how things stand between reserving a slot and filling it.
State ReleaseStore::loadState(const fs::path& root) {
  requireReleaseDirectory(root);
  const State state = parseState(readRecord(statePath(root), 4096));
  requireReleaseDirectory(root / "slots");
  requireReleaseDirectory(root / "members");
  for (const auto& entry : fs::directory_iterator(root / "slots")) {
    const std::string name = entry.path().filename().string();
    if (name != "A" && name != "B")
      failText("Unknown release tree; repair required.");
    requireReleaseDirectory(entry.path());
    // An empty slot must have no folder, which dictates the order in prepareWith and
    // cleanupLocked.
    if (state.slot(name).phase == Phase::empty)
      failText("Unrecorded release tree; repair required.");
  }
  return state;
}

State ReleaseStore::readState() const {
  const FileLock admission(releaseRoot / "admission.lock", false);
  return loadState(releaseRoot);
}

// Replaces the whole record, so the state must have been loaded under the admission lock the
// caller still holds; otherwise another process's change would be lost.
void ReleaseStore::writeState(const State& state) const {
  const std::string text = serializeState(state);
  checkpoint("before-state-write");
  writeRecordAtomically(statePath(releaseRoot), text);
}

// A failure after the reservation leaves the slot in the preparing phase; cancelPreparation or
// cleanup frees it.
Ticket ReleaseStore::prepareWith(const ReleaseIdentity& identity, std::uint64_t byteBudget, const Fill& fill) const {
  if (!fill)
    failText("A release preparation callback is required.");
  const FileLock writer(releaseRoot / "writer.lock", false);
  Ticket ticket;
  {
    const FileLock admission(releaseRoot / "admission.lock", false);
    State state = loadState(releaseRoot);
    // With 7 as the highest activated release, 7 is refused and 8 accepted.
    if (state.highestActivated >= identity.release)
      failText("Release number does not exceed the activated replay floor.");
    // A ready candidate or an unfinished removal blocks a new preparation, so its record is not
    // overwritten.
    for (const auto& slot : state.slots)
      if (slot.phase != Phase::empty && slot.phase != Phase::active)
        failText("Inactive slot must be cleaned before preparation.");
    if (state.generation == std::numeric_limits<std::uint64_t>::max())
      failText("Release transaction counter exhausted.");
    ensureAdmissionReserve(releaseRoot);
    const std::string target = state.current == "A" ? "B" : "A";
    // A state at generation 4 gives a ticket with generation 5 and moves to 5 itself. Later ticket
    // comparisons thereby tell this attempt from an earlier one of the same release.
    ticket = {target, identity.release, identity.digest, state.generation + 1};
    state.generation += 1;
    state.slot(target) = {ticket, Phase::preparing};
    // Written before any copying, since loadState would reject a folder in a slot still recorded
    // as empty.
    writeState(state);
  }
  checkpoint("preparing");
  requireStagingSpace(releaseRoot, byteBudget);
  const fs::path directory = slotDirectory(ticket);
  if (entryExists(directory))
    failText("Inactive runtime already exists; repair required.");
  // The callback must create the folder itself; it does not exist at this point.
  fill(ticket, directory);
  requireReleaseDirectory(directory);
  if (measurePayload(directory) > byteBudget)
    failText("Prepared payload exceeds its expanded byte budget.");
  // The budget was checked before the copy; this confirms that the reserve is still free after it.
  requireStagingSpace(releaseRoot, 0);
  // The contents are flushed before the folder that lists them.
  flushTree(directory);
  flushDirectory(releaseRoot / "slots");
  checkpoint("copied");
  return ticket;
}

// The file name is the hash of the reference identity, and the content must match the manifest's
// components exactly.
void ReleaseStore::checkDependencyReference(const fs::path& dependencyRoot, const std::string& referenceIdentity,
                                            const dependencies::Manifest& manifest) {
  const fs::path file = dependencyRoot / "references" / (dependencies::sha256Hex(referenceIdentity) + ".ref");
  if (readRecord(file, 4096) != dependencyReferenceText(manifest))
    failText("Missing or conflicting release dependency reference; repair required.");
  if (entryExists(file.string() + ".pending"))
    failText("Interrupted dependency reference; recover before activation.");
}

// Checks ticket, phase and activation twice: first to avoid useless verification, then again
// because the state may change while the admission lock is free. Cancelling or failing before the
// state write leaves the slot preparing, possibly with its dependency reference already added;
// cleaning the slot removes both.
void ReleaseStore::publishReady(const Ticket& ticket, const Cancelled& cancelled, const Retain& retain) const {
  const auto stopped = [&] { return cancelled && cancelled(); };
  const auto failCancelled = [] { failText("Release preparation was cancelled before readiness publication."); };
  const FileLock writer(releaseRoot / "writer.lock", false);
  if (stopped())
    failCancelled();
  {
    const FileLock admission(releaseRoot / "admission.lock", false);
    const State state = loadState(releaseRoot);
    const Slot& slot = state.slot(ticket.slot);
    if (!(slot.ticket == ticket) || slot.phase != Phase::preparing)
      failText("Stale release operation rejected.");
    if (!state.activationEnabled)
      failText("Activation is disabled; preparation was not published.");
  }
  checkpoint("verifying");
  const dependencies::Manifest manifest = verifier.verify(slotDirectory(ticket), ticket.identity());
  if (stopped())
    failCancelled();
  const dependencies::Store dependencyStore(dependencyRoot);
  // Stays in scope until the function returns, so it spans both the writing of the reference and
  // the change to ready.
  const dependencies::Lease lease = dependencyStore.lease(manifest, cancelled);
  checkpoint("verified");
  if (stopped())
    failCancelled();
  flushTree(slotDirectory(ticket));
  if (stopped())
    failCancelled();
  const std::string reference = referenceIdentity(ticket);
  // The reference must be on disk before the state says ready, or a crash could leave a ready
  // release whose dependencies nothing records as used.
  dependencyStore.addReference(reference, manifest);
  const fs::path referenceFile = dependencyRoot / "references" / (dependencies::sha256Hex(reference) + ".ref");
  flushFile(referenceFile);
  flushDirectory(referenceFile.parent_path());
  flushDirectory(dependencyRoot);
  checkDependencyReference(dependencyRoot, reference, manifest);
  checkpoint("retained");
  std::shared_ptr<void> retained = retain ? retain() : nullptr;
  {
    const FileLock admission(releaseRoot / "admission.lock", false);
    State state = loadState(releaseRoot);
    Slot& slot = state.slot(ticket.slot);
    if (!(slot.ticket == ticket) || slot.phase != Phase::preparing)
      failText("Stale release operation rejected.");
    if (!state.activationEnabled)
      failText("Activation was disabled during verification; preparation was not published.");
    // The last point at which cancelling has an effect.
    if (stopped())
      failCancelled();
    slot.phase = Phase::ready;
    try {
      writeState(state);
    } catch (const UnflushedRecord& error) {
      // Every reader already sees the release as ready: reporting a failure
      // would have the caller undo what is done.
      std::cerr << "Release " << ticket.number
                << " is ready, but its state could not be flushed to disk: " << error.what() << '\n'
                << std::flush;
    }
  }
  // Given up only after the state is written and the admission lock released.
  retained.reset();
  checkpoint("ready");
}

// Shared by cancelling and discarding, which differ in the phase they expect. The slot is marked
// retiring before its files are touched, so an interrupted removal can be finished by a later
// cleanup.
void ReleaseStore::withdraw(const Ticket& ticket, const ProcessProbe& probe, Phase expected,
                            const char* blocked) const {
  const FileLock writer(releaseRoot / "writer.lock", false);
  {
    const FileLock admission(releaseRoot / "admission.lock", false);
    State state = loadState(releaseRoot);
    Slot& slot = state.slot(ticket.slot);
    if (!(slot.ticket == ticket) || slot.phase != expected)
      failText("Stale release operation rejected.");
    const PruneResult pruned = pruneRegistrations(releaseRoot, state, probe);
    // An uncertain process counts as a holder, since it might be running this very release.
    bool held = pruned.uncertain;
    for (const auto& registration : pruned.live)
      held = held || registration.ticket == ticket;
    if (held)
      failText(blocked);
    slot.phase = Phase::retiring;
    writeState(state);
  }
  // cleanupLocked takes the admission lock itself, so the block above has to end first.
  cleanupLocked(probe, ticket);
}

void ReleaseStore::cancelPreparation(const Ticket& ticket, const ProcessProbe& probe) const {
  withdraw(ticket, probe, Phase::preparing, "Preparation cancellation blocked by live or uncertain ownership.");
}

void ReleaseStore::discardCandidate(const Ticket& ticket, const ProcessProbe& probe) const {
  withdraw(ticket, probe, Phase::ready, "Candidate discard blocked by live or uncertain ownership.");
}

void ReleaseStore::cleanup(const ProcessProbe& probe) const {
  const FileLock writer(releaseRoot / "writer.lock", false);
  cleanupLocked(probe, std::nullopt);
}

// With a ticket, handles just that slot and throws if it is not retiring or is still in use.
// Without one, goes through both slots and clears those that are preparing or retiring.
void ReleaseStore::cleanupLocked(const ProcessProbe& probe, const std::optional<Ticket>& expected) const {
  const std::vector<std::string> names =
      expected ? std::vector<std::string>{expected->slot} : std::vector<std::string>{"A", "B"};
  for (const auto& name : names) {
    Ticket retired;
    {
      const FileLock admission(releaseRoot / "admission.lock", false);
      State state = loadState(releaseRoot);
      Slot& slot = state.slot(name);
      if (expected && (!(slot.ticket == *expected) || slot.phase != Phase::retiring))
        failText("Stale release operation rejected.");
      if (slot.phase == Phase::empty || slot.phase == Phase::ready || slot.phase == Phase::active)
        continue;
      const PruneResult pruned = pruneRegistrations(releaseRoot, state, probe);
      bool runs = false;
      for (const auto& registration : pruned.live)
        runs = runs || registration.ticket == slot.ticket;
      if (pruned.uncertain || runs) {
        // A general cleanup passes over a retiring release that is still running and admissible,
        // leaving it for a later call. Other blocked cases are errors.
        if (expected || pruned.uncertain || slot.phase != Phase::retiring || !state.isAdmissible(slot.ticket))
          failText("Release cleanup blocked by live or uncertain ownership.");
        continue;
      }
      retired = slot.ticket;
      // An earlier state write may be visible yet not flushed, as publishReady tolerates, so it is
      // made durable before files are deleted.
      flushFile(statePath(releaseRoot));
      flushDirectory(releaseRoot);
      if (slot.phase != Phase::retiring) {
        slot.phase = Phase::retiring;
        writeState(state);
      }
    }
    checkpoint("retiring");
    // Runs without the admission lock so readers need not wait; the writer lock keeps other
    // preparations and cleanups out.
    removeTreeDurably(releaseRoot / "slots" / retired.slot);
    // The removal must be durable before the reference goes, or a crash could bring back a folder
    // whose dependencies are no longer retained.
    flushDirectory(releaseRoot / "slots");
    checkpoint("removed");
    dependencies::Store(dependencyRoot).removeReference(referenceIdentity(retired));
    checkpoint("forgotten");
    {
      const FileLock admission(releaseRoot / "admission.lock", false);
      State state = loadState(releaseRoot);
      Slot& slot = state.slot(retired.slot);
      if (!(slot.ticket == retired) || slot.phase != Phase::retiring)
        failText("Stale release operation rejected.");
      // Emptied last, because loadState refuses a folder in an empty slot. The state's generation
      // counter is not reset, so later tickets still get higher numbers.
      slot = {emptyTicket(retired.slot), Phase::empty};
      writeState(state);
    }
    checkpoint("cleaned");
  }
}

} // namespace sorvane::update::lifecycle
