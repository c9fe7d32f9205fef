/*
 * Builds the update worker's command line, turns its exit code into text, raises the policy
 * generation and decides whether an automatic check is due. The records lie in a worker directory
 * that the caller passes in; cancelUpdate alone picks the production one. Raising the generation
 * loads, changes and replaces the policy under one lock, while the due check takes no lock here
 * and writes nothing itself.
 */
#include "release/client/UpdateCheck.h"

#include "release/LifecycleStorage.h"
#include "release/ProductionConfiguration.h"
#include "release/WorkerPolicy.h"

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <system_error>

namespace sorvane::update {

namespace fs = std::filesystem;

std::vector<std::string> workerArguments(const fs::path& releaseRoot, const fs::path& dependencyRoot,
                                         std::uint64_t number, const std::string& digest, bool manual) {
  std::vector<std::string> arguments{"--root",
                                     releaseRoot.string(),
                                     "--dependencies",
                                     dependencyRoot.string(),
                                     "--number",
                                     std::to_string(number),
                                     "--digest",
                                     digest,
                                     "--result-exit-code",
                                     "1"};
  if (manual) {
    arguments.emplace_back("--manual");
    arguments.emplace_back("1");
  }
  return arguments;
}

std::string updateCheckStatus(std::uint32_t exitCode, bool activationEnabled) {
  switch (exitCode) {
  // The one code for which activationEnabled matters; the other cases ignore it.
  case 10:
    return activationEnabled ? "Update ready. Restart Sorvane and any DAW using it to apply."
                             : "Update ready. Automatic activation is disabled in your preferences.";
  case 11:
    return "Sorvane is up to date.";
  case 12:
    return "Another update check is already running.";
  case 13:
    return "Automatic checking is disabled or not due yet.";
  case 14:
    return "Update check cancelled.";
  case 15:
    return "An update is available. Your download or activation preference prevents preparation.";
  default:
    return "The update check failed (worker exit " + std::to_string(exitCode) + "). Try again later.";
  }
}

void advancePolicyGeneration(const fs::path& workerDirectory) {
  // The lock spans both load and write. Without it two callers could both load generation 4 and
  // both write 5, losing one step.
  const lifecycle::FileLock lock(workerDirectory / "policy.lock", false);
  auto policy = loadPolicy(workerDirectory);
  // At the largest value the addition would wrap to 0, so the call fails and policy.json stays as
  // it was.
  if (policy.generation == std::numeric_limits<std::uint64_t>::max())
    failPolicyRecord();
  policy.generation += 1;
  lifecycle::writeRecordAtomically(workerDirectory / "policy.json", serializePolicy(policy));
}

void cancelUpdate() {
  advancePolicyGeneration(ensurePolicy(unified::productionReleaseRoot()));
}

bool isAutomaticCheckDue(const fs::path& workerDirectory, std::uint64_t now) {
  // Tested first, so with automatic checks off the timing record is not even looked at.
  if (!loadPolicy(workerDirectory).automaticChecks)
    return false;
  const auto file = workerDirectory / "timing.json";
  struct stat status {};
  // lstat does not follow links, so a dangling link counts as present and goes on to readRecord.
  // Other errors, such as EACCES, throw instead of counting as due.
  if (::lstat(file.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
      return true;
    throw fs::filesystem_error("symlink_status", file, std::error_code(errno, std::generic_category()));
  }
  return isAutomaticCheckDue(parseTiming(lifecycle::readRecord(file, workerRecordLimit)), now);
}

} // namespace sorvane::update
