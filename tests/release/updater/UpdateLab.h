#pragma once

#include "release/PayloadVerifier.h"
#include "release/ReleaseStore.h"
#include "release/updater/WorkerRun.h"
#include "tests/release/ReleaseFixtures.h"
#include "tests/support/HttpsTestServer.h"

#include <filesystem>
#include <functional>
#include <string>

namespace sorvane::test {

// A release store whose slot A runs release 20004, the sample components in
// the dependency store, and an HTTPS server to publish further releases on.
struct UpdateLab {
  // `editActive` may change the running release's files before they are
  // signed and installed.
  explicit UpdateLab(const std::filesystem::path& base, const std::function<void(ReleaseFixture&)>& editActive = {});

  struct Published {
    ReleaseFixture fixture;
    update::lifecycle::ReleaseIdentity identity;
    std::string archive;
    std::string envelope;
  };
  // Signs release `number` and serves its envelope as the feed and its zip
  // at "/release-<number>.zip". `makeArchive` builds the zip that is signed
  // and served from the signed files (their own zip by default).
  // `edit` may change the files before they are signed.
  Published publish(std::uint64_t number, const std::function<std::string(const ReleaseFixture&)>& makeArchive = {},
                    const std::function<void(ReleaseFixture&)>& edit = {});

  update::lifecycle::ReleaseStore store() const;
  update::lifecycle::State state() const { return store().readState(); }
  // Slot A still runs 20004 untouched and slot B is empty.
  bool onlyOldReleaseInstalled() const;
  void writePolicy(bool automaticChecks, bool downloads, std::uint64_t generation) const;

  std::filesystem::path releaseRoot;
  std::filesystem::path dependencyRoot;
  std::filesystem::path workerDirectory;
  update::lifecycle::ReleaseIdentity activeIdentity;
  update::unified::PayloadVerifier verifier;
  HttpsTestServer server;
  update::worker::Configuration configuration;
};

std::string zipOfRelease(const ReleaseFixture& fixture);

} // namespace sorvane::test
