/*
 * Admits a child process under the release its parent already runs, and switches activation on or
 * off. admitChild first admits the calling process, then checks under admission.lock that this
 * admission still stands and is on record. Only then does it let the callback create the child,
 * whose record it publishes before the lock is released.
 */
#include "release/LifecycleStorage.h"
#include "release/ReleaseStore.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace sorvane::update::lifecycle {

namespace {

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

bool sameTicket(const Selection& selection, const Ticket& ticket) {
  return selection.slot == ticket.slot && selection.number == ticket.number && selection.digest == ticket.digest &&
         selection.generation == ticket.generation;
}

Ticket ticketOf(const Selection& selection) {
  return {selection.slot, selection.number, selection.digest, selection.generation};
}

} // namespace

Selection ReleaseStore::admitChild(const ReleaseIdentity& expected, const ChildCreator& create,
                                   const ProcessProbe& probe) const {
  try {
    if (!create)
      failText("A protected child creator is required.");
    const ProcessIdentity requester = currentProcessIdentity();
    Selection answer = admit({requester, true}, probe, expected);
    if (answer.number == 0 || !answer.error.empty())
      return answer;

    const FileLock lock(releaseRoot / "admission.lock", false);
    const State state = loadState(releaseRoot);
    if (answer.slot != "A" && answer.slot != "B")
      failText("Invalid release slot.");
    const Ticket ticket = ticketOf(answer);
    // The lock was free between admit and this point, so the ticket is compared with the freshly
    // loaded state.
    if (!sameTicket(answer, state.slot(answer.slot).ticket) || !state.isAdmissible(ticket))
      failText("Protected startup requires a retained activated release.");

    const fs::path members = releaseRoot / "members";
    bool durable = false;
    try {
      // The requester's record is read back from disk; a missing, unreadable or differing one
      // counts as not durable.
      const Registration own = parseRegistration(readRecord(members / registrationFileName(requester), 1024));
      durable = own.identity == requester && own.ticket == ticket && probe(requester) == ProcessState::running;
    } catch (const std::exception&) {
      durable = false;
    }
    if (!durable)
      failText("Protected startup requires the requester's durable admission.");

    // The callback runs with admission.lock held, so the child is created and recorded under the
    // same lock as the checks above.
    const ProcessIdentity child = create(answer);
    if (!child.isValid() || child == requester || probe(child) != ProcessState::running)
      failText("Cannot identify the protected child.");

    const std::string text = writeRegistration({child, ticket});
    const fs::path file = members / registrationFileName(child);
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    // A missing file can set error as well as the not_found type, so only other errors throw. The
    // link itself is examined, so a dangling link counts as present.
    if (error && status.type() != fs::file_type::not_found)
      throw fs::filesystem_error("symlink_status", file, error);
    if (status.type() == fs::file_type::not_found) {
      checkpoint("before-member-write");
      publishAdmissionRecord(releaseRoot, file, text);
    } else if (readRecord(file, 1024) == text) {
      flushFile(file);
      flushDirectory(members);
    } else {
      failText("Conflicting child registration.");
    }
    checkpoint("registered");
    return answer;
  } catch (const std::exception& failure) {
    Selection failed;
    failed.error = failure.what();
    return failed;
  }
}

void ReleaseStore::setActivationEnabled(bool enabled) const {
  const FileLock lock(releaseRoot / "admission.lock", false);
  State state = loadState(releaseRoot);
  if (state.activationEnabled == enabled) {
    // An unchanged setting is still flushed, so returning means the same in both cases.
    flushFile(releaseRoot / "state.json");
    flushDirectory(releaseRoot);
    return;
  }
  state.activationEnabled = enabled;
  writeState(state);
}

} // namespace sorvane::update::lifecycle
