/*
 * Turns a browser request into rows and hands them over through the mailbox. runBrowserScanJob
 * either walks folders or checks saved locations. A walk publishes a batch at intervals and
 * returns what is left as the final result, which the job joins to a batch nobody has collected
 * yet. Metadata reading is a separate job that delivers one finished entry at a time. Generation
 * checks made without the lock only save effort; the check made while holding it decides whether a
 * result may be stored.
 */
#include "browser/BrowserScan.h"

#include "browser/FileBrowserMetadata.h"
#include "platform/Utf8Validation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvane::prototype {
namespace {

constexpr std::uint32_t stampRate = 48000;
constexpr std::uint32_t stampKind = 1;

const char* const sampleExtensions[] = {".wav", ".wave", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
                                        ".oga", ".opus", ".caf", ".aifc", ".m4a",  ".aac"};

// The length test comes first, so the comparison cannot start before the name. For "kick.WAV" and
// ".wav" it compares the last 4 of 8 bytes.
bool endsWithIgnoringCase(const char* name, std::size_t length, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return length >= n && ::strncasecmp(name + length - n, suffix, n) == 0;
}

// A file named just ".wav" passes as well, since no stem is required.
bool isSampleName(const char* name, std::size_t length) {
  for (const char* extension : sampleExtensions)
    if (endsWithIgnoringCase(name, length, extension))
      return true;
  return false;
}

juce::String systemText(int error) {
  return juce::String::fromUTF8(std::strerror(error));
}

BrowserEntry listedEntry(const juce::File& file, bool isDirectory) {
  BrowserEntry entry;
  entry.file = file;
  entry.name = file.getFileName();
  entry.isDirectory = isDirectory;
  entry.available = true;
  entry.typeKnown = true;
  return entry;
}

// Without the lock the answer may be out of date at once, so it serves only for stopping early.
bool current(const BrowserScanMailbox& mailbox, std::uint64_t generation) {
  return mailbox.generation.load(std::memory_order_acquire) == generation;
}

// One walk's state: what is still to publish and whether batches went out.
struct Walk {
  BrowserScanMailbox& mailbox;
  std::uint64_t generation;
  // Rows not yet handed over. Each batch empties the list and the final result takes the rest.
  std::vector<BrowserEntry> entries;
  // A later problem overwrites an earlier one, and publishing does not clear it.
  juce::String message;
  // Counts names seen, listed or not, and so sets the rhythm of the batches.
  std::uint64_t visited = 0;
  bool append = false;

  // Each folder is visited once and names within a folder are unique, so
  // every path listed is new. The path is built from clean components, so
  // it skips juce::File's normalising, which halved the walk's speed.
  void list(const std::string& path, const char* name, bool isDirectory) {
    BrowserEntry entry;
    entry.file =
        juce::File::createFileWithoutCheckingPath(juce::String::fromUTF8(path.data(), static_cast<int>(path.size())));
    entry.name = juce::String::fromUTF8(name);
    entry.isDirectory = isDirectory;
    entry.available = true;
    entry.typeKnown = true;
    entries.push_back(std::move(entry));
  }

  // Builds and sorts the batch before taking the lock, so the lock is held only for the handover.
  // Only this batch is sorted: joined to a waiting one, the rows form sorted runs, not one sorted
  // list.
  void publishBatch() {
    auto batch = std::make_unique<BrowserScanResult>();
    sortBrowserEntries(entries);
    batch->entries = std::move(entries);
    // A moved-from vector has no guaranteed content, so it is emptied before the walk uses it
    // again.
    entries.clear();
    batch->message = message;
    batch->entriesVisited = visited;
    batch->generation = generation;
    batch->append = append;
    // Set after the batch copied the old value: the first batch starts a new list and later ones
    // extend it.
    append = true;
    const juce::ScopedLock lock(mailbox.lock);
    if (!current(mailbox, generation))
      return;
    // The previous batch has not been collected, so it is extended, as replacing it would lose its
    // rows. Its own append flag stays: a waiting first batch still starts a new list after the
    // join.
    if (mailbox.pending != nullptr) {
      auto& pending = *mailbox.pending;
      pending.entries.insert(pending.entries.end(), std::make_move_iterator(batch->entries.begin()),
                             std::make_move_iterator(batch->entries.end()));
      pending.entriesVisited = batch->entriesVisited;
      pending.message = batch->message;
    } else {
      mailbox.pending = std::move(batch);
    }
  }
};

} // namespace

bool isBrowserSampleFileName(const juce::String& name) {
  const char* raw = name.toRawUTF8();
  return isSampleName(raw, std::strlen(raw));
}

// Entries equal in all three respects give false both ways, as the sort requires. In one folder
// "Kick.wav" and "kick.wav" tie by name, and the path then puts the capital K first.
bool browserEntryBefore(const BrowserEntry& a, const BrowserEntry& b) {
  if (a.isDirectory != b.isDirectory)
    return a.isDirectory;
  const int byName = a.name.compareIgnoreCase(b.name);
  if (byName != 0)
    return byName < 0;
  return std::strcmp(a.file.getFullPathName().toRawUTF8(), b.file.getFullPathName().toRawUTF8()) < 0;
}

void sortBrowserEntries(std::vector<BrowserEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), browserEntryBefore);
}

// Works through a stack of folder paths. A recursive walk pushes subfolders instead of listing
// them; otherwise they become rows. Once the generation changes, both loops stop and the result
// comes back without rows.
BrowserScanResult scanFolders(const std::vector<juce::File>& roots, bool recursive, std::uint64_t generation,
                              BrowserScanMailbox& mailbox) {
  Walk walk{mailbox, generation, {}, {}, 0, false};
  std::vector<std::string> work;
  for (const auto& root : roots) {
    const std::string path = root.getFullPathName().toStdString();
    // Repeated roots are dropped here, so the same folder given twice still counts as one root
    // below.
    if (!path.empty() && std::find(work.begin(), work.end(), path) == work.end())
      work.push_back(path);
  }
  const bool oneRoot = work.size() == 1;
  // Depth first: the last folder on the list is taken next.
  std::reverse(work.begin(), work.end());
  std::set<std::string> visitedFolders;
  while (!work.empty() && current(mailbox, generation)) {
    const std::string folder = std::move(work.back());
    work.pop_back();
    // A root may lie inside another root. With /a and /a/b, a recursive walk of /a reaches /a/b
    // first and the listed copy is skipped here.
    if (!visitedFolders.insert(folder).second)
      continue;
    struct stat status {};
    const bool looked = ::lstat(folder.c_str(), &status) == 0;
    if (!looked || !S_ISDIR(status.st_mode)) {
      // The set already holds this folder, so a size of 1 means the very first one. Only a sole
      // root earns a message; a missing folder among several, or a subfolder that vanished, is
      // passed over silently.
      if (oneRoot && visitedFolders.size() == 1)
        walk.message = looked && S_ISLNK(status.st_mode)
                           ? juce::String("Symbolic-link folders are not browsed. Choose the original folder.")
                           : "This folder is missing or is not a directory: " +
                                 juce::File(juce::String::fromUTF8(folder.c_str())).getFileName();
      continue;
    }
    // O_DIRECTORY and O_NOFOLLOW repeat the lstat test at the moment of opening, because the path
    // may have been replaced in between.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
      // Saved before close can overwrite errno. The descriptor is closed by hand only here; after
      // a successful fdopendir it belongs to the stream and closedir releases it.
      const int error = errno;
      if (fd >= 0)
        ::close(fd);
      walk.message = "Could not read folder: " + systemText(error);
      continue;
    }
    // Keeps children of the root folder from starting with two slashes.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (;;) {
      // Leaves by break, not return, so that closedir still runs.
      if (!current(mailbox, generation))
        break;
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it must be zero before each call.
      errno = 0;
      const dirent* item = ::readdir(listing);
      if (item == nullptr) {
        if (errno != 0)
          walk.message = "Folder scan stopped: " + systemText(errno);
        break;
      }
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      ++walk.visited;
      // A name that is not UTF-8 has no faithful text form: its entry is
      // neither listed nor entered.
      const bool named = platform::isValidUtf8(name, std::strlen(name));
      unsigned char type = named ? item->d_type : static_cast<unsigned char>(DT_UNKNOWN);
      // Some file systems do not report the type. The lookup is relative to the open folder and
      // does not follow links; if it fails, the entry is counted but not listed.
      if (named && type == DT_UNKNOWN) {
        struct stat child {};
        if (::fstatat(::dirfd(listing), name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
          walk.message = "Some entries could not be read: " + systemText(errno);
          type = DT_UNKNOWN;
        } else {
          // DT_FIFO stands here for everything else, as no branch below accepts it.
          type = S_ISLNK(child.st_mode)   ? DT_LNK
                 : S_ISDIR(child.st_mode) ? DT_DIR
                 : S_ISREG(child.st_mode) ? DT_REG
                                          : DT_FIFO;
        }
      }
      if (type == DT_DIR) {
        if (recursive)
          work.push_back(prefix + name);
        else
          walk.list(prefix + name, name, true);
      } else if (type == DT_REG && isSampleName(name, std::strlen(name))) {
        walk.list(prefix + name, name, false);
      }
      // Every counted entry reaches this test. A batch may hold no rows at all, yet it still
      // carries the new count and message.
      if (walk.visited % browserScanBatchEntries == 0 && current(mailbox, generation))
        walk.publishBatch();
    }
    ::closedir(listing);
  }
  BrowserScanResult result;
  result.generation = generation;
  result.final = true;
  result.append = walk.append;
  result.message = walk.message;
  result.entriesVisited = walk.visited;
  if (current(mailbox, generation)) {
    sortBrowserEntries(walk.entries);
    result.entries = std::move(walk.entries);
  }
  return result;
}

// Keeps the order of the locations and stops at the library's limit. Kinds belong to locations by
// index, and a missing one counts as unknown.
BrowserScanResult classifyLocations(const std::vector<juce::File>& locations, bool isFavorites,
                                    std::uint64_t generation, BrowserScanMailbox& mailbox,
                                    const std::vector<LocationKind>& kinds) {
  BrowserScanResult result;
  result.generation = generation;
  result.final = true;
  const std::size_t limit =
      std::min(locations.size(), isFavorites ? BrowserLibrary::maxFavorites : BrowserLibrary::maxRecent);
  for (std::size_t i = 0; i < limit && current(mailbox, generation); ++i) {
    const auto& location = locations[i];
    const auto kind = i < kinds.size() ? kinds[i] : LocationKind::unknown;
    BrowserEntry entry;
    entry.file = location;
    entry.name = location.getFileName();
    entry.typeKnown = true;
    PathType type = PathType::notFound;
    bool failed = false;
    // An exception costs only this location its availability; the others are still checked.
    try {
      type = fileTypeWithoutFollowingLinks(location);
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed || type == PathType::notFound) {
      entry.available = false;
      entry.problem = "Missing or unreadable location";
      // Nothing on disk can tell the type now, so the saved kind decides. A favourite without one
      // is marked as of unknown type.
      entry.isDirectory = kind == LocationKind::folder;
      if (isFavorites)
        entry.typeKnown = kind != LocationKind::unknown;
    } else if (type == PathType::link) {
      entry.available = false;
      entry.problem = "Symbolic links are not opened";
    } else if (type == PathType::regularFile) {
      entry.available = true;
    } else if (type == PathType::directory) {
      entry.isDirectory = true;
      // A folder can be opened as a favourite, but among recent items it is an unavailable row.
      entry.available = isFavorites;
      if (!isFavorites)
        entry.problem = "Not a regular file";
    } else {
      entry.available = false;
      entry.problem = "Not a regular file";
    }
    result.entries.push_back(std::move(entry));
  }
  return result;
}

void runBrowserScanJob(const BrowserScanRequest& request) {
  auto& mailbox = *request.mailbox;
  auto result = std::make_unique<BrowserScanResult>();
  // Set before the work starts, so that a failure still yields a final result of this generation.
  result->final = true;
  result->generation = request.generation;
  try {
    if (request.scope == BrowserSearchScope::allSavedFolders) {
      auto saved = classifyLocations(request.favorites, true, request.generation, mailbox, request.favoriteKinds);
      std::vector<juce::File> roots;
      for (const auto& entry : saved.entries)
        if (entry.available && entry.isDirectory)
          roots.push_back(entry.file);
      *result = scanFolders(roots, true, request.generation, mailbox);
      // Must follow the scan, whose assignment replaces the whole result. Available favourites,
      // files included, go to savedLocations, and the others become rows, which is why the rows
      // are sorted once more.
      for (auto& entry : saved.entries) {
        if (entry.available)
          result->savedLocations.emplace_back(entry.file, entry.isDirectory);
        else
          result->entries.push_back(std::move(entry));
      }
      sortBrowserEntries(result->entries);
    } else if (request.view != BrowserView::folder) {
      *result = classifyLocations(request.locations, request.view == BrowserView::favorites, request.generation,
                                  mailbox, request.locationKinds);
    } else {
      *result = scanFolders({request.folder}, request.scope == BrowserSearchScope::includeSubfolders,
                            request.generation, mailbox);
    }
  } catch (const std::exception& error) {
    result->entries.clear();
    result->message = "Could not read locations: " + juce::String::fromUTF8(error.what());
  }
  const juce::ScopedLock lock(mailbox.lock);
  if (!current(mailbox, request.generation))
    return;
  // Uncollected rows go in front of the final ones. The append flag is taken from the waiting
  // batch: if that was the first batch, the joined result must start a new list, although the walk
  // itself ended with append set.
  if (result->append && mailbox.pending != nullptr) {
    auto& pending = *mailbox.pending;
    pending.entries.insert(pending.entries.end(), std::make_move_iterator(result->entries.begin()),
                           std::make_move_iterator(result->entries.end()));
    result->entries = std::move(pending.entries);
    result->append = pending.append;
  }
  mailbox.pending = std::move(result);
}

bool browserFilterShows(const BrowserEntry& entry, const juce::String& filter) {
  return filter.isEmpty() || entry.isDirectory || !entry.available || entry.name.containsIgnoreCase(filter);
}

namespace file_browser_metadata {

// Holds the lock only to check and to deliver, never while reading a file. A file no longer wanted
// is skipped without a result.
void readMetadataBatch(BrowserScanMailbox& mailbox, std::uint64_t generation, const std::vector<juce::File>& files) {
  for (const auto& file : files) {
    {
      const juce::ScopedLock lock(mailbox.lock);
      if (!current(mailbox, generation))
        return;
      if (std::find(mailbox.wantedFiles.begin(), mailbox.wantedFiles.end(), file) == mailbox.wantedFiles.end())
        continue;
    }
    BrowserEntry entry = listedEntry(file, false);
    try {
      // Taken before reading, so that a change during the read can be noticed afterwards.
      entry.stamp = LocalFileStamp::capture(file, stampRate, stampKind);
      FileInput input(file);
      if (input.opened()) {
        const auto tags = readTags(input);
        entry.tempo = tags.tempo;
        entry.key = tags.key;
        if (entry.stamp) {
          const auto dimensions = readAudioDimensions(input);
          // Dimensions count only if the file still matches its stamp. Otherwise they stay zero
          // and a new stamp is taken.
          if (LocalFileStamp::isCurrent(*entry.stamp)) {
            if (dimensions.valid) {
              entry.frames = dimensions.frames;
              entry.sampleRate = dimensions.sampleRate;
              entry.channels = dimensions.channels;
            }
          } else {
            entry.stamp = LocalFileStamp::capture(file, stampRate, stampKind);
          }
        }
      } else if (entry.stamp && !LocalFileStamp::isCurrent(*entry.stamp)) {
        entry.stamp = LocalFileStamp::capture(file, stampRate, stampKind);
      }
    } catch (const std::exception&) {
      // The entry keeps what it has.
    }
    // Means that reading was tried, not that it succeeded.
    entry.metadataDone = true;
    const juce::ScopedLock lock(mailbox.lock);
    if (!current(mailbox, generation))
      return;
    mailbox.metadataResults.push_back(std::move(entry));
  }
  // Reached even if every file was skipped, so the batch is reported done whenever its generation
  // still holds.
  const juce::ScopedLock lock(mailbox.lock);
  if (current(mailbox, generation))
    mailbox.metadataBatchDone = true;
}

} // namespace file_browser_metadata
} // namespace sorvane::prototype
