#pragma once

#include "browser/BrowserLibrary.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace sorvane::prototype {

// One settings file of saved locations, mirrored in memory.
//
// Threads: every public member runs on the message thread. The store's own
// worker reads the file once and then writes every save handed to it; it
// touches only the exchange block, under `mutex`, and whole libraries move
// across, so neither side sees the other's lists. The message thread never
// waits for the disk except in the destructor, which waits for the load (when
// still loading) and then for the last save.
//
// A file that could not be read is never written by this store: changes then
// stay in memory until it is destroyed.
class BrowserLibraryStore {
public:
  static std::unique_ptr<BrowserLibraryStore> open(const juce::File& file);

  // An empty file keeps the store in memory only. Throws std::system_error
  // when the worker cannot start.
  explicit BrowserLibraryStore(const juce::File& file);
  ~BrowserLibraryStore();
  BrowserLibraryStore(const BrowserLibraryStore&) = delete;
  BrowserLibraryStore& operator=(const BrowserLibraryStore&) = delete;

  bool isLoading() const { return loading; }
  std::uint64_t revision() const { return revision_; }
  const std::vector<juce::File>& favorites() const { return library.favorites; }
  const std::vector<LocationKind>& favoriteKinds() const { return library.favoriteKinds; }
  const std::vector<juce::File>& recent() const { return library.recent; }
  LocationKind kindOf(const juce::File& file) const;
  bool isFavorite(const juce::File& file) const;

  // Each returns whether the library changed; a refusal leaves its text in
  // the status line.
  bool toggleFavorite(const juce::File& file, LocationKind kind);
  bool setFavoriteKind(const juce::File& file, LocationKind kind);
  bool addRecent(const juce::File& file);
  bool clearRecent();

  // Takes in load and save results; true when the owner must refresh.
  bool pollStatus();
  juce::String statusText() const { return statusLine; }
  bool needsAttention() const { return unreadable || saveFailed || errorText.isNotEmpty(); }

  // Saves handed to the worker so far (for tests of coalescing).
  std::uint64_t savesRequested() const { return saveSequence; }
  // Files the worker has written or tried to write so far.
  std::uint64_t savesWritten() const { return writes.load(); }

private:
  bool refuse(const juce::String& text);
  void markChanged();
  void saveInBackground();
  void collectSaveResult();
  void takeLoadResult(BrowserLibrary loaded);
  void refreshStatusText();
  void runWorker();
  int indexOfFavorite(const juce::File& file) const;

  juce::File file;
  BrowserLibrary library;
  bool loading = false;
  bool unreadable = false;
  bool saveFailed = false;
  bool savePendingAfterLoad = false;
  bool recentClearedDuringLoad = false;
  bool changed = false;
  std::uint64_t revision_ = 0;
  std::uint64_t saveSequence = 0;
  juce::String errorText;
  juce::String status;
  juce::String statusLine;

  // The exchange block, guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<BrowserLibrary> loadResult;
  std::optional<BrowserLibrary> pendingSave;
  std::uint64_t pendingSequence = 0;
  std::uint64_t resultSequence = 0;
  bool resultFailed = false;
  bool resultReady = false;
  bool stop = false;
  std::atomic<std::uint64_t> writes{0};

  std::thread worker;
};

} // namespace sorvane::prototype
