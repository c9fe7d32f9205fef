#pragma once

#include "platform/ExclusiveOwnerFile.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace sorvane::stems {

// The kind in the staging folder's name, which the render child checks too.
inline constexpr std::string_view stagingKind = "demucs";

// A private staging folder ".sorvane-demucs-<32 hex digits>" that the render
// child writes into, claimed by its open ".owner" file beside it. Destroying
// the record removes the folder (unless it holds anything unexpected) and,
// once the folder is gone, the owner file.
struct TemporaryStemDirectory {
  std::filesystem::path path;
  bool force = false;
  std::unique_ptr<ExclusiveOwnerFile> owner;

  TemporaryStemDirectory() = default;
  TemporaryStemDirectory(TemporaryStemDirectory&&) = default;
  TemporaryStemDirectory& operator=(TemporaryStemDirectory&&) = delete;
  ~TemporaryStemDirectory();
};

// Sweeps the parent's abandoned staging folders first.
TemporaryStemDirectory createTemporaryStemDirectory(const std::filesystem::path& parent, bool force);

// Removes the staging folders of the parent (among its first 4096 entries)
// whose owner file no live worker holds and still names its folder; a
// folder holding anything unexpected stays with its owner file. Never fails.
void sweepStaleTemporaryDirectories(const std::filesystem::path& parent, bool force) noexcept;

// True when the staging folder is gone afterwards (or never existed); false
// when it holds anything but the engine's and the conversion's own files, in
// which case nothing is deleted.
bool removeTemporaryStemDirectory(const TemporaryStemDirectory& directory, bool force);

} // namespace sorvane::stems
