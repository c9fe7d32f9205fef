/*
 * Deletes retained stem folders that are too old, too many, too large or replaced. collectFolders
 * leases and measures the candidate folders, sorts them oldest first, and then empties each one
 * that is due. For audio, collect supplies two tests: isSupersededStemFolder, which makes a folder
 * due, and mayRemoveStemFolder, which can veto the removal and also drops the matching index
 * receipt. Nothing unknown is deleted: a symlink, an unexpected name or a file with several hard
 * links makes measuring or removal give up on that folder. The marker file goes last, just before
 * the folder itself.
 */
#include "decoding/LocalPathChecks.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/json/JsonFields.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "stems/cache/SamplerStemCache.h"
#include "stems/cache/StemIdentity.h"
#include "stems/staging/TemporaryStemDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace sorvane {
namespace {

using Kind = SamplerStemStorage::Kind;

// Bounds the directory entries looked at in one pass. Entries that are skipped count too.
constexpr int kScanLimit = 4096;

// A folder that passed the scan. Holding the lease here keeps it open from the scan until the
// folder is removed or the pass ends.
struct Candidate {
  std::shared_ptr<SamplerStemStorage::Lease> lease;
  juce::File folder;
  std::uint64_t bytes = 0;
  std::int64_t markerTime = 0;
};

// lstat of a plain file: regular, one hard link. Its size, or none.
std::optional<std::uint64_t> singleLinkFileSize(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
    return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

// Modification time of the marker in milliseconds, the folder's age for sorting and for the
// cutoff. 5 s and 250000000 ns give 5250. A marker that cannot be read gives 0, which sorts as the
// oldest.
std::int64_t markerTimeOf(const fs::path& folder) {
  struct stat status {};
  if (::lstat((folder / SamplerStemStorage::markerName).c_str(), &status) != 0)
    return 0;
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}

std::int64_t nowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

juce::String nameOf(const fs::path& path) {
  return juce::String::fromUTF8(path.filename().c_str());
}

// False also when there was nothing to remove, because fs::remove reports that without an error.
bool removeEntry(const fs::path& path) {
  std::error_code error;
  return fs::remove(path, error) && !error;
}

// The four receipt paths name files of this folder's "stems" folder.
bool receiptNamesFolder(const juce::File& renderRoot, const juce::File& stemFolder,
                        const prototype::JsonNode& receipt) {
  const prototype::JsonNode& stems = receipt["stems"];
  if (!stems.isArray() || stems.size() != 4)
    return false;
  // Paths are compared in extended-length form on both sides, so that the same folder is not
  // missed because of how it was spelled.
  const fs::path expected = stems::extendedLengthPathOf(stemFolder.getChildFile("stems"));
  for (std::size_t i = 0; i < 4; ++i) {
    const auto file = stemFileOfReceiptPath(renderRoot, json::text(stems.element(i)["path"]));
    if (!file || stems::extendedLengthPathOf(*file).parent_path() != expected)
      return false;
  }
  return true;
}

} // namespace

// The complete list of names a folder may hold. Any other name stops measuring and removal, so a
// new kind of file written to these folders must be added here or its folder is never collected.
// Diagnostics folders have no inner "stems" level.
bool isExpectedStemEntry(const juce::String& name, bool diagnostics, bool insideStems) {
  static const std::set<juce::String> audioTop{SamplerStemStorage::markerName, "source.wav", "cache-receipt.json"};
  static const std::set<juce::String> diagnosticsTop{SamplerStemStorage::markerName, "events.jsonl", "worker.log",
                                                     "cancel"};
  static const std::set<juce::String> stemsEntries{"vocals.wav", "drums.wav",       "bass.wav",
                                                   "other.wav",  "provenance.json", "schedule.jsonl"};
  if (insideStems)
    return !diagnostics && stemsEntries.contains(name);
  return diagnostics ? diagnosticsTop.contains(name) : audioTop.contains(name);
}

// Adds up the file sizes and validates the layout in the same walk. None means that something does
// not belong there, and callers then leave the folder alone; an empty folder gives 0, which is a
// valid size.
std::optional<std::uint64_t> measureStemFolder(const juce::File& folder, Kind kind) {
  const fs::path path = stems::extendedLengthPathOf(folder);
  const bool diagnostics = kind == Kind::diagnostics;
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(path)) {
    const auto status = entry.symlink_status();
    if (fs::is_symlink(status))
      return std::nullopt;
    const juce::String name = nameOf(entry.path());
    // "stems" is the one directory accepted, and only for audio. Any other directory falls through
    // to the file checks and is refused there.
    if (kind == Kind::audio && name == "stems" && fs::is_directory(status)) {
      if (!isSafeLocalPath(entry.path()))
        return std::nullopt;
      for (const auto& inner : fs::directory_iterator(entry.path())) {
        if (fs::is_symlink(inner.symlink_status()) || !isExpectedStemEntry(nameOf(inner.path()), false, true))
          return std::nullopt;
        const auto size = singleLinkFileSize(inner.path());
        if (!size)
          return std::nullopt;
        total += *size;
      }
      continue;
    }
    if (!isExpectedStemEntry(name, diagnostics, false))
      return std::nullopt;
    const auto size = singleLinkFileSize(entry.path());
    if (!size)
      return std::nullopt;
    total += *size;
  }
  return total;
}

// Removes the known entries and stops at the first one that fails its check, so a false result can
// leave the folder partly emptied. The marker is skipped at the top level; collectFolders removes
// it once everything else is gone.
bool removeStemFolderContents(const juce::File& folder, Kind kind, bool insideStems) {
  const fs::path path = stems::extendedLengthPathOf(folder);
  const bool diagnostics = kind == Kind::diagnostics;
  // The names are collected before anything is deleted, since it is unspecified whether a
  // directory iterator notices entries removed during the walk.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(path))
    entries.push_back(entry.path());
  for (const auto& entry : entries) {
    const juce::String name = nameOf(entry);
    if (!insideStems && name == SamplerStemStorage::markerName)
      continue;
    const auto status = fs::symlink_status(entry);
    if (fs::is_symlink(status))
      return false;
    if (insideStems) {
      if (!isExpectedStemEntry(name, false, true) || !singleLinkFileSize(entry) || !removeEntry(entry))
        return false;
      continue;
    }
    if (kind == Kind::audio && name == "stems" && fs::is_directory(status)) {
      // The inner call empties "stems" with insideStems set, which makes it take only files. The
      // directory has to be empty before removeEntry can delete it.
      if (!isSafeLocalPath(entry) || !removeStemFolderContents(stems::fileFromExtendedLengthPath(entry), kind, true) ||
          !removeEntry(entry))
        return false;
      continue;
    }
    if (!isExpectedStemEntry(name, diagnostics, false) || !singleLinkFileSize(entry) || !removeEntry(entry))
      return false;
  }
  return true;
}

// Decides whether an audio folder may go, and has a side effect: when the index receipt in "Stem
// Cache" equals the folder's own, it is deleted here, before the audio, so that the index does not
// keep naming files that are about to vanish. Call it only when removal follows at once.
bool mayRemoveStemFolder(const juce::File& renderRoot, const juce::File& stemFolder) {
  const juce::File folderReceipt = stemFolder.getChildFile("cache-receipt.json");
  struct stat status {};
  // A folder without a receipt has no source or processing to look up in the index, so nothing
  // there needs updating.
  if (::lstat(stems::extendedLengthPathOf(folderReceipt).c_str(), &status) != 0 && errno == ENOENT)
    return true;
  const prototype::JsonNode receipt = SamplerStemCache::readReceipt(folderReceipt, false);
  if (!json::isObject(receipt) || !receiptNamesFolder(renderRoot, stemFolder, receipt))
    return false;
  // Held until the function returns, so the index is read and changed under one lease.
  const auto indexLease = SamplerStemStorage::openIndexLease(renderRoot);
  if (!indexLease)
    return false;
  const juce::String source = json::text(receipt["source"]);
  const juce::File current = currentStemsFile(renderRoot, source);
  // A current record that exists but does not parse could name this very folder, so the folder is
  // kept.
  if (::lstat(stems::extendedLengthPathOf(current).c_str(), &status) == 0 &&
      !json::isObject(SamplerStemCache::readCurrentRecord(renderRoot, source)))
    return false;
  const juce::File cacheReceipt =
      renderRoot.getChildFile("Stem Cache")
          .getChildFile(stemReceiptIdentity(source, json::text(receipt["processing"])) + ".json");
  const prototype::JsonNode cached = SamplerStemCache::readReceipt(cacheReceipt, true);
  // Source and processing alone pick the index file, so it may by now describe another folder.
  // Only a receipt with the same JSON is removed; a different one stays, and the folder may still
  // go.
  if (json::isObject(cached) && stemReceiptJson(cached) == stemReceiptJson(receipt))
    return removeEntry(stems::extendedLengthPathOf(cacheReceipt));
  return true;
}

// True only when a readable current record for the same source points to another folder. Each
// failure on the way answers false, so doubt does not make a folder due.
bool isSupersededStemFolder(const juce::File& renderRoot, const juce::File& stemFolder) {
  const prototype::JsonNode receipt =
      SamplerStemCache::readReceipt(stemFolder.getChildFile("cache-receipt.json"), false);
  if (!json::isObject(receipt))
    return false;
  const auto indexLease = SamplerStemStorage::openIndexLease(renderRoot);
  if (!indexLease)
    return false;
  const prototype::JsonNode current = SamplerStemCache::readCurrentRecord(renderRoot, json::text(receipt["source"]));
  if (!json::isObject(current))
    return false;
  const auto first = stemFileOfReceiptPath(renderRoot, json::text(current["stems"].element(0)["path"]));
  if (!first)
    return false;
  // A first stem at F/stems/x.wav leads two levels up to F, which is compared with this folder.
  return stems::extendedLengthPathOf(first->getParentDirectory().getParentDirectory()) !=
         stems::extendedLengthPathOf(stemFolder);
}

void SamplerStemCache::collect(const juce::File& renderRootSetting, SamplerStemStorage::Limits limits) {
  const juce::File root = resolveSamplerRenderRoot(renderRootSetting);
  collectFolders(
      root.getChildFile("Stem Audio"), Kind::audio, limits,
      [root](const juce::File& folder) { return mayRemoveStemFolder(root, folder); },
      [root](const juce::File& folder) { return isSupersededStemFolder(root, folder); });
}

void SamplerStemCache::collectFolders(const juce::File& folder, Kind kind, SamplerStemStorage::Limits limits,
                                      const std::function<bool(const juce::File&)>& mayRemove,
                                      const std::function<bool(const juce::File&)>& superseded) {
  const fs::path path = stems::extendedLengthPathOf(folder);
  if (!isSafeLocalPath(path))
    return;
  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  int scanned = 0;
  for (auto it = fs::directory_iterator(path); it != fs::directory_iterator() && scanned < kScanLimit;
       ++it, ++scanned) {
    const fs::path entry = it->path();
    if (!isRetainedFolderName(nameOf(entry)))
      continue;
    const auto status = it->symlink_status();
    if (!fs::is_directory(status) || !isSafeLocalPath(entry))
      continue;
    const juce::File retained = stems::fileFromExtendedLengthPath(entry);
    auto lease = SamplerStemStorage::openLease(retained, kind, true, false);
    if (!lease)
      continue;
    // Swept before measuring, because a leftover directory other than "stems" would make
    // measureStemFolder return none and the folder would be skipped.
    if (kind == Kind::audio)
      stems::sweepStaleTemporaryDirectories(entry, false);
    const auto bytes = measureStemFolder(retained, kind);
    if (!bytes)
      continue;
    // Only folders that could be leased and measured count toward the size and number limits.
    total += *bytes;
    candidates.push_back({std::move(lease), retained, *bytes, markerTimeOf(entry)});
  }
  // Oldest first, so the limits are met by giving up the oldest folders.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.markerTime < b.markerTime; });
  std::int64_t count = static_cast<std::int64_t>(candidates.size());
  // A negative limit acts as 0, which makes each folder due.
  const std::int64_t maxFolders = std::max<std::int32_t>(limits.maxFolders, 0);
  // 86400000 is one day in milliseconds; the cast to 64 bits comes first because 25 days already
  // exceed a 32-bit int.
  const std::int64_t cutoff = nowMilliseconds() - static_cast<std::int64_t>(limits.maxAgeDays) * 86400000;

  for (auto& candidate : candidates) {
    const fs::path entry = stems::extendedLengthPathOf(candidate.folder);
    bool due;
    // Audio without a receipt is due whatever the limits say.
    if (kind == Kind::audio && !fs::exists(fs::symlink_status(entry / "cache-receipt.json")))
      due = true;
    else
      due = total > limits.maxBytes || count > maxFolders || candidate.markerTime < cutoff ||
            (superseded && superseded(candidate.folder));
    // Measured again because the contents may have changed since the scan. This has to come before
    // mayRemove, which may already delete the index receipt.
    if (!due || !measureStemFolder(candidate.folder, kind))
      continue;
    if (mayRemove && !mayRemove(candidate.folder))
      continue;
    if (!removeStemFolderContents(candidate.folder, kind, false) ||
        !removeEntry(entry / SamplerStemStorage::markerName))
      continue;
    // The lease is given up only after the marker is gone and before the directory itself is
    // removed.
    candidate.lease.reset();
    if (removeEntry(entry)) {
      --count;
      // Clamped because total is unsigned and would wrap below zero.
      total -= std::min(total, candidate.bytes);
    }
  }
}

} // namespace sorvane
