#pragma once

#include "browser/BrowserLibrary.h"
#include "decoding/BrowserWaveformCache.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The file browser's folder scans and metadata reads, which run on the
// browser's one worker thread and hand their results back through a shared
// mailbox. A new generation in the mailbox makes every older scan, batch
// and metadata job stale at once, so a request never waits for the last one.
//
// Threads: the jobs read `generation` without the lock at every folder and
// entry and compare it again under `lock` before publishing; everything else
// in the mailbox is touched only under `lock`.
namespace sorvane::prototype {

// One row of the browser.
struct BrowserEntry {
  juce::File file;
  juce::String name;
  bool isDirectory = false;
  bool available = true;
  juce::String problem; // why it is not available
  bool typeKnown = false;
  std::optional<double> tempo; // BPM, once read
  juce::String key;
  std::optional<BrowserWaveformKey> stamp; // the file when its metadata was read
  std::uint64_t frames = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  bool metadataDone = false;
};

// One batch of a scan.
struct BrowserScanResult {
  std::vector<BrowserEntry> entries;
  // Favourites found available during an all-saved-folders search.
  std::vector<std::pair<juce::File, bool>> savedLocations;
  juce::String message;
  std::uint64_t generation = 0;
  std::uint64_t entriesVisited = 0;
  bool final = false;
  bool append = false; // extends the batches before it
};

struct BrowserScanMailbox {
  std::atomic<std::uint64_t> generation{0};
  juce::CriticalSection lock;
  std::unique_ptr<BrowserScanResult> pending;
  std::vector<BrowserEntry> metadataResults;
  std::vector<juce::File> wantedFiles;
  bool metadataBatchDone = false;
};

enum class BrowserView { folder = 0, favorites = 1, recent = 2 };
enum class BrowserSearchScope { thisFolder = 1, includeSubfolders = 2, allSavedFolders = 3 };

// What one scan job works from: copies of everything but the mailbox.
struct BrowserScanRequest {
  juce::File folder;
  BrowserView view = BrowserView::folder;
  std::vector<juce::File> locations; // of the favourites or recent view
  std::vector<LocationKind> locationKinds;
  std::vector<juce::File> favorites;
  std::vector<LocationKind> favoriteKinds;
  BrowserSearchScope scope = BrowserSearchScope::thisFolder;
  std::uint64_t generation = 0;
  std::shared_ptr<BrowserScanMailbox> mailbox;
};

inline constexpr std::uint64_t browserScanBatchEntries = 256;

// The sample file names the browser lists, ignoring case.
bool isBrowserSampleFileName(const juce::String& name);

// Folders before files, then by name ignoring case, then by path byte by byte.
bool browserEntryBefore(const BrowserEntry& a, const BrowserEntry& b);
void sortBrowserEntries(std::vector<BrowserEntry>& entries);

// Lists folders and sample files of the roots (links neither listed nor
// entered), publishing a batch every 256 entries visited; returns the last
// batch.
BrowserScanResult scanFolders(const std::vector<juce::File>& roots, bool recursive, std::uint64_t generation,
                              BrowserScanMailbox& mailbox);

// One entry per saved location, with its problem when it is unavailable.
BrowserScanResult classifyLocations(const std::vector<juce::File>& locations, bool isFavorites,
                                    std::uint64_t generation, BrowserScanMailbox& mailbox,
                                    const std::vector<LocationKind>& kinds);

// The scan job's body: its result becomes the mailbox's pending result when
// the generation still holds.
void runBrowserScanJob(const BrowserScanRequest& request);

// A filter shows folders, unavailable rows and names containing the text
// ignoring case; an empty filter shows all.
bool browserFilterShows(const BrowserEntry& entry, const juce::String& filter);

namespace file_browser_metadata {

inline constexpr std::size_t filesPerJob = 8;

// Reads tempo, key and dimensions of up to eight wanted files into the
// mailbox's metadata results; ends at once when the generation changes.
void readMetadataBatch(BrowserScanMailbox& mailbox, std::uint64_t generation, const std::vector<juce::File>& files);

} // namespace file_browser_metadata
} // namespace sorvane::prototype
