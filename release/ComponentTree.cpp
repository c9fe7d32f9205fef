/*
 * Checks a component folder against its inventory and records the outcome, so that a later look
 * can compare file-system identities. verifyTree hashes the listed files and refuses nearly
 * everything unlisted; treeIdentity condenses names and file-system identities into one hash
 * without reading contents for it. publishVerifiedIdentity runs verifyTree between two
 * treeIdentity calls and writes the receipt only if both agree.
 */
#include "release/ComponentTree.h"

#include "release/PayloadVerifier.h"
#include "release/RelativeLongPath.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace sorvane::dependencies {

namespace {

std::string relativeName(const fs::path& entry, const fs::path& folder) {
  return update::unified::relativeLongPath(entry, folder).generic_string();
}

// The first listed path not below "lib/" in sort order decides. With only "lib-x/b" listed, "lib"
// is not found, because '-' sorts before '/'; with "lib/c" listed it is.
bool hasListedPathBelow(const std::set<std::string>& listed, const std::string& directory) {
  const std::string prefix = directory + "/";
  const auto candidate = listed.lower_bound(prefix);
  return candidate != listed.end() && candidate->starts_with(prefix);
}

} // namespace

// Works in two passes: from the inventory to the disk, which finds missing or altered files, then
// from the disk to the inventory, which finds extra ones.
void Component::verifyTree(const fs::path& folder, const std::function<bool()>& cancelled,
                           platform::OwnerRule owners) const {
  checkCancelled(cancelled);
  requireNoLinks(folder);
  const fs::path root = ioPath(folder);
  std::error_code error;
  const auto status = fs::symlink_status(root, error);
  // A missing folder is left to the next test, which reports it as a missing component.
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", root, error);
  if (status.type() != fs::file_type::directory)
    fail("component is missing");
  // Anyone who may write to a folder of the tree may swap its files after
  // they were hashed.
  const auto requireTrusted = [&](const fs::path& entry, const std::string& name) {
    struct stat entryStatus {};
    if (::lstat(entry.c_str(), &entryStatus) != 0)
      throw fs::filesystem_error("symlink_status", entry, std::error_code(errno, std::generic_category()));
    requireTrustedEntry(entryStatus, owners, "component entry " + name);
  };
  requireTrusted(root, ".");
  std::set<std::string> listed;
  for (const auto& file : files) {
    checkCancelled(cancelled);
    const fs::path full = root / file.path;
    requireNoLinks(full);
    struct stat fileStatus {};
    // lstat does not follow links, so a link to a fitting file is not regular and fails.
    const bool regular = ::lstat(full.c_str(), &fileStatus) == 0 && S_ISREG(fileStatus.st_mode);
    // The size is compared first, so a file of the wrong size is never hashed.
    if (!regular || static_cast<std::uint64_t>(fileStatus.st_size) != file.size)
      fail("component integrity check failed: " + file.path);
    requireTrustedEntry(fileStatus, owners, "component entry " + file.path);
    if (sha256File(full, cancelled) != file.sha256)
      fail("component integrity check failed: " + file.path);
    listed.insert(file.path);
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    checkCancelled(cancelled);
    const auto type = it->symlink_status().type();
    const std::string name = relativeName(it->path(), root);
    if (type == fs::file_type::symlink)
      fail("component contains a link");
    if (type == fs::file_type::directory) {
      // A folder is accepted only for a listed file below it, so an empty extra folder fails too.
      if (!hasListedPathBelow(listed, name))
        fail("unlisted component directory");
      requireTrusted(it->path(), name);
      continue;
    }
    // Shell metadata files pass here although unlisted; treeIdentity refuses them.
    if (type == fs::file_type::regular && (listed.contains(name) || isShellMetadataFile(it->path())))
      continue;
    fail("unlisted component file");
  }
}

std::string treeIdentity(const Component& component, const fs::path& folder, const CancellationPredicate& cancelled) {
  checkCancelled(cancelled);
  if (componentIdentity(component) != component.id)
    fail("component identity differs");
  // Each file found is struck off, so whatever is left after the walk is missing on disk.
  std::set<std::string> remaining;
  for (const auto& file : component.files)
    remaining.insert(file.path);
  const fs::path root = ioPath(folder);
  // The map sorts by name, so the hash does not depend on the order in which the directory is
  // read.
  std::map<std::string, std::string> identities;
  identities["."] = readComponentIdentity(root, true);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    checkCancelled(cancelled);
    const std::string name = relativeName(it->path(), root);
    const bool directory = it->symlink_status().type() == fs::file_type::directory;
    if (directory) {
      // Works on the shrinking set because the walk reports a folder before its contents, so its
      // files are still in there.
      if (!hasListedPathBelow(remaining, name))
        fail("unlisted component directory");
    } else if (it->symlink_status().type() != fs::file_type::regular || remaining.erase(name) == 0) {
      fail("unlisted component file");
    }
    identities[name] = readComponentIdentity(it->path(), directory);
  }
  if (!remaining.empty())
    fail("component files are missing");
  std::string text = "sorvane-dependency-identity-v1\n" + component.id + "\n";
  for (const auto& [name, identity] : identities)
    text += name + "\n" + identity + "\n";
  checkCancelled(cancelled);
  return sha256Hex(text);
}

fs::path verifiedIdentityPath(const fs::path& root, const Component& component) {
  return root / "verified-identities" / (component.kind + "-" + component.id + ".receipt");
}

// The length is fixed by two 64-digit hashes: 28 bytes for the first line and 65 for each of the
// others make 158.
std::string readyRecord(const Component& component, const std::string& tree) {
  return "sorvane-dependency-ready-v1\n" + component.id + "\n" + tree + "\n";
}

void publishVerifiedIdentity(const Store& store, const Component& component, const fs::path& folder) {
  const std::string before = treeIdentity(component, folder, {});
  component.verifyTree(folder, {});
  // Hashing takes time, and a file may change after it was read; a differing identity shows that,
  // and nothing is published.
  if (treeIdentity(component, folder, {}) != before)
    fail("component changed during verification");
  const fs::path receipt = ioPath(verifiedIdentityPath(store.root, component));
  // The pending file lies in the receipt's own folder, so the rename stays within one file system
  // and replaces the receipt in one step. Readers see the old record or the whole new one.
  const fs::path pending = receipt.string() + ".pending";
  writeComponentRecord(pending, readyRecord(component, before));
  requireNoLinks(receipt);
  if (std::rename(pending.c_str(), receipt.c_str()) != 0)
    fail("cannot publish verified component identity");
  // The rename is an entry in the folder, so the folder is flushed for it to last.
  flushComponent(receipt.parent_path(), true);
}

} // namespace sorvane::dependencies
