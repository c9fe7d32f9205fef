/*
 * Installs, checks, leases and references the components of a dependency store. An install stages
 * files under "incoming", verifies them, moves the folder into place and records its verified
 * identity last. The publication lock spans each install and each change to a reference, whereas a
 * lease takes it just while it collects shared component locks. Those shared locks are what keep a
 * later install from replacing a component in use.
 */
#include "release/ComponentTree.h"
#include "release/DependencyStore.h"
#include "release/ModelTransport.h"
#include "release/WorkReceipts.h"

#include "platform/EntryExists.h"
#include "platform/FreeSpace.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sorvane::dependencies {

namespace {

// Guards checkpointHook, which is set and copied under it.
std::mutex hookMutex;
std::function<void(std::string_view)> checkpointHook;
// Keeps names apart when two retentions in one process read the same clock value.
std::atomic<std::uint64_t> retentionCounter{0};

fs::path publicationLockPath(const fs::path& root) {
  return root / "locks" / "publication.lock";
}

using platform::entryExists;

std::string steadyCount() {
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

void copyWithMode(const fs::path& from, const fs::path& to, bool executable) {
  std::error_code error;
  // Without an overwrite option an existing destination is an error, so a leftover file is not
  // silently replaced.
  if (!fs::copy_file(from, to, fs::copy_options::none, error) || error)
    throw fs::filesystem_error("copy_file", from, to, error);
  int fd;
  do
    fd = ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  const platform::UniqueFd file(fd);
  // Modes come from the inventory: the launcher must be able to start what
  // is installed, and nothing else is executable.
  if (!file || ::fchmod(fd, executable ? 0700 : 0600) != 0)
    throw fs::filesystem_error("copy_file", from, to, std::error_code(errno, std::generic_category()));
}

// A retention: the staging reference and the shared staging lock that tells
// the sweep its owner still runs.
struct Reference {
  fs::path root;
  fs::path file;
  fs::path stagingLockFile;
  std::shared_ptr<store_detail::Lock> stagingLock;
  // Set once the reference file is published. Until then the destructor just lets the staging lock
  // go and removes no file.
  bool active = false;

  ~Reference() {
    if (active) {
      try {
        const store_detail::Lock publication(publicationLockPath(root), false, true);
        requireNoLinks(file);
        std::error_code error;
        fs::remove(ioPath(file), error);
        if (error)
          throw fs::filesystem_error("remove", file, error);
        // The reference's removal is flushed before the lock file goes, so a crash should not
        // bring back a reference whose lock file is gone.
        flushComponent(file.parent_path(), true);
        // Still held, and nobody opens it once its reference is gone.
        fs::remove(ioPath(stagingLockFile), error);
      } catch (...) {
        // A file left behind is swept once the staging lock is free.
      }
    }
    // Let go last, after the attempt to remove both files, so that the sweep sees a running owner
    // until then.
    stagingLock.reset();
  }
};

} // namespace

namespace store_detail {

void setCheckpointHookForTests(std::function<void(std::string_view)> hook) {
  const std::lock_guard guard(hookMutex);
  checkpointHook = std::move(hook);
}

void checkpoint(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    const std::lock_guard guard(hookMutex);
    // The hook is copied under the mutex and run outside it, so a hook may set another hook
    // without a deadlock.
    hook = checkpointHook;
  }
  if (hook)
    hook(step);
}

} // namespace store_detail

// The quick answer for install: the receipt must equal a record built from the component and the
// present identity of its tree. An exception, a cancellation included, counts as not ready.
bool Store::isReady(const Component& component, const CancellationPredicate& cancelled) const {
  try {
    checkCancelled(cancelled);
    if (componentIdentity(component) != component.id)
      return false;
    const fs::path receipt = verifiedIdentityPath(root, component);
    requireNoLinks(receipt);
    const std::string tree = treeIdentity(component, componentPath(root, component), cancelled);
    return readBoundedFile(receipt, 256) == readyRecord(component, tree);
  } catch (...) {
    return false;
  }
}

// Looks at the files without asking for a receipt, so an intact folder passes even if its receipt
// is missing. Cancellation gives false as well, so callers that must tell the two apart have to
// ask again.
bool Store::checkComponent(const Component& component, const CancellationPredicate& cancelled) const {
  try {
    checkCancelled(cancelled);
    if (componentIdentity(component) != component.id)
      return false;
    component.verifyTree(componentPath(root, component), cancelled);
    checkCancelled(cancelled);
    return true;
  } catch (...) {
    return false;
  }
}

bool Store::checkManifest(const Manifest& manifest, const CancellationPredicate& cancelled) const {
  try {
    checkCancelled(cancelled);
    // Called for its checks, not its text: if it throws, the manifest counts as bad.
    componentIdentityText(manifest);
    for (const auto& component : manifest.components)
      if (!checkComponent(component, cancelled))
        return false;
    return true;
  } catch (...) {
    return false;
  }
}

void Store::install(const Component& component, const fs::path& source) const {
  if (componentIdentity(component) != component.id)
    fail("component pin does not match inventory");
  const store_detail::Lock publication(publicationLockPath(root), false, true);
  // Asked under the publication lock, so an install that has just finished elsewhere is noticed
  // and not repeated.
  if (isReady(component, {}))
    return;
  const fs::path folder = componentPath(root, component);
  // The files are in order but the receipt is missing or stale, as after a stop between publishing
  // the folder and recording it. Writing the receipt is enough.
  if (checkComponent(component, {})) {
    publishVerifiedIdentity(*this, component, folder);
    return;
  }
  // Exclusive and without waiting. A lease holds the same lock shared, so a component in use makes
  // the install fail at once instead of blocking while the publication lock is held.
  const store_detail::Lock componentLock(store_detail::lockPath(root, component), false, false);
  if (!componentLock.isHeld())
    fail("component is used by a running worker; repair after it exits");

  const bool transport = findModelTransportSource(component, source);
  if (transport)
    verifyModelTransport(component, source / "model.svm");
  else
    component.verifyTree(source, {}, platform::OwnerRule::currentUserOrRoot);

  createComponentDirectories(folder.parent_path());
  // The name depends just on kind and id, so a retry finds what a stopped install left behind and
  // must prove it belongs to this component.
  const std::string workName = component.kind + "-" + component.id;
  const fs::path incoming = root / "incoming" / workName;
  requireNoLinks(incoming);
  if (entryExists(ioPath(incoming)) && !checkWorkOwnership(root, "incoming", workName, component))
    fail("incoming component contains unknown files");
  // Written before the folder is made, so a stop in between does not leave a folder without a
  // receipt.
  writeWorkReceipt(*this, "incoming", workName, component);
  createComponentDirectories(incoming);
  store_detail::checkpoint("receipt written");

  try {
    std::uint64_t total = 0;
    for (const auto& file : component.files)
      total += file.size;
    // Cleared so that an old error is not reported as the cause; if none is set afterwards, EIO
    // stands in.
    errno = 0;
    const auto available = platform::freeBytes(ioPath(root));
    if (!available)
      throw fs::filesystem_error("space", root, std::error_code(errno == 0 ? EIO : errno, std::generic_category()));
    // 65536 bytes must remain after the copy: files of 1000000 bytes need 1065536 free. The first
    // comparison keeps the unsigned subtraction from wrapping.
    if (*available < total || *available - total < 65536)
      fail("insufficient disk space");

    std::set<fs::path> toFlush{ioPath(incoming)};
    if (transport)
      reconstructModelTransport(component, source / "model.svm", incoming);
    for (const auto& file : component.files) {
      const fs::path destination = ioPath(incoming / file.path);
      if (!transport) {
        createComponentDirectories(destination.parent_path());
        copyWithMode(ioPath(source / file.path), destination, file.executable);
        flushComponent(destination, false);
      }
      // Climbs from the file's folder up to the staging folder. For "a/b/f" it adds "a/b" and "a";
      // the set drops repeats from other files.
      for (fs::path at = destination.parent_path(); at != ioPath(incoming) && at.has_relative_path();
           at = at.parent_path())
        toFlush.insert(at);
    }
    store_detail::checkpoint("files copied");
    component.verifyTree(incoming, {});
    // Paths sort parents before their children, so the reverse walk flushes "a/b" before "a" and
    // the staging folder last.
    for (auto it = toFlush.rbegin(); it != toFlush.rend(); ++it)
      flushComponent(*it, true);
    flushComponent(ioPath(root / "incoming"), true);

    // What stands here failed the checks above. It is moved aside and not deleted, with its
    // receipt written first, and the clock count keeps the name apart from earlier ones.
    if (entryExists(ioPath(folder))) {
      createComponentDirectories(root / "quarantine");
      const std::string quarantineName = workName + "-" + steadyCount();
      writeWorkReceipt(*this, "quarantine", quarantineName, component);
      publishComponent(folder, root / "quarantine" / quarantineName);
      store_detail::checkpoint("quarantined");
    }
    publishComponent(incoming, folder);
    flushComponent(root, true);
    store_detail::checkpoint("published");
    // Recorded after the folder is in place and flushed, so the receipt does not vouch for files
    // that are not there yet.
    publishVerifiedIdentity(*this, component, folder);
    checkWorkOwnership(root, "incoming", workName, component);
  } catch (...) {
    try {
      checkWorkOwnership(root, "incoming", workName, component);
    } catch (...) {
      // The first failure is the one the caller needs; the sweep finishes.
    }
    throw;
  }
}

Lease Store::lease(const Manifest& manifest, const CancellationPredicate& cancelled) const {
  checkCancelled(cancelled);
  componentIdentityText(manifest);
  auto locks = std::make_shared<std::vector<std::shared_ptr<store_detail::Lock>>>();
  {
    const auto publication = store_detail::acquireLock(publicationLockPath(root), false, cancelled);
    for (const auto& component : manifest.components)
      locks->push_back(store_detail::acquireLock(store_detail::lockPath(root, component), true, cancelled));
  }
  const bool intact = checkManifest(manifest, cancelled);
  // checkManifest answers false for a cancellation too, so this separates a cancelled lease from a
  // damaged store. On both paths the collected locks are released as the exception leaves.
  checkCancelled(cancelled);
  if (!intact)
    fail("cannot lease missing or corrupt dependencies");
  return locks;
}

void Store::addReference(std::string_view referenceIdentity, const Manifest& manifest) const {
  const std::string text = componentIdentityText(manifest);
  const store_detail::Lock publication(publicationLockPath(root), false, true);
  const fs::path file = ioPath(root / "references" / (sha256Hex(referenceIdentity) + ".ref"));
  if (!entryExists(file)) {
    // The text is completed under a pending name and then moved, so the final name does not show a
    // half-written reference.
    const fs::path pending = file.string() + ".pending";
    writeComponentRecord(pending, text);
    publishComponent(pending, file);
    flushComponent(root, true);
    return;
  }
  // Adding the same reference twice is harmless; the same identity with another manifest is
  // refused, and the first text stays.
  if (readBoundedFile(file, 4096) != text)
    fail("immutable generation reference conflicts");
}

void Store::removeReference(std::string_view referenceIdentity) const {
  const store_detail::Lock publication(publicationLockPath(root), false, true);
  const fs::path folder = ioPath(root / "references");
  if (!entryExists(folder))
    return;
  const fs::path file = folder / (sha256Hex(referenceIdentity) + ".ref");
  const fs::path pending = file.string() + ".pending";
  requireNoLinks(folder);
  requireNoLinks(file);
  requireNoLinks(pending);
  // The pending file of a stopped addReference goes too. A file that is already missing is no
  // error, so the call can be repeated.
  for (const auto& path : {file, pending}) {
    std::error_code error;
    fs::remove(path, error);
    if (error)
      throw fs::filesystem_error("remove", path, error);
  }
  flushComponent(folder, true);
}

std::shared_ptr<void> Store::retainWhileRunning(const Manifest& manifest) const {
  const std::string text = componentIdentityText(manifest);
  const store_detail::Lock publication(publicationLockPath(root), false, true);
  const std::string name =
      std::to_string(::getpid()) + ":" + steadyCount() + ":" + std::to_string(retentionCounter.fetch_add(1));
  const std::string hash = sha256Hex(name);
  auto reference = std::make_shared<Reference>();
  reference->root = root;
  reference->file = root / "staging-references" / (hash + ".ref");
  reference->stagingLockFile = root / "locks" / ("staging-" + hash + ".lock");
  // Taken before the reference is written, so the sweep cannot find a reference of a running owner
  // without its lock.
  reference->stagingLock = std::make_shared<store_detail::Lock>(reference->stagingLockFile, true, true);
  const fs::path pending = ioPath(reference->file).string() + ".pending";
  writeComponentRecord(pending, text);
  publishComponent(pending, reference->file);
  reference->active = true;
  // Although returned as void, the shared pointer still runs the destructor of Reference when its
  // last copy is dropped, which ends the retention.
  return reference;
}

} // namespace sorvane::dependencies
