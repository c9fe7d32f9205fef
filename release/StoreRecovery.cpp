/*
 * Clears a dependency store of what ended or interrupted runs left behind and returns the paths of
 * the trees it removed. Store::recover holds the publication lock until it returns. It first reads
 * the reference files, dropping staging references whose run has ended, to learn which components
 * to keep and which staging runs are alive. Leftover staging locks, work trees and unreferenced
 * components follow, in that order. The order matters: a reference that cannot be understood
 * throws before a single tree is deleted. A staging or component lock that cannot be taken means
 * the item is in use and stays.
 */
#include "release/DependencyStore.h"
#include "release/WorkReceipts.h"

#include <set>
#include <string_view>

namespace fs = std::filesystem;

namespace sorvane::dependencies {

namespace {

// Looks at the entry itself and not at a link's target, so a dangling link counts as existing and
// still reaches the requireNoLinks call that follows in the callers.
bool folderExists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing path may set the error as well, so an error is thrown only when the status is
  // something other than not_found.
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("exists", path, error);
  return status.type() != fs::file_type::not_found;
}

std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error)
    throw fs::filesystem_error("directory_iterator::directory_iterator", folder, error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error)
      throw fs::filesystem_error("directory_iterator::operator++", folder, error);
    entries.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this check a half-read folder would pass for a complete one,
  // and recover could miss a reference and delete a component that is still wanted.
  if (error)
    throw fs::filesystem_error("directory_iterator::operator++", folder, error);
  return entries;
}

// A lock file goes while its lock is held; only the holder of the
// publication lock ever opens a staging lock by name, so nobody waits on it.
void removeHeldLockFile(const fs::path& file) {
  std::error_code error;
  fs::remove(ioPath(file), error);
}

// Staging locks of runs that ended: every one without a live staging
// reference, once its lock is free. Runs whose removal failed, and older
// releases, left them.
void removeFinishedStagingLocks(const fs::path& root, const std::set<std::string>& live) {
  const fs::path folder = ioPath(root / "locks");
  if (!folderExists(folder))
    return;
  requireNoLinks(folder);
  bool any = false;
  for (const auto& entry : entriesOf(folder)) {
    const std::string name = entry.filename().string();
    constexpr std::string_view prefix = "staging-";
    constexpr std::string_view suffix = ".lock";
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    // The prefix takes 8 characters and the suffix 5, so a name of 77 characters yields the 64
    // digits of a SHA-256.
    const std::string hash = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!isSha256Hex(hash) || live.contains(hash))
      continue;
    const fs::path file = root / "locks" / name;
    const store_detail::Lock owner(file, false, false);
    // The live set covers only runs whose reference was seen; a lock that someone else holds
    // without one is kept here.
    if (!owner.isHeld())
      continue;
    removeHeldLockFile(file);
    any = true;
  }
  if (any)
    flushComponent(folder, true);
}

// Adds the lines of one reference, each a kind, a slash and a hash, to the retained set. Anything
// unexpected throws: if a bad reference were skipped, its components would look unused and recover
// would delete them.
void readLiveReference(const fs::path& file, std::set<std::string>& retained) {
  if (file.string().ends_with(".pending"))
    fail("unfinished reference transaction");
  const std::string text = readBoundedFile(file, 4096);
  std::set<std::string> kinds;
  int lines = 0;
  std::size_t start = 0;
  // The last line may or may not end in a newline: with one, start reaches text.size() and the
  // loop ends; without one, the break below ends it. An empty line has no slash and is refused.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos || !isComponentKind(line.substr(0, slash)) || !isSha256Hex(line.substr(slash + 1)))
      fail("invalid retained dependency reference");
    retained.insert(line);
    kinds.insert(line.substr(0, slash));
    ++lines;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  // Kinds go into a set, so three lines that name one kind twice pass the line count but leave
  // only two kinds for hasRequiredKinds to judge.
  if (lines != 3 || !Manifest::hasRequiredKinds(kinds))
    fail("incomplete retained dependency reference");
}

} // namespace

std::vector<fs::path> Store::recover() const {
  const store_detail::Lock publication(root / "locks" / "publication.lock", false, true);
  std::set<std::string> retained;
  std::set<std::string> liveStaging;

  for (const char* area : {"references", "staging-references"}) {
    const fs::path folder = ioPath(root / area);
    if (!folderExists(folder))
      continue;
    requireNoLinks(folder);
    const bool staging = std::string_view(area) == "staging-references";
    for (const auto& entry : entriesOf(folder)) {
      if (staging) {
        const std::string name = entry.filename().string();
        std::string hash;
        // Cut by length, because stem() would strip only ".pending" and leave ".ref" on the hash.
        if (name.ends_with(".ref.pending"))
          hash = name.substr(0, name.size() - std::string_view(".ref.pending").size());
        else if (entry.extension() == ".ref")
          hash = entry.stem().string();
        else
          fail("unknown staging reference file");
        if (!isSha256Hex(hash))
          fail("invalid staging reference identity");
        const fs::path ownerFile = root / "locks" / ("staging-" + hash + ".lock");
        const store_detail::Lock owner(ownerFile, false, false);
        // The run still holds its lock, so its reference is read below like one from "references".
        // If that entry is a pending one, readLiveReference throws and recovery ends there.
        if (!owner.isHeld())
          liveStaging.insert(hash);
        if (owner.isHeld()) {
          requireNoLinks(entry);
          std::error_code error;
          const auto status = fs::symlink_status(entry, error);
          if (error)
            throw fs::filesystem_error("directory_entry::symlink_status", entry, error);
          if (status.type() != fs::file_type::regular)
            fail("invalid staging reference file");
          if (!fs::remove(entry, error) && error)
            throw fs::filesystem_error("remove", entry, error);
          // The removal is flushed before the lock file goes. If recovery stops between the two,
          // the remaining lock file has no reference, which is the case removeFinishedStagingLocks
          // handles.
          flushComponent(folder, true);
          removeHeldLockFile(ownerFile);
          continue;
        }
      }
      readLiveReference(entry, retained);
    }
  }

  removeFinishedStagingLocks(root, liveStaging);

  std::vector<fs::path> removed;
  for (const char* area : {"incoming", "quarantine"}) {
    const fs::path receipts = ioPath(root / "work-receipts" / area);
    if (!folderExists(receipts))
      continue;
    requireNoLinks(receipts);
    for (const auto& entry : entriesOf(receipts)) {
      // Also passes over a receipt that writeWorkReceipt has not published yet, since that name
      // ends in ".json.pending".
      if (entry.extension() != ".json")
        continue;
      try {
        const Component component = parseWorkReceipt(entry, area);
        const store_detail::Lock componentLock(store_detail::lockPath(root, component), false, false);
        if (!componentLock.isHeld())
          continue;
        if (std::string_view(area) == "quarantine" && !checkComponent(component, {}))
          continue;
        const std::string name = entry.stem().string();
        const fs::path tree = root / area / name;
        std::error_code error;
        const auto status = fs::symlink_status(ioPath(tree), error);
        if (error && status.type() != fs::file_type::not_found)
          throw fs::filesystem_error("symlink_status", tree, error);
        // Noted before the call below deletes the tree. checkWorkOwnership also returns true when
        // only a receipt was left, and that must not be reported as a removed tree.
        const bool treeExisted = status.type() != fs::file_type::not_found;
        if (checkWorkOwnership(root, area, name, component) && treeExisted)
          removed.push_back(tree);
      } catch (const std::exception&) {
        // A receipt that cannot be read or disposed of is left for later.
      }
    }
  }

  for (const char* kind : {"worker", "runtime", "model"}) {
    const fs::path folder = ioPath(root / kind);
    if (!folderExists(folder))
      continue;
    requireNoLinks(folder);
    for (const auto& entry : entriesOf(folder)) {
      const std::string name = entry.filename().string();
      // The key has the form of a reference line, such as "model/" plus the hash. Entries not
      // named by a hash are left alone.
      if (!isSha256Hex(name) || retained.contains(std::string(kind) + "/" + name))
        continue;
      Component named;
      named.kind = kind;
      named.id = name;
      const store_detail::Lock componentLock(store_detail::lockPath(root, named), false, false);
      if (!componentLock.isHeld())
        continue;
      requireNoLinks(entry);
      removeComponentTree(entry);
      removed.push_back(root / kind / name);
    }
    flushComponent(folder, true);
  }
  return removed;
}

} // namespace sorvane::dependencies
