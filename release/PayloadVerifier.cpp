/*
 * Checks that a release folder holds exactly what its signed manifest describes, and offers the
 * helpers for reading and writing that manifest. PayloadVerifier::verify starts from the envelope
 * stored in the folder, parses it against trust_, and only then uses its inventory to judge the
 * other files through verifyRuntimeTree. Files are examined by path, opened, and compared by
 * device and inode before their bytes count. Nearly all failures are thrown, so a normal return
 * means that the checks passed.
 */
#include "release/PayloadVerifier.h"

#include "platform/FreeSpace.h"
#include "platform/Hex.h"
#include "platform/PrivateFiles.h"
#include "platform/ReadFully.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "release/DependencyStore.h"
#include "release/LifecycleStorage.h"
#include "release/PublisherTrust.h"
#include "release/RelativeLongPath.h"
#include "release/SignedEnvelope.h"
#include "release/StoragePathStart.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sorvane::update::unified {

namespace {

std::error_code lastError() {
  return {errno == 0 ? EIO : errno, std::generic_category()};
}

using platform::openNoFollow;

// A release folder is ours, or the system's when the installer runs from a
// payload a package owns; whoever else may write to it could swap a file
// after its digest was checked.
void requireTrustedRuntimeEntry(const struct stat& status) {
  switch (platform::entryTrust(status, platform::OwnerRule::currentUserOrRoot)) {
  case platform::EntryTrust::trusted:
    return;
  case platform::EntryTrust::unexpectedOwner:
    fail("runtime file has an unexpected owner");
  case platform::EntryTrust::writableByOthers:
    fail("runtime file is writable by other users");
  }
}

// Reads exactly `size` bytes and proves nothing follows them.
bool readExactly(int fd, std::size_t size, std::string& out) {
  // Asks for one byte more than expected. For size 10 it requests 11: a result of 10 is right, 11
  // means the file grew and 9 that it shrank.
  out.assign(size + 1, '\0');
  if (platform::readFully(fd, out.data(), out.size()) != size)
    return false;
  out.resize(size);
  return true;
}

} // namespace

// A relative path is made absolute first, so the folders above it are examined too.
void requireUnredirectedPath(const fs::path& path) {
  // Links above the user's data folder are not ours to judge (a linked
  // /home is common); everything from there down must be plain.
  switch (storage_detail::firstRedirection(path.is_absolute() ? path : fs::absolute(path))) {
  case storage_detail::Redirection::none:
    return;
  case storage_detail::Redirection::link:
    fail("symbolic link rejected");
  case storage_detail::Redirection::mountPoint:
  case storage_detail::Redirection::missing:
    fail("redirected or missing path");
  }
}

void requireStorageHeadroom(const fs::path& path, std::uint64_t size, std::uint64_t reserve) {
  // Cleared so that lastError reports this query's failure and not an errno left by an earlier
  // call.
  errno = 0;
  const auto available = platform::freeBytes(path);
  if (!available)
    throw fs::filesystem_error("space", path, lastError());
  // The first comparison keeps the unsigned subtraction from wrapping. With 100 available, size 80
  // and reserve 30, the first part holds but the remaining 20 is too little, so the call fails.
  require(*available >= size && *available - size >= reserve, "insufficient storage headroom");
}

std::string readManifestFile(const fs::path& path, std::size_t limit) {
  requireUnredirectedPath(path);
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // A path that does not exist gets the same message as one that is not a regular file; other
    // errors keep their system code.
    if (errno != ENOENT && errno != ENOTDIR)
      throw fs::filesystem_error("symlink_status", path, lastError());
    fail("retained manifest must be a regular file");
  }
  require(S_ISREG(status.st_mode) && status.st_nlink == 1, "retained manifest must be a regular file");
  requireTrustedRuntimeEntry(status);
  // Checked before reading, because readExactly allocates a buffer of the file's size.
  require(static_cast<std::uint64_t>(status.st_size) <= limit, "authenticated input size limit");
  const platform::UniqueFd fd = openNoFollow(path, O_RDONLY);
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0)
    fail("cannot read retained manifest");
  std::string bytes;
  // Catches a file replaced between lstat and open, as well as one whose length changed since
  // then.
  if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
      !readExactly(fd.get(), static_cast<std::size_t>(status.st_size), bytes))
    fail("retained manifest changed while reading");
  return bytes;
}

std::string readRetainedManifest(const fs::path& path) {
  return readManifestFile(path, maxEnvelopeBytes);
}

platform::UniqueFd createExtractedFile(const fs::path& path) {
  // O_EXCL refuses an existing file, and fchmod fixes the mode at 0600 whatever the umask is.
  platform::UniqueFd fd = openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd || ::fchmod(fd.get(), 0600) != 0)
    fail("cannot create extracted file");
  return fd;
}

void writeExtractedManifest(const fs::path& directory, std::string_view envelope) {
  require(envelope.size() <= maxEnvelopeBytes, "envelope size limit");
  requireUnredirectedPath(directory);
  platform::UniqueFd fd = createExtractedFile(directory / retainedManifestFileName);
  std::size_t done = 0;
  while (done < envelope.size()) {
    const ssize_t written = ::write(fd.get(), envelope.data() + done, envelope.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      fail("cannot write extracted file");
    done += static_cast<std::size_t>(written);
  }
  // The order matters: the file's contents are flushed and its close is checked before the
  // directory is flushed, so the new name is not made durable ahead of the data.
  if (platform::syncRetrying(fd.get()) != 0)
    fail("cannot flush extracted file");
  if (::close(fd.release()) != 0)
    fail("cannot close extracted file");
  lifecycle::flushDirectory(directory);
}

// Works in both directions: the walk refuses items the inventory does not list, and the final
// count refuses listed items the walk did not meet.
void verifyRuntimeTree(const fs::path& directory, const std::vector<InventoryEntry>& entries) {
  requireUnredirectedPath(directory);
  std::error_code error;
  const auto status = fs::symlink_status(directory, error);
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("symlink_status", directory, error);
  require(status.type() == fs::file_type::directory, "runtime directory missing");
  struct stat top {};
  if (::lstat(directory.c_str(), &top) != 0)
    throw fs::filesystem_error("symlink_status", directory, lastError());
  requireTrustedRuntimeEntry(top);
  const auto map = parseInventory(entries, releaseInventoryLimits);
  std::set<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path item = it->path();
    requireUnredirectedPath(item);
    const std::string rel = relativeLongPath(item, directory).generic_string();
    struct stat itemStatus {};
    if (::lstat(item.c_str(), &itemStatus) != 0)
      throw fs::filesystem_error("directory_entry::symlink_status", item, lastError());
    // The manifest cannot list itself, so it is skipped here. Only the copy at the top matches,
    // because rel includes any parent folders.
    if (rel == retainedManifestFileName) {
      require(S_ISREG(itemStatus.st_mode), "invalid retained manifest");
      requireTrustedRuntimeEntry(itemStatus);
      continue;
    }
    const auto found = map.find(rel);
    if (found == map.end()) {
      // Files that desktop shells drop into folders are tolerated only if they are regular and
      // unlisted. A listed file of such a name was found in the map and gets the full check.
      if (S_ISREG(itemStatus.st_mode) && dependencies::isShellMetadataFile(item))
        continue;
      fail("additional runtime contents");
    }
    require(seen.insert(rel).second, "additional runtime contents");
    const InventoryEntry& entry = found->second;
    if (entry.directory) {
      require(S_ISDIR(itemStatus.st_mode), "inventory directory changed");
      requireTrustedRuntimeEntry(itemStatus);
      continue;
    }
    require(S_ISREG(itemStatus.st_mode) && itemStatus.st_nlink == 1, "unsafe runtime file");
    requireTrustedRuntimeEntry(itemStatus);
    // Comparing sizes first spares the hashing of a file that cannot match.
    require(static_cast<std::uint64_t>(itemStatus.st_size) == entry.size, "runtime file digest mismatch");
    // Hash through the descriptor whose identity was just checked.
    const platform::UniqueFd fd = openNoFollow(item, O_RDONLY);
    struct stat opened {};
    require(fd && ::fstat(fd.get(), &opened) == 0 && opened.st_dev == itemStatus.st_dev &&
                opened.st_ino == itemStatus.st_ino && opened.st_nlink == 1,
            "unsafe runtime file");
    std::uint64_t hashed = 0;
    const auto digest = platform::Sha256::ofDescriptor(fd.get(), &hashed);
    // The byte count is compared as well, so a file that changed length after lstat is refused.
    require(hashed == entry.size && platform::toLowerHex(digest) == entry.sha256, "runtime file digest mismatch");
  }
  // seen holds only names found in the map, each once, so equal sizes mean that every entry was
  // met.
  require(seen.size() == map.size(), "missing runtime contents");
}

// The order carries the proof: the parsed envelope must match the expected release and digest
// before its inventory is applied, and the tree is checked before the identity files and
// dependency manifest inside it are read.
dependencies::Manifest PayloadVerifier::verify(const fs::path& releaseDirectory,
                                               const lifecycle::ReleaseIdentity& expected) const {
  requireUnredirectedPath(releaseDirectory);
  const std::string envelope = readManifestFile(releaseDirectory / retainedManifestFileName, maxEnvelopeBytes);
  const Manifest manifest = parseEnvelope(envelope, trust_);
  require(manifest.release == expected.release && manifest.digest == expected.digest, "unexpected release identity");
  verifyRuntimeTree(releaseDirectory, manifest.inventory);
  const std::string identity = releaseIdentityText(manifest);
  // Every component's identity file must hold the same text, byte for byte, so parts of different
  // releases cannot be mixed.
  for (const auto& component : manifest.components)
    require(readManifestFile(releaseDirectory / component.identity, maxIdentityFileBytes) == identity,
            "inconsistent component identity");
  dependencies::Manifest dependencyManifest =
      dependencies::parseManifest(releaseDirectory / manifest.dependencies.path, manifest.dependencies.sha256);
  require(dependencyManifest.platform == manifest.platform && dependencyManifest.architecture == manifest.architecture,
          "incompatible dependency manifest");
  verifyWindowsPublisher(releaseDirectory, manifest, trust_);
  return dependencyManifest;
}

} // namespace sorvane::update::unified

namespace sorvane::dependencies {

bool isShellMetadataFile(const fs::path& path) {
  std::string name = path.filename().string();
  // Lowers ASCII letters only, so the result does not depend on the locale: "Thumbs.db" and
  // "THUMBS.DB" both match. The whole file name must be equal, not just its ending.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return name == ".ds_store" || name == "thumbs.db" || name == "desktop.ini";
}

} // namespace sorvane::dependencies
