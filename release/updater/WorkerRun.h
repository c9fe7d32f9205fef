#pragma once

#include "release/ReleaseManifest.h"
#include "release/ReleaseTrust.h"
#include "release/updater/Download.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvane::update::worker {

struct Configuration {
  std::filesystem::path releaseRoot;
  std::filesystem::path dependencyRoot;
  std::string endpoint;
  unified::ReleaseTrust trust;
  TransportSettings transport;
};

struct Request {
  bool manual = false;
  std::function<bool()> cancelRequested;
  std::optional<lifecycle::ReleaseIdentity> identity;
  std::function<std::int64_t()> clock;
  std::function<void(std::string_view)> checkpoint;
};

enum ResultKind : std::uint32_t { ready = 0, upToDate = 1, busy = 2, deferred = 3, cancelled = 4, available = 5 };

struct Result {
  std::uint32_t kind = ready;
  lifecycle::ReleaseIdentity identity;
};

class Cancelled : public std::runtime_error {
public:
  Cancelled() : std::runtime_error("Background update cancelled by current policy.") {}
};

inline constexpr std::uint64_t envelopeBound = 8388608;

// One update check of the release store: recovery, the pending candidate,
// the signed manifest and, when a newer release is wanted and allowed, its
// archive and dependencies prepared as the next ready release.
Result run(const Configuration& configuration, const Request& request);

// The file of the running program.
std::filesystem::path runningExecutablePath();

} // namespace sorvane::update::worker
