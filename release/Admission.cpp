/*
 * Picks the release a process is to run and records that choice in "members". admit wraps
 * admitOrThrow and turns its exceptions into a Selection with an error text. admitOrThrow chooses
 * a ticket under admission.lock, verifies it with the lock released, then locks again and goes on
 * only if the state still equals its snapshot. Activating a ready slot writes the state and starts
 * another round, so registration happens against a state that already names the slot as current.
 */
#include "platform/EntryExists.h"
#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/ReleaseStore.h"

#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sorvane::update::lifecycle {

namespace {

constexpr std::size_t maxRegistrations = 8192;
constexpr int maxAttempts = 8;

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

using platform::entryExists;

} // namespace

// Takes the first ready slot in slot order if activation is enabled and pruning left no doubt;
// otherwise stays with the current release. With A current and B ready, an uncertain prune gives
// A. Without a current release that same doubt makes it throw, even though a slot is ready.
Ticket chooseTicket(const State& state, bool uncertain) {
  if (state.activationEnabled && !uncertain)
    for (const auto& slot : state.slots)
      if (slot.phase == Phase::ready)
        return slot.ticket;
  if (state.current.empty())
    failText("No active release is available.");
  return state.slot(state.current).ticket;
}

// Deletes the records of exited processes and lists those of running or unclear ones as live.
// Doubt deletes nothing: an unreadable record, a wrong file name or an unclear probe only sets
// uncertain, which keeps chooseTicket from activating a ready slot. Both calls in admitOrThrow are
// made under admission.lock.
PruneResult ReleaseStore::pruneRegistrations(const fs::path& root, const State& state, const ProcessProbe& probe) {
  if (!probe)
    failText("A process probe is required.");
  const fs::path members = root / "members";
  PruneResult result;
  bool removedAny = false;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(members)) {
    if (++count > maxRegistrations)
      failText("Too many process registrations; repair required.");
    try {
      const Registration registration = parseRegistration(readRecord(entry.path(), 1024));
      const std::string name = entry.path().filename().string();
      const std::string expectedName = registrationFileName(registration.identity);
      const bool pending = name == expectedName + ".pending";
      if (name != expectedName && !pending) {
        result.uncertain = true;
        continue;
      }
      ProcessState answer = ProcessState::uncertain;
      // A probe that throws counts as uncertain, so the record is kept and listed as live.
      try {
        answer = probe(registration.identity);
      } catch (...) {
        answer = ProcessState::uncertain;
      }
      if (answer == ProcessState::exited) {
        std::error_code error;
        // remove also returns false, without an error, when the file is already gone; that counts
        // as uncertain too.
        if (fs::remove(entry.path(), error))
          removedAny = true;
        else
          result.uncertain = true;
        continue;
      }
      result.live.push_back(registration);
      if (answer == ProcessState::running) {
        // A running process counts as settled only with a final, not pending, record whose whole
        // ticket equals the one in its slot. The slot name is tested first, so state.slot is asked
        // here only for A or B.
        const bool held = (registration.ticket.slot == "A" || registration.ticket.slot == "B") &&
                          state.slot(registration.ticket.slot).ticket == registration.ticket &&
                          state.isAdmissible(registration.ticket) && !pending;
        if (!held)
          result.uncertain = true;
      } else {
        result.uncertain = true;
      }
    } catch (const std::exception&) {
      result.uncertain = true;
    }
  }
  if (removedAny)
    flushDirectory(members);
  return result;
}

// Takes admission.lock itself; admitOrThrow calls it between its two locked sections.
bool ReleaseStore::stateChanged(const State& snapshot) const {
  const FileLock admission(releaseRoot / "admission.lock", false);
  return !(loadState(releaseRoot) == snapshot);
}

// Hands the manifest back as well, because admitOrThrow checks the dependency reference against it
// once more under the lock.
dependencies::Lease ReleaseStore::verifyCandidate(const Ticket& ticket, dependencies::Manifest& manifest) const {
  manifest = verifier.verify(slotDirectory(ticket), ticket.identity());
  dependencies::Lease lease = dependencies::Store(dependencyRoot).lease(manifest, {});
  checkDependencyReference(dependencyRoot, referenceIdentity(ticket), manifest);
  return lease;
}

Selection ReleaseStore::select(const ProcessIdentity& own, const ProcessProbe& probe,
                               const std::optional<ReleaseIdentity>& expected) const {
  return admit({own, true}, probe, expected);
}

Selection ReleaseStore::admit(const Admission& admission, const ProcessProbe& probe,
                              const std::optional<ReleaseIdentity>& expected) const {
  try {
    return admitOrThrow(admission, probe, expected);
  } catch (const std::exception& error) {
    Selection failed;
    failed.error = error.what();
    return failed;
  }
}

Selection ReleaseStore::admitOrThrow(const Admission& admission, const ProcessProbe& probe,
                                     const std::optional<ReleaseIdentity>& expected) const {
  const fs::path members = releaseRoot / "members";
  const fs::path registrationFile = members / registrationFileName(admission.identity);
  const auto selectionOf = [&](const Ticket& ticket) {
    return Selection{ticket.slot, ticket.number, ticket.digest, ticket.generation, slotDirectory(ticket), ""};
  };
  // Without an expected release nothing counts as a mismatch.
  const auto mismatch = [&](const Ticket& ticket) { return expected && !(ticket.identity() == *expected); };

  if (admission.registerProcess) {
    if (!admission.identity.isValid() || !probe || probe(admission.identity) != ProcessState::running)
      failText("Cannot register an unidentified or unconfirmed process.");
    const FileLock lock(releaseRoot / "admission.lock", false);
    if (entryExists(registrationFile)) {
      const State state = loadState(releaseRoot);
      const Registration registered = parseRegistration(readRecord(registrationFile, 1024));
      if (registered.identity == admission.identity && state.isAdmissible(registered.ticket)) {
        // Answered from the registration: the release was verified when it
        // was first admitted, and it cannot be removed while we run.
        if (mismatch(registered.ticket))
          failText("Selected release differs from the executable's expected release.");
        // Finding the record does not show that it reached the disk, so state and record are
        // flushed again before the answer is given.
        flushFile(releaseRoot / "state.json");
        flushDirectory(releaseRoot);
        flushFile(registrationFile);
        flushDirectory(members);
        return selectionOf(registered.ticket);
      }
    }
  }

  std::optional<Ticket> rejected;
  for (int attempt = 0;; ++attempt) {
    // Rounds 0 to 7 may run. An activation uses up one of them, as does each retry after a changed
    // state.
    if (attempt >= maxAttempts)
      failText("Release state changed repeatedly; retry admission.");
    State snapshot;
    Ticket chosen;
    {
      const FileLock lock(releaseRoot / "admission.lock", false);
      snapshot = loadState(releaseRoot);
      const PruneResult pruned = pruneRegistrations(releaseRoot, snapshot, probe);
      chosen = chooseTicket(snapshot, pruned.uncertain);
      // The rejected slot is still ready and would be chosen again each round, so the current
      // release replaces it here.
      if (rejected && chosen == *rejected && !snapshot.current.empty())
        chosen = snapshot.slot(snapshot.current).ticket;
    }
    // Declared per round, so the lease lasts until this round returns, retries or throws, past the
    // registration below.
    dependencies::Lease lease;
    dependencies::Manifest manifest;
    try {
      lease = verifyCandidate(chosen, manifest);
    } catch (const std::exception&) {
      // The failure may come from a slot that changed during verification; then a new round
      // decides instead of this error.
      if (stateChanged(snapshot))
        continue;
      if (snapshot.current.empty() || chosen.slot == snapshot.current)
        throw;
      // A candidate that does not verify stays ready; this process runs the
      // current release instead.
      rejected = chosen;
      chosen = snapshot.slot(snapshot.current).ticket;
      lease = verifyCandidate(chosen, manifest);
    }
    // Tested before any activation in this round, so a caller expecting another release does not
    // switch the current one.
    if (mismatch(chosen))
      failText("Selected release differs from the executable's expected release.");
    checkpoint("admission-verified");

    const FileLock lock(releaseRoot / "admission.lock", false);
    State state = loadState(releaseRoot);
    // Verification ran without the lock, so its result counts only for an unchanged state.
    if (!(state == snapshot))
      continue;
    const PruneResult pruned = pruneRegistrations(releaseRoot, state, probe);
    std::optional<Ticket> choice;
    try {
      // Pruning may give a new answer although the state is equal. If doubt has arisen and no
      // release is current, chooseTicket throws, and that leads to another round.
      choice = chooseTicket(state, pruned.uncertain);
    } catch (const std::exception&) {
      choice.reset();
    }
    // The choice must be the verified ticket. The rejected one is accepted too, since that slot is
    // still ready while this process falls back to the current release.
    if (!choice || (!(*choice == chosen) && !(rejected && *choice == *rejected)))
      continue;
    checkDependencyReference(dependencyRoot, referenceIdentity(chosen), manifest);
    if (admission.registerProcess && probe(admission.identity) != ProcessState::running)
      failText("Process exited or became uncertain before registration.");

    // With A active and B ready, one write makes A retiring and B active and current. The next
    // round then loads that state, verifies B again and registers it.
    if (state.current != chosen.slot) {
      Slot& target = state.slot(chosen.slot);
      if (!(target.ticket == chosen) || target.phase != Phase::ready)
        failText("Stale release operation rejected.");
      if (!state.current.empty())
        state.slot(state.current).phase = Phase::retiring;
      state.current = chosen.slot;
      state.highestActivated = chosen.number;
      target.phase = Phase::active;
      writeState(state);
      checkpoint("selected");
      continue;
    }

    flushFile(releaseRoot / "state.json");
    flushDirectory(releaseRoot);
    if (admission.registerProcess) {
      const std::string text = writeRegistration({admission.identity, chosen});
      // A record found at this point must match byte for byte; it is never overwritten with
      // another ticket.
      if (entryExists(registrationFile)) {
        if (readRecord(registrationFile, 1024) != text)
          failText("Conflicting process registration; repair required.");
        flushFile(registrationFile);
        flushDirectory(members);
      } else {
        checkpoint("before-member-write");
        publishAdmissionRecord(releaseRoot, registrationFile, text);
      }
      checkpoint("registered");
    }
    return selectionOf(chosen);
  }
}

} // namespace sorvane::update::lifecycle
