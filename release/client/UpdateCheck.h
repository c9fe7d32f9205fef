#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::update {

// "--root", "--dependencies", "--number", "--digest", "--result-exit-code"
// "1" and, for a check the user asked for, "--manual" "1".
std::vector<std::string> workerArguments(const std::filesystem::path& releaseRoot,
                                         const std::filesystem::path& dependencyRoot, std::uint64_t number,
                                         const std::string& digest, bool manual);

// The sentence the Updates dialog shows for a worker's exit code; the
// activation preference chooses between the two "ready" texts.
std::string updateCheckStatus(std::uint32_t exitCode, bool activationEnabled);

// Rewrites "policy.json" under "policy.lock" with the generation + 1, so a
// running worker stops at its next check.
void advancePolicyGeneration(const std::filesystem::path& workerDirectory);
// The same on the production release root.
void cancelUpdate();

// Whether the automatic check is due: never with automatic checks off,
// always without a timing record.
bool isAutomaticCheckDue(const std::filesystem::path& workerDirectory, std::uint64_t now);

} // namespace sorvane::update
