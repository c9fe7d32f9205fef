#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace sorvane {

// Retained sampler folders and the leases that keep retention away from a
// folder while any process uses it. A lease is a shared (or, for retention,
// exclusive) lock on one byte at offset 128 of the folder's retention marker,
// taken without waiting and released when the last owner lets go.
class SamplerStemStorage {
public:
  enum class Kind : std::uint8_t { audio = 0, diagnostics = 1, index = 2 };

  static constexpr const char* markerName = ".sorvane-stem-retention";

  // What retention keeps of one kind of folder: a byte total, a folder
  // count (negative counts as 0) and an age of the marker in days.
  struct Limits {
    std::uint64_t maxBytes = 0;
    std::int32_t maxFolders = 0;
    std::int32_t maxAgeDays = 0;
  };
  static constexpr std::uint64_t lockedByte = 128;

  class Lease {
  public:
    Lease(juce::File folder, int fd) noexcept : folder_(std::move(folder)), fd_(fd) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    const juce::File& folder() const noexcept { return folder_; }

  private:
    juce::File folder_;
    int fd_;
  };

  // "Sorvane recomputable stem storage v1\n", the kind's line and the
  // folder name with a line feed.
  static std::string markerText(Kind kind, const std::string& folderName);

  // Opens (or creates) the folder's marker, checks it and locks it. Empty on
  // every failure: a name that is not 32 lowercase hex digits ("index" for
  // the index kind), a folder or marker that is a link, a marker with more
  // than one link or other content, or a lock someone else holds.
  static std::shared_ptr<Lease> openLease(const juce::File& folder, Kind kind, bool exclusive, bool create);
  // The exclusive lease on "Stem Cache/index" of the render root, created
  // when needed.
  static std::shared_ptr<Lease> openIndexLease(const juce::File& renderRoot);
  // The shared lease on the stem folder whose "stems" folder holds all four
  // files (vocals, drums, bass, other).
  static std::shared_ptr<Lease> leaseStemFiles(const std::array<juce::File, 4>& files, const juce::File& renderRoot);
};

// 32 lowercase hexadecimal digits: the names of render and stem folders.
bool isRetainedFolderName(const juce::String& name);

} // namespace sorvane
