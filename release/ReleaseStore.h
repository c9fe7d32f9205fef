#pragma once

#include "release/DependencyManifest.h"
#include "release/DependencyStore.h"
#include "release/LifecycleRecords.h"
#include "release/PayloadVerifier.h"
#include "release/ProcessIdentity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::update::lifecycle {

using ProcessProbe = std::function<ProcessState(const ProcessIdentity&)>;

struct Admission {
  ProcessIdentity identity;
  bool registerProcess = true;
};

// Which release to run: a ticket and its folder, or an error text.
struct Selection {
  std::string slot;
  std::uint64_t number = 0;
  std::string digest;
  std::uint64_t generation = 0;
  std::filesystem::path releaseDirectory;
  std::string error;
};

struct PruneResult {
  bool uncertain = false;
  std::vector<Registration> live;
};

// When activation is allowed and nothing is uncertain the first ready slot,
// otherwise the current one.
Ticket chooseTicket(const State& state, bool uncertain);

// The total size of a payload's regular files; anything else in it is unsafe.
std::uint64_t measurePayload(const std::filesystem::path& directory);
void requireStagingSpace(const std::filesystem::path& root, std::uint64_t bytes);
// A real directory of ours, or "Missing or unsafe release directory; repair
// required.".
void requireReleaseDirectory(const std::filesystem::path& directory);
// The line-per-component text a release's dependency reference holds.
std::string dependencyReferenceText(const dependencies::Manifest& manifest);

// The installed releases of the product in two slots, their state file and
// the registrations of the processes that run them. Every operation is safe
// to run in several processes at once; they coordinate through "writer.lock"
// (writers, held throughout) and "admission.lock" (short reads and writes).
class ReleaseStore {
public:
  using Fill = std::function<void(const Ticket&, const std::filesystem::path&)>;
  using Cancelled = std::function<bool()>;
  using Retain = std::function<std::shared_ptr<void>()>;

  ReleaseStore(std::filesystem::path releaseRoot, std::filesystem::path dependencyRoot, const PayloadVerifier& verifier,
               std::function<void(std::string_view)> checkpoint = {});

  const std::filesystem::path releaseRoot;
  const std::filesystem::path dependencyRoot;
  const PayloadVerifier& verifier;
  const std::function<void(std::string_view)> checkpointHook;

  void checkpoint(std::string_view step) const;
  std::filesystem::path slotDirectory(const Ticket& ticket) const;
  // "release-lifecycle-v1:" + H(root) + ":" + number + ":" + digest + ":" +
  // generation: names one prepared release of this store.
  std::string referenceIdentity(const Ticket& ticket) const;

  // The caller holds the admission lock.
  static State loadState(const std::filesystem::path& root);
  State readState() const;

  Ticket prepareWith(const ReleaseIdentity& identity, std::uint64_t byteBudget, const Fill& fill) const;
  void publishReady(const Ticket& ticket, const Cancelled& cancelled, const Retain& retain) const;
  void cancelPreparation(const Ticket& ticket, const ProcessProbe& probe) const;
  void discardCandidate(const Ticket& ticket, const ProcessProbe& probe) const;
  static void checkDependencyReference(const std::filesystem::path& dependencyRoot,
                                       const std::string& referenceIdentity, const dependencies::Manifest& manifest);

  Selection select(const ProcessIdentity& own, const ProcessProbe& probe,
                   const std::optional<ReleaseIdentity>& expected) const;
  // Never throws: every failure comes back in the selection's error.
  Selection admit(const Admission& admission, const ProcessProbe& probe,
                  const std::optional<ReleaseIdentity>& expected) const;
  // The caller holds the admission lock and passes the state it loaded.
  static PruneResult pruneRegistrations(const std::filesystem::path& root, const State& state,
                                        const ProcessProbe& probe);
  bool stateChanged(const State& snapshot) const;

  // Creates a held child through `create` (called once, under the admission
  // lock) and registers it under the caller's own release. The caller must
  // hold a durable registration of a retained, activated release; the
  // answer is that release. Never throws: a failure comes back in the
  // selection's error.
  using ChildCreator = std::function<ProcessIdentity(const Selection&)>;
  Selection admitChild(const ReleaseIdentity& expected, const ChildCreator& create, const ProcessProbe& probe) const;
  // Writes "activationEnabled" of state.json; nothing else changes.
  void setActivationEnabled(bool enabled) const;

  // What the installer does beside the shared operations: creates the store
  // in an empty root (one that holds at most its two lock files; an existing
  // store is only checked), copies a payload folder from outside both stores
  // into the inactive slot, checks that a ready release still verifies with
  // its dependencies, and repairs a damaged active release from a payload of
  // exactly that release, through the empty inactive slot.
  void initialize() const;
  Ticket prepare(const ReleaseIdentity& identity, const std::filesystem::path& payload) const;
  void checkDependencies(const Ticket& ticket) const;
  Selection repair(const ReleaseIdentity& identity, const std::filesystem::path& source,
                   const ProcessProbe& probe) const;

  void cleanup(const ProcessProbe& probe) const;
  // The caller holds the writer lock.
  void cleanupLocked(const ProcessProbe& probe, const std::optional<Ticket>& expected) const;

private:
  void writeState(const State& state) const;
  void withdraw(const Ticket& ticket, const ProcessProbe& probe, Phase expected, const char* blocked) const;
  dependencies::Lease verifyCandidate(const Ticket& ticket, dependencies::Manifest& manifest) const;
  Selection admitOrThrow(const Admission& admission, const ProcessProbe& probe,
                         const std::optional<ReleaseIdentity>& expected) const;
};

} // namespace sorvane::update::lifecycle
