/*
 * Turns a dependency manifest into the folders and identity texts a stem command runs with.
 * leaseStemWorker and resolveStemComponents fill the same Paths by component kind: the first takes
 * locks and verifies the worker's tree, the second relies on the store's check and leaves the
 * locks empty. Both require a regular worker executable before they compute the generation
 * identity.
 */
#include "stems/runtime/StemDependencies.h"

#include "platform/identity.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace sorvane::stems {

std::string_view presetText(DemucsPreset preset) {
  return preset == DemucsPreset::extended ? "extended" : "normal";
}

std::string stemDependencyLayout(std::string_view generationIdentity, std::string_view backend, DemucsPreset preset,
                                 std::string_view systemRuntimeIdentity) {
  return std::string(systemRuntimeIdentity) + "/dependencies/" + std::string(generationIdentity) + "/libtorch-" +
         std::string(platform::identity::torchRuntimeVersion) + "/" + std::string(backend) + "/float32/" +
         std::string(presetText(preset));
}

} // namespace sorvane::stems

namespace sorvane::dependencies {
namespace {

fs::path workerExecutableOf(const fs::path& folder) {
  return folder / std::string(platform::identity::stemWorkerExecutable);
}

// Its own status: a link, a folder or nothing there is no executable.
void requireRegularExecutable(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing path may set the error too, but its type is not_found, so it gets the inventory
  // message below; other failures, such as a denied folder, keep their system error.
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", path, error);
  if (status.type() != fs::file_type::regular)
    fail("worker inventory has no executable");
}

} // namespace

std::string generationIdentity(const Manifest& manifest) {
  // The protocol is hashed along with the components, so a change of protocol alone gives a new
  // identity.
  return sha256Hex("protocol=" + std::to_string(manifest.protocol) + "\n" + componentIdentityText(manifest));
}

Paths leaseStemWorker(const fs::path& storeRoot, const Manifest& manifest, const CancellationPredicate& cancelled) {
  checkCancelled(cancelled);
  // The text is dropped: the call matters only for an exception, which would come before a lock is
  // taken.
  componentIdentityText(manifest);
  Paths paths;
  // Copies of Paths share this one vector, so the locks last until the final copy goes. An
  // exception below releases those already taken.
  paths.locks = std::make_shared<std::vector<std::shared_ptr<store_detail::Lock>>>();
  {
    // Held to the end of this block, until the components are locked and the worker is checked;
    // the component locks outlive it.
    const auto publication = store_detail::acquireLock(storeRoot / "locks" / "publication.lock", false, cancelled);
    for (const auto& component : manifest.components) {
      paths.locks->push_back(store_detail::acquireLock(store_detail::lockPath(storeRoot, component), true, cancelled));
      const fs::path folder = ioPath(Store::componentPath(storeRoot, component));
      if (component.kind == "worker") {
        // Runs after the component's lock is taken, so the tree is verified under it.
        component.verifyTree(folder, cancelled);
        paths.workerExecutable = workerExecutableOf(folder);
      } else if (component.kind == "runtime") {
        paths.runtimeDirectory = folder;
      } else if (component.kind == "model") {
        paths.modelDirectory = folder;
      }
    }
    // A manifest without a worker leaves this path empty, which fails here as a missing
    // executable.
    requireRegularExecutable(paths.workerExecutable);
    checkCancelled(cancelled);
  }
  paths.generationIdentity = generationIdentity(manifest);
  return paths;
}

Paths resolveStemComponents(const Store& store, const Manifest& manifest) {
  if (!store.checkManifest(manifest, {}))
    fail("missing or corrupt components; repair this installation");
  Paths paths;
  for (const auto& component : manifest.components) {
    const fs::path folder = ioPath(Store::componentPath(store.root, component));
    if (component.kind == "worker")
      paths.workerExecutable = workerExecutableOf(folder);
    else if (component.kind == "runtime")
      paths.runtimeDirectory = folder;
    else if (component.kind == "model")
      paths.modelDirectory = folder;
  }
  struct stat status {};
  // lstat does not follow a final link, so a link to an executable is refused.
  if (::lstat(paths.workerExecutable.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    fail("worker inventory has no executable");
  paths.generationIdentity = generationIdentity(manifest);
  return paths;
}

} // namespace sorvane::dependencies
