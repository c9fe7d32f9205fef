#pragma once

#include "platform/ByteLock.h"
#include "platform/PrivateFiles.h"
#include "release/DependencyManifest.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::dependencies {

namespace store_detail {
class Lock;
}

// Shared component locks, one per component of a manifest; the components
// stay in use while any copy lives.
using Lease = std::shared_ptr<std::vector<std::shared_ptr<store_detail::Lock>>>;

// Returns true when the caller wants the operation to stop; empty never does.
using CancellationPredicate = std::function<bool()>;

// Throws std::runtime_error "Stem dependencies: " + text.
[[noreturn]] void fail(const std::string& text);
void checkCancelled(const CancellationPredicate& cancelled);

// The dependency component store under an absolute root: components by kind
// and id, lock files, references, receipts and work folders below it.
struct Store {
  // Refuses a root without a leading "/", any link from the user's data
  // folder down, and an existing root that is not ours or that others may
  // write to.
  explicit Store(std::filesystem::path root);

  std::filesystem::path root;

  // root / kind / id for kind "worker", "runtime" or "model" and an id of
  // 64 lower-case hexadecimal digits.
  static std::filesystem::path componentPath(const std::filesystem::path& root, const Component& component);

  // The folder verifies and its ready record matches the folder as it is
  // now. Never throws: any failure, cancellation included, answers false.
  bool isReady(const Component& component, const CancellationPredicate& cancelled) const;
  // The folder verifies byte for byte. Never throws.
  bool checkComponent(const Component& component, const CancellationPredicate& cancelled) const;
  bool checkManifest(const Manifest& manifest, const CancellationPredicate& cancelled) const;

  // Makes the component ready from a source folder holding its files, or
  // for a model a "model.svm" transport. Crash-safe at every step: leftover
  // work trees carry receipts that the next install or the sweep disposes of.
  void install(const Component& component, const std::filesystem::path& source) const;

  // Shared locks on the three components once they verify; throws
  // "cannot lease missing or corrupt dependencies" otherwise.
  Lease lease(const Manifest& manifest, const CancellationPredicate& cancelled) const;

  // The reference of a prepared release, created once and never changed.
  void addReference(std::string_view referenceIdentity, const Manifest& manifest) const;
  void removeReference(std::string_view referenceIdentity) const;

  // Keeps the manifest's components from being swept while the holder lives
  // (and, after a crash, until the sweep finds its staging lock free).
  std::shared_ptr<void> retainWhileRunning(const Manifest& manifest) const;

  // Removes stale staging references, work trees their receipts explain and
  // every component nothing retains and nobody uses; returns what it removed.
  std::vector<std::filesystem::path> recover() const;
};

// $XDG_DATA_HOME/Sorvane/Dependencies/v1 (default ~/.local/share/...).
std::filesystem::path defaultStoreRoot();

// Throws "<what> has an unexpected owner" or "<what> is writable by other
// users" unless the entry's owner and modes pass the rule.
void requireTrustedEntry(const struct stat& status, platform::OwnerRule owners, const std::string& what);

// The absolute, lexically normal form every system call uses.
std::filesystem::path ioPath(const std::filesystem::path& path);
// Throws when an existing element is a symbolic link or a mount point.
void requireNoLinks(const std::filesystem::path& path);
// Creates the folder and its missing ancestors, 0700, syncs each new folder
// and its parent, and checks that the folder is ours and writable by nobody
// else.
void createComponentDirectories(const std::filesystem::path& path);
// Renames a finished entry into place; an existing target is never replaced.
void publishComponent(const std::filesystem::path& from, const std::filesystem::path& to);
std::string readBoundedFile(const std::filesystem::path& path, std::size_t limit);
std::string sha256Hex(std::string_view bytes);
std::string sha256File(const std::filesystem::path& path, const CancellationPredicate& cancelled);
void flushComponent(const std::filesystem::path& path, bool isDirectory);
// Writes a small record in place (truncated first); callers write only to
// paths nobody reads yet.
void writeComponentRecord(const std::filesystem::path& path, std::string_view bytes);
// Nine decimal numbers joined by ":" that change whenever the entry is
// replaced, rewritten or touched; compared only for equality.
std::string readComponentIdentity(const std::filesystem::path& path, bool isDirectory);
// Removes a whole tree; links inside are removed as entries, never followed.
// A folder that is still not empty or refuses access is tried again, up to
// ten attempts in all, because another process may be closing files in it.
// Failures are std::filesystem::filesystem_error "remove_all".
void removeComponentTree(const std::filesystem::path& path);

namespace store_detail {

// root / "locks" / kind-id.lock, without checking the component.
std::filesystem::path lockPath(const std::filesystem::path& root, const Component& component);

// The lock on byte 0 of a lock file of the store, shared or exclusive,
// waiting or not; the file is created 0600 with its folders and must be
// ours. A waiting lock that cannot be had throws "cannot lock component
// store"; a non-waiting one is then not held.
class Lock : public platform::ByteLock {
public:
  Lock(const std::filesystem::path& path, bool shared, bool wait);
};

// Polls a non-waiting lock every 5 ms for up to 30 seconds (the bound is
// shorter only in tests).
std::shared_ptr<Lock> acquireLock(const std::filesystem::path& path, bool shared,
                                  const CancellationPredicate& cancelled);
void setLockTimeoutForTests(std::chrono::milliseconds timeout);

// Called with a step name at the crash-safety checkpoints of installation
// ("receipt written", "files copied", "quarantined", "published"); tests throw
// from it or kill the process there. Empty by default.
void setCheckpointHookForTests(std::function<void(std::string_view)> hook);
void checkpoint(std::string_view step);

} // namespace store_detail

} // namespace sorvane::dependencies
