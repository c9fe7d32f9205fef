#pragma once

#include "release/LifecycleStorage.h"
#include "release/PayloadVerifier.h"
#include "release/ReleaseStore.h"
#include "tests/release/ReleaseFixtures.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sorvane::test {

// The bytes of a file, for putting a real program into a release.
std::string fileBytes(const std::filesystem::path& path);

// The NUL-separated fields the probe program reports; none when it wrote no
// report.
std::vector<std::string> probeReport(const std::filesystem::path& file);
// Runs a program as a plain child from `folder` and answers its exit code.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& folder);

// Gives the test builds of release programs started by this test the test
// trust as their production settings.
void writeTestProductionSettings();

// A release store and a dependency store holding the sample components, with
// the test trust's verifier, at the given roots.
struct StoreLab {
  StoreLab(std::filesystem::path releaseRoot, std::filesystem::path dependencyRoot,
           const std::filesystem::path& scratch);

  update::lifecycle::ReleaseStore store() const { return {releaseRoot, dependencyRoot, verifier}; }
  // Prepares and publishes the sample release with `replaced` files; the
  // next admission activates it.
  update::lifecycle::Ticket publish(std::uint64_t release, const std::map<std::string, std::string>& replaced) const;
  // Publishes and admits this process, which makes the release current.
  update::lifecycle::Selection publishAndAdmit(std::uint64_t release,
                                               const std::map<std::string, std::string>& replaced) const;

  std::filesystem::path releaseRoot;
  std::filesystem::path dependencyRoot;
  update::unified::PayloadVerifier verifier;
};

} // namespace sorvane::test
