/*
 * Keeps the library in memory for the message thread while one worker thread does the file reading
 * and writing. An accepted change goes through markChanged, which raises the revision and either
 * queues a copy for saving or notes that one is due after loading. The worker's results wait in
 * the exchange block until pollStatus collects them, so the owner has to call it repeatedly. The
 * destructor takes in an outstanding load itself, so that changes made meanwhile still reach the
 * file.
 */
#include "browser/BrowserLibraryStore.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane::prototype {
namespace {

const char* const pathRefusal = "Choose an absolute path no longer than 4096 UTF-8 bytes.";

// Serialises the whole library just to learn whether it fits, so the cost grows with the lists.
// Any exception other than std::length_error passes through.
bool fitsBudget(const BrowserLibrary& library) {
  try {
    serialiseBrowserLibrary(library);
    return true;
  } catch (const std::length_error&) {
    return false;
  }
}

} // namespace

std::unique_ptr<BrowserLibraryStore> BrowserLibraryStore::open(const juce::File& file) {
  return std::make_unique<BrowserLibraryStore>(file);
}

BrowserLibraryStore::BrowserLibraryStore(const juce::File& fileToUse) : file(fileToUse) {
  // Without a file no worker starts and loading stays false, so changes are accepted at once and
  // never saved.
  if (file == juce::File())
    return;
  loading = true;
  status = "Loading browser settings...";
  refreshStatusText();
  worker = std::thread([this] { runWorker(); });
}

BrowserLibraryStore::~BrowserLibraryStore() {
  if (!worker.joinable())
    return;
  // This flag belongs to the message thread and stays true until the result is taken in. If the
  // worker has already posted it, the wait ends immediately.
  if (loading) {
    std::optional<BrowserLibrary> loaded;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return loadResult.has_value(); });
      loaded = std::move(loadResult);
      loadResult.reset();
    }
    // May hand the changes made while loading to the worker as a last save.
    takeLoadResult(std::move(*loaded));
  }
  {
    // Set under the mutex so the worker cannot miss it between testing its condition and going to
    // sleep. It still writes a pending save before it leaves.
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  worker.join();
}

int BrowserLibraryStore::indexOfFavorite(const juce::File& candidate) const {
  for (std::size_t i = 0; i < library.favorites.size(); ++i)
    if (library.favorites[i] == candidate)
      return static_cast<int>(i);
  return -1;
}

LocationKind BrowserLibraryStore::kindOf(const juce::File& candidate) const {
  const int index = indexOfFavorite(candidate);
  return index < 0 ? LocationKind::unknown : library.favoriteKinds[static_cast<std::size_t>(index)];
}

bool BrowserLibraryStore::isFavorite(const juce::File& candidate) const {
  return indexOfFavorite(candidate) >= 0;
}

bool BrowserLibraryStore::refuse(const juce::String& text) {
  errorText = text;
  refreshStatusText();
  return false;
}

bool BrowserLibraryStore::toggleFavorite(const juce::File& location, LocationKind kind) {
  // takeLoadResult replaces the favorites with those from the file, so a toggle made before then
  // would be lost.
  if (loading)
    return refuse("Wait for favorites to finish loading.");
  if (!isStorableLibraryPath(location))
    return refuse(pathRefusal);
  const int index = indexOfFavorite(location);
  if (index >= 0) {
    library.favorites.erase(library.favorites.begin() + index);
    library.favoriteKinds.erase(library.favoriteKinds.begin() + index);
    markChanged();
    return true;
  }
  if (library.favorites.size() >= BrowserLibrary::maxFavorites)
    return refuse("Favorites are full. Remove one before adding another.");
  library.favorites.push_back(location);
  library.favoriteKinds.push_back(kind);
  // Tried on the real lists and undone in both if too large, which keeps them the same length.
  // Removal above needs no such test.
  if (!fitsBudget(library)) {
    library.favorites.pop_back();
    library.favoriteKinds.pop_back();
    return refuse("Favorites exceed the settings file budget. Remove a saved location before adding another.");
  }
  markChanged();
  return true;
}

bool BrowserLibraryStore::setFavoriteKind(const juce::File& location, LocationKind kind) {
  if (loading || kind == LocationKind::unknown)
    return false;
  const int index = indexOfFavorite(location);
  if (index < 0 || library.favoriteKinds[static_cast<std::size_t>(index)] == kind)
    return false;
  library.favoriteKinds[static_cast<std::size_t>(index)] = kind;
  markChanged();
  return true;
}

// Permitted while loading, unlike toggleFavorite, because takeLoadResult merges the recent lists.
bool BrowserLibraryStore::addRecent(const juce::File& location) {
  if (!isStorableLibraryPath(location))
    return refuse(pathRefusal);
  if (!library.recent.empty() && library.recent.front() == location)
    return false;
  const auto previous = library.recent;
  // Removing before inserting moves a known location to the front: adding C to A, B, C gives C, A,
  // B. Only a new location can push out the oldest entry.
  std::erase_if(library.recent, [&](const juce::File& each) { return each == location; });
  library.recent.insert(library.recent.begin(), location);
  if (library.recent.size() > BrowserLibrary::maxRecent)
    library.recent.pop_back();
  if (!fitsBudget(library)) {
    library.recent = previous;
    return refuse(
        "Recent locations exceed the settings file budget. Remove a favorite before adding another location.");
  }
  markChanged();
  return true;
}

bool BrowserLibraryStore::clearRecent() {
  // The entries in the file aren't known yet, so the flag makes takeLoadResult ignore them and a
  // save is requested to clear them there too. This happens even when the list in memory is empty
  // and the method returns false.
  if (loading) {
    recentClearedDuringLoad = true;
    savePendingAfterLoad = true;
  }
  if (library.recent.empty())
    return false;
  library.recent.clear();
  markChanged();
  return true;
}

void BrowserLibraryStore::markChanged() {
  ++revision_;
  changed = true;
  errorText.clear();
  refreshStatusText();
  if (loading)
    savePendingAfterLoad = true;
  else
    saveInBackground();
}

void BrowserLibraryStore::saveInBackground() {
  // After an unreadable load nothing is queued, so the existing file is not overwritten.
  if (file == juce::File() || loading || unreadable)
    return;
  BrowserLibrary copy = library;
  copy.unreadable = false;
  ++saveSequence;
  {
    std::lock_guard lock(mutex);
    // Replaces a save the worker hasn't picked up. If 5, 6 and 7 are requested while 4 is being
    // written, only 7 is written next.
    pendingSave = std::move(copy);
    pendingSequence = saveSequence;
  }
  saveFailed = false;
  status = "Saving browser settings...";
  refreshStatusText();
  wake.notify_all();
}

bool BrowserLibraryStore::pollStatus() {
  // Runs before the flag is read, so that results collected now are reported by this very call.
  collectSaveResult();
  const bool result = changed;
  changed = false;
  return result;
}

void BrowserLibraryStore::takeLoadResult(BrowserLibrary loaded) {
  // Must be cleared before saveInBackground below, which does nothing while loading is true.
  loading = false;
  changed = true;
  errorText.clear();
  if (loaded.unreadable) {
    unreadable = true;
    status = "Settings unreadable; file preserved. Changes stay in this session.";
  } else {
    status.clear();
    // Locations added during loading are newer and stay in front; those from the file fill the
    // remaining places. With 2 added and 32 others loaded, the last 2 loaded are dropped.
    auto merged = library.recent;
    if (!recentClearedDuringLoad)
      for (const auto& each : loaded.recent)
        if (merged.size() < BrowserLibrary::maxRecent && std::find(merged.begin(), merged.end(), each) == merged.end())
          merged.push_back(each);
    // The revision rises only when the load alters something, so an empty or missing file causes
    // no needless refresh of the lists.
    if (loaded.favorites != library.favorites || loaded.favoriteKinds != library.favoriteKinds ||
        merged != library.recent) {
      library.favorites = std::move(loaded.favorites);
      library.favoriteKinds = std::move(loaded.favoriteKinds);
      library.recent = std::move(merged);
      ++revision_;
    }
    if (savePendingAfterLoad)
      saveInBackground();
  }
  savePendingAfterLoad = false;
  refreshStatusText();
}

void BrowserLibraryStore::collectSaveResult() {
  std::optional<BrowserLibrary> loaded;
  bool ready = false;
  std::uint64_t sequence = 0;
  bool failed = false;
  {
    std::lock_guard lock(mutex);
    loaded = std::move(loadResult);
    // A moved-from optional still counts as holding a value, so without the reset the next poll
    // would take in an empty library.
    loadResult.reset();
    ready = resultReady;
    resultReady = false;
    sequence = resultSequence;
    failed = resultFailed;
  }
  if (loaded)
    takeLoadResult(std::move(*loaded));
  // A result for an older save is ignored, since a newer one is still under way and the status
  // should keep saying so.
  if (ready && sequence == saveSequence) {
    saveFailed = failed;
    status = failed ? "Could not save browser settings. Another change will retry." : "";
    refreshStatusText();
  }
}

void BrowserLibraryStore::refreshStatusText() {
  juce::String line = errorText;
  if (status.isNotEmpty()) {
    if (errorText.isNotEmpty())
      line << " ";
    line << status;
  }
  // Only a different text sets the changed flag, so repeated calls don't make the owner refresh.
  if (line != statusLine) {
    statusLine = line;
    changed = true;
  }
}

void BrowserLibraryStore::runWorker() {
  BrowserLibrary loaded;
  try {
    loaded = readBrowserLibraryFile(file);
  } catch (...) {
    // Nothing may escape from a thread function, as that would end the program, so each failure
    // becomes the unreadable flag.
    loaded = {};
    loaded.unreadable = true;
  }
  {
    std::lock_guard lock(mutex);
    loadResult = std::move(loaded);
  }
  wake.notify_all();
  for (;;) {
    BrowserLibrary toWrite;
    std::uint64_t sequence = 0;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stop || pendingSave.has_value(); });
      // Tests for a pending save rather than for stop, so the last save is written before the
      // thread ends on the next round.
      if (!pendingSave)
        return;
      toWrite = std::move(*pendingSave);
      pendingSave.reset();
      sequence = pendingSequence;
    }
    bool failed = false;
    // Runs without the mutex, so the message thread can queue a newer save during a slow write.
    try {
      writeBrowserLibraryFile(file, toWrite);
    } catch (...) {
      failed = true;
    }
    ++writes;
    std::lock_guard lock(mutex);
    resultSequence = sequence;
    resultFailed = failed;
    // No wake-up is needed because the message thread polls. A result that was not collected is
    // simply replaced by the next.
    resultReady = true;
  }
}

} // namespace sorvane::prototype
