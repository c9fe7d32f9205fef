/*
 * Installs a release payload together with its dependency components and settles how it relates to
 * what the store already holds. Payload and component publishers are checked first, then the
 * components are installed, then the active release and the pending slots are compared with the
 * new identity. Each successful path ends in a selection: the one already there, a repaired one,
 * or the one admitted after publishing the new candidate.
 */
#include "release/installer/InstallRelease.h"

#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/PublisherTrust.h"

#include <stdexcept>

namespace fs = std::filesystem;
namespace lifecycle = sorvane::update::lifecycle;

namespace sorvane::installer {

namespace {

[[noreturn]] void failText(const char* text) {
  throw std::runtime_error(text);
}

lifecycle::Selection currentSelection(const lifecycle::ReleaseStore& store, const lifecycle::ProcessProbe& probe) {
  lifecycle::Selection selection = store.admit({{}, false}, probe, std::nullopt);
  // A selection without a release number, or with an error text, becomes an exception, so callers
  // get only a usable one.
  if (selection.number == 0 || !selection.error.empty())
    throw std::runtime_error(selection.error);
  return selection;
}

} // namespace

lifecycle::Selection installRelease(const lifecycle::ReleaseStore& store,
                                    const update::unified::PayloadVerifier& verifier,
                                    const update::unified::Manifest& envelope, const fs::path& payload,
                                    const fs::path& dependencySource, const lifecycle::ProcessProbe& probe) {
  const lifecycle::ReleaseIdentity identity = envelope.identity();
  const dependencies::Manifest manifest = verifier.verify(payload, identity);
  const dependencies::Store dependencyStore(store.dependencyRoot);
  // A component that would bring new code must be the publisher's before
  // anything is written.
  for (const auto& component : manifest.components)
    if (!dependencyStore.checkComponent(component, {}))
      update::unified::verifyComponentPublisher(dependencySource / component.kind / component.id, component,
                                                verifier.trust());
  store.initialize();
  store.cleanup(probe);
  // Held until the function returns, so it covers both the component installation and the later
  // work on the slots.
  const std::shared_ptr<void> retained = dependencyStore.retainWhileRunning(manifest);
  {
    // The lock ends with this block, before the state is read and the slots are changed.
    const lifecycle::FileLock writer(store.releaseRoot / "writer.lock", false);
    for (const auto& component : manifest.components)
      dependencyStore.install(component, dependencySource / component.kind / component.id);
  }

  const lifecycle::State state = store.readState();
  if (!state.current.empty()) {
    const lifecycle::Ticket& active = state.slot(state.current).ticket;
    // One release number may stand for only one digest; a second digest under the same number is
    // refused, not treated as a repair.
    if (identity.release == active.number && identity.digest != active.digest)
      failText("Installer identity conflicts with the activated release number.");
    // With 9 active and 7 offered, an intact 9 is kept and selected. A damaged 9 can be repaired
    // only from a payload with its own identity, so offering 7 then fails.
    if (identity.release <= active.number) {
      try {
        verifier.verify(store.slotDirectory(active), active.identity());
        return currentSelection(store, probe);
      } catch (const std::exception&) {
        if (identity == active.identity())
          return store.repair(identity, payload, probe);
        failText("The newer installed release is damaged; use its installer or a newer release. Replay history was "
                 "preserved.");
      }
    }
  }

  // Set once a damaged pending copy of this same release is discarded; the remaining slots are
  // then left alone.
  bool replaced = false;
  for (const auto& slot : state.slots) {
    if (slot.phase != lifecycle::Phase::ready || replaced)
      continue;
    const lifecycle::Ticket& ticket = slot.ticket;
    if (ticket.number == identity.release && ticket.digest != identity.digest)
      failText("Installer identity conflicts with the pending release number.");
    // With 8 offered, a ready 5 is discarded and the loop goes on. A ready 8 or 9 reaches the
    // dependency check and, if that passes, stays and ends the installation.
    if (ticket.number < identity.release) {
      store.discardCandidate(ticket, probe);
      continue;
    }
    try {
      store.checkDependencies(ticket);
    } catch (const std::exception&) {
      if (ticket.identity() == identity) {
        store.discardCandidate(ticket, probe);
        replaced = true;
        continue;
      }
      failText("The newer pending release is damaged; use its installer or a newer release. Pending identity was "
               "preserved.");
    }
    return currentSelection(store, probe);
  }

  // Reached when no active or ready release stopped the installation; the candidate is prepared
  // first and only then published as ready.
  const lifecycle::Ticket ticket = store.prepare(identity, payload);
  store.publishReady(ticket, {}, {});
  return currentSelection(store, probe);
}

} // namespace sorvane::installer
