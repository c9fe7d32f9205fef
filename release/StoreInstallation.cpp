/*
 * Sets up a release store and fills its two slots, A and B, from payload folders outside the
 * stores. Functions here that take both locks take the writer lock first and the admission lock
 * second. Checks and copies that may last long run without the admission lock, so tickets and
 * phases are tested again before their result counts. A repair copies the active release into the
 * other slot and then switches to it with one state write.
 */
#include "platform/EntryPath.h"
#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/PayloadCopy.h"
#include "release/RelativeLongPath.h"
#include "release/ReleaseStore.h"

#include <limits>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sorvane::update::lifecycle {

namespace {

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

// A source written "link/" or "link/." must still be seen as the link.
fs::path linkStatusPath(const fs::path& path, fs::file_status& status) {
  std::error_code error;
  // A missing path is no error here: it is reported through the status, and the caller decides
  // what it means.
  status = fs::symlink_status(platform::entryPath(path), error);
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", path, error);
  return path;
}

// The slot must still hold this very ticket in the expected phase. Callers repeat the test after a
// time without the admission lock, when the state may have moved on.
void requireTicketIn(const State& state, const Ticket& ticket, Phase phase) {
  const Slot& slot = state.slot(ticket.slot);
  if (!(slot.ticket == ticket) || slot.phase != phase)
    failText("Stale release operation rejected.");
}

} // namespace

void ReleaseStore::initialize() const {
  const FileLock writer(releaseRoot / "writer.lock", false);
  const FileLock admission(releaseRoot / "admission.lock", false);
  fs::file_status status;
  linkStatusPath(releaseRoot / "state.json", status);
  if (status.type() != fs::file_type::not_found) {
    // The result is dropped: a store that already has a state is loaded, and none of the steps
    // below run.
    loadState(releaseRoot);
    return;
  }
  // A first initialization that was stopped leaves only what it makes below,
  // all empty, and no state; it is finished here. Anything else may hold a
  // release and needs repair.
  for (const auto& entry : fs::directory_iterator(releaseRoot)) {
    const std::string name = entry.path().filename().string();
    const fs::file_type type = entry.symlink_status().type();
    const bool ownFile = name == "writer.lock" || name == "admission.lock" || name == "admission.reserve" ||
                         name == "admission.reserve.pending" || name == "state.json.pending";
    const bool ownFolder = name == "slots" || name == "members";
    if (ownFile && type == fs::file_type::regular)
      continue;
    if (ownFolder && type == fs::file_type::directory && fs::is_empty(entry.path()))
      continue;
    failText("State missing from nonempty release store; repair required.");
  }
  createDirectories(releaseRoot / "slots");
  checkpoint("initialize-slots");
  createDirectories(releaseRoot / "members");
  checkpoint("initialize-members");
  ensureAdmissionReserve(releaseRoot);
  checkpoint("initialize-reserve");
  // The state is written last because its presence marks the store as initialized. A stop before
  // this point leaves no state, and the next call passes the loop above and finishes the work.
  writeState(State());
  checkpoint("initialized");
}

Ticket ReleaseStore::prepare(const ReleaseIdentity& identity, const fs::path& payload) const {
  if (!payload.is_absolute())
    failText("Prepared payload must be outside the stores.");
  // Links are resolved before the comparison, so a path that leads into a store through a link is
  // recognized as inside.
  const fs::path canonical = fs::weakly_canonical(payload);
  if (unified::isInsideOrSame(canonical, releaseRoot) || unified::isInsideOrSame(canonical, dependencyRoot))
    failText("Prepared payload must be outside the stores.");
  fs::file_status status;
  // The path is examined as it was given. In the canonical form a final link would already be
  // resolved, and a redirected source would look like a plain folder.
  linkStatusPath(payload, status);
  if (status.type() != fs::file_type::directory)
    failText("Prepared source is missing or redirected.");
  const std::uint64_t size = measurePayload(payload);
  return prepareWith(identity, size, [&](const Ticket&, const fs::path& target) { copyPayloadTree(payload, target); });
}

void ReleaseStore::checkDependencies(const Ticket& ticket) const {
  const FileLock writer(releaseRoot / "writer.lock", false);
  {
    const FileLock admission(releaseRoot / "admission.lock", false);
    requireTicketIn(loadState(releaseRoot), ticket, Phase::ready);
  }
  const dependencies::Manifest manifest = verifier.verify(slotDirectory(ticket), ticket.identity());
  // The lease lives to the end of the function, so the dependencies stay locked while the
  // reference is compared and the ticket tested again.
  const dependencies::Lease lease = dependencies::Store(dependencyRoot).lease(manifest, {});
  checkDependencyReference(dependencyRoot, referenceIdentity(ticket), manifest);
  const FileLock admission(releaseRoot / "admission.lock", false);
  requireTicketIn(loadState(releaseRoot), ticket, Phase::ready);
}

Selection ReleaseStore::repair(const ReleaseIdentity& identity, const fs::path& source,
                               const ProcessProbe& probe) const {
  const fs::path canonical = fs::weakly_canonical(source);
  for (const fs::path* root : {&releaseRoot, &dependencyRoot}) {
    const fs::path relative = unified::relativeLongPath(canonical, *root);
    // An empty relative path or one that starts with ".." means outside. For the root "/s/rel",
    // "/s/new" gives "../new" and passes, while "/s/rel/slots/A" gives "slots/A" and is refused.
    if (!source.is_absolute() || !(relative.empty() || *relative.begin() == ".."))
      failText("Repair source must be outside the stores.");
  }
  fs::file_status status;
  linkStatusPath(source, status);
  if (status.type() != fs::file_type::directory)
    failText("Repair source is missing or redirected.");
  const std::uint64_t size = measurePayload(canonical);
  const dependencies::Manifest manifest = verifier.verify(canonical, identity);
  const dependencies::Store dependencyStore(dependencyRoot);
  // Held until the repair returns, so the dependencies stay locked throughout the copy and the
  // switch.
  const dependencies::Lease lease = dependencyStore.lease(manifest, {});

  const FileLock writer(releaseRoot / "writer.lock", false);
  Ticket active;
  Ticket repaired;
  {
    const FileLock admission(releaseRoot / "admission.lock", false);
    State state = loadState(releaseRoot);
    if (state.current.empty())
      failText("Exact repair requires an active release.");
    active = state.slot(state.current).ticket;
    if (!(active.identity() == identity))
      failText("Repair must match the complete active release identity.");
    const PruneResult pruned = pruneRegistrations(releaseRoot, state, probe);
    // Both a process known to be alive and one whose fate is unclear block the repair.
    if (pruned.uncertain || !pruned.live.empty())
      failText("Repair blocked by live or uncertain ownership.");
    const std::string inactive = state.current == "A" ? "B" : "A";
    if (state.slot(inactive).phase != Phase::empty)
      failText("Repair requires an empty inactive slot; preserve pending work.");
    // One more step from the maximum would wrap to 0 and make old generation numbers come round
    // again.
    if (state.generation == std::numeric_limits<std::uint64_t>::max())
      failText("Release transaction counter exhausted.");
    state.generation += 1;
    // With A active and generation 7, the repair gets slot B and generation 8. Release and digest
    // stay the same, so the generation tells this copy apart from earlier ones.
    repaired = {inactive, identity.release, identity.digest, state.generation};
    state.slot(inactive) = {repaired, Phase::repairing};
    // The slot is marked before a file is copied, so a repair that stops midway can be seen in the
    // state.
    writeState(state);
  }
  checkpoint("repairing");
  requireStagingSpace(releaseRoot, size);
  const fs::path directory = slotDirectory(repaired);
  copyPayloadTree(canonical, directory);
  // The copy is verified on its own, since the source may have changed after its check or the copy
  // may have gone wrong.
  const dependencies::Manifest copied = verifier.verify(directory, identity);
  // Files, slot folder and dependency reference are flushed before the state names the new slot.
  // Otherwise a power failure could leave a state that points at data never written.
  flushTree(directory);
  flushDirectory(releaseRoot / "slots");
  const std::string reference = referenceIdentity(repaired);
  dependencyStore.addReference(reference, copied);
  const fs::path referenceFile = dependencyRoot / "references" / (dependencies::sha256Hex(reference) + ".ref");
  flushFile(referenceFile);
  flushDirectory(referenceFile.parent_path());
  flushDirectory(dependencyRoot);
  checkpoint("repair-verified");
  {
    const FileLock admission(releaseRoot / "admission.lock", false);
    State state = loadState(releaseRoot);
    requireTicketIn(state, active, Phase::active);
    requireTicketIn(state, repaired, Phase::repairing);
    // Processes could register while the admission lock was free, so the check for live owners is
    // repeated before the switch.
    const PruneResult pruned = pruneRegistrations(releaseRoot, state, probe);
    if (pruned.uncertain || !pruned.live.empty())
      failText("Repair blocked by a process admitted during verification.");
    checkDependencyReference(dependencyRoot, reference, copied);
    // The old slot's retirement, the new slot's activation and the change of current reach the
    // disk in a single write, so no stored state has just one of them.
    state.slot(active.slot).phase = Phase::retiring;
    state.slot(repaired.slot).phase = Phase::active;
    state.current = repaired.slot;
    writeState(state);
  }
  checkpoint("repaired");
  // The writer lock is still held here, and the ticket of the slot just retired is passed on for
  // cleanup.
  cleanupLocked(probe, active);
  return {repaired.slot, repaired.number, repaired.digest, repaired.generation, directory, ""};
}

} // namespace sorvane::update::lifecycle
