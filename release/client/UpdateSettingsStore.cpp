/*
 * Loads and saves the three update preferences, which live in two places: automatic checks and
 * downloads in the worker policy, activation in the release store's state. Both public entry
 * points build the production store and then use the policy directory that ensurePolicy returns.
 * Saving goes through writeUpdatePreferences, which changes both places under the policy lock.
 */
#include "release/client/UpdateSettingsStore.h"

#include "release/LifecycleStorage.h"
#include "release/ProductionConfiguration.h"
#include "release/StartupDelegation.h"
#include "release/WorkerPolicy.h"

#include <limits>

namespace sorvane::update {

namespace {

lifecycle::ReleaseStore productionStore(const std::shared_ptr<const unified::PayloadVerifier>& verifier) {
  // The store is built from the dereferenced pointer, so callers keep their verifier in a local
  // for as long as they use the store.
  return lifecycle::ReleaseStore(unified::productionReleaseRoot(), unified::productionDependencyRoot(), *verifier);
}

} // namespace

UpdateSettings loadUpdateSettings() {
  const auto verifier = unified::productionVerifier();
  const auto store = productionStore(verifier);
  const auto policy = loadPolicy(ensurePolicy(unified::productionReleaseRoot()));
  const auto state = store.readState();
  return {policy.automaticChecks, policy.downloads, state.activationEnabled};
}

void saveUpdateSettings(const UpdateSettings& settings) {
  const auto verifier = unified::productionVerifier();
  const auto store = productionStore(verifier);
  writeUpdatePreferences(ensurePolicy(unified::productionReleaseRoot()), settings.automaticChecks, settings.downloads,
                         settings.activationEnabled, store);
}

void writeUpdatePreferences(const std::filesystem::path& workerDirectory, bool automaticChecks, bool downloads,
                            bool activationEnabled, const lifecycle::ReleaseStore& store) {
  const lifecycle::FileLock lock(workerDirectory / "policy.lock", false);
  auto policy = loadPolicy(workerDirectory);
  policy.automaticChecks = automaticChecks;
  policy.downloads = downloads;
  // Checked before either place is written, so an exhausted generation leaves the policy and the
  // activation state unchanged.
  if (policy.generation == std::numeric_limits<std::uint64_t>::max())
    failPolicyRecord();
  policy.generation += 1;
  if (!activationEnabled)
    store.setActivationEnabled(false);
  // If this write throws while activation is being turned on, the store keeps its previous
  // activation value.
  lifecycle::writeRecordAtomically(workerDirectory / "policy.json", serializePolicy(policy));
  if (activationEnabled)
    store.setActivationEnabled(true);
}

} // namespace sorvane::update
