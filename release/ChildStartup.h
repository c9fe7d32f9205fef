#pragma once

#include "platform/BackgroundThreads.h"
#include "release/PayloadVerifier.h"
#include "release/ProcessIdentity.h"
#include "release/ReleaseStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform {
class ChildStartup;
}

namespace sorvane::update::lifecycle {

// The result of a child started with startAsyncChild.
struct ChildExit {
  ProcessIdentity process;
  std::uint32_t exitCode = 1;
};

// Starts one program of the selected release as a protected child: it is
// created held, admitted by the store under the caller's own release and
// registered in "members" before it runs a single instruction of the
// program. Only then may resume() let it go; from then on it outlives this
// object. A child that is never resumed is killed (and waited for) when this
// object goes.
//
// The child gets exactly the given arguments, the folder of its executable
// as working folder, this process's environment without the dynamic
// loader's variables, /dev/null as standard streams and no other
// descriptor.
//
// The caller must itself be admitted to the selection's release (as the
// start-up check's selectCurrentRelease does). Use from one thread: a held
// child dies with the thread that created it.
class ChildStartup {
public:
  // Called with "created" once the held child exists and with "registered"
  // once its registration is durable.
  using Observer = std::function<void(std::string_view point, const ProcessIdentity& child)>;

  // `executable` is relative to the selection's release folder. Throws
  // std::runtime_error (or a filesystem error) when the child cannot be
  // admitted, created, verified or registered; no child runs then.
  ChildStartup(const ReleaseStore& store, const Selection& selection, const std::filesystem::path& executable,
               std::vector<std::string> arguments, Observer observer = {});
  ~ChildStartup();
  ChildStartup(const ChildStartup&) = delete;
  ChildStartup& operator=(const ChildStartup&) = delete;

  // True when the registered child now runs the program. Never throws.
  bool resume() noexcept;
  // The child's exit code (128 + n after signal n); 1 when it was never
  // resumed or cannot be waited for.
  std::uint32_t wait() noexcept;
  // The same without waiting: nothing while the child runs.
  std::optional<std::uint32_t> tryWait() noexcept;

  const ProcessIdentity& process() const noexcept;

private:
  struct Record;
  std::unique_ptr<Record> record_;
};

// The executable below the admitted release folder, canonical, refusing
// absolute paths, ".." and anything that leaves the folder or is not a
// regular file.
std::filesystem::path verifyChildExecutable(const Selection& admitted, const std::filesystem::path& executable);

// Starts, resumes and waits for a protected child on a thread of the owner,
// which keeps the verifier alive until the child has ended. Throws
// std::invalid_argument "A retained child payload verifier is required."
// for a null verifier; every later failure arrives through the future, the
// owner's shutdown as "Stopped waiting for the release child at shutdown."
// (the child itself goes on).
std::future<ChildExit> startAsyncChild(std::filesystem::path releaseRoot, std::filesystem::path dependencyRoot,
                                       std::shared_ptr<const PayloadVerifier> verifier, Selection selection,
                                       std::filesystem::path executable, std::vector<std::string> arguments,
                                       platform::BackgroundThreads& owner = platform::BackgroundThreads::process());

} // namespace sorvane::update::lifecycle
