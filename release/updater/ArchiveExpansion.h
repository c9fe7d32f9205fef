#pragma once

#include "release/DependencyManifest.h"
#include "release/ReleaseManifest.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace sorvane::update::unified {

using CancelFunction = std::function<bool()>;

// Throws "Unified release: operation cancelled" when `cancel` says so.
void checkCancelled(const CancelFunction& cancel);
bool isSha256Hex(std::string_view text);

// The downloaded file is exactly the signed size and digest.
void verifyArchiveFile(const std::filesystem::path& path, const ArchiveDescriptor& archive,
                       const CancelFunction& cancel);

// The component's files and the folders they imply, sorted by path.
std::vector<InventoryEntry> dependencyInventory(const dependencies::Component& component);

// Expands a zip into an empty folder so that it holds exactly `inventory`:
// only listed entries of the listed type and size, each created new and
// checked against its digest; links, extra and missing entries are refused.
void expandArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                   const std::vector<InventoryEntry>& inventory, const CancelFunction& cancel,
                   const InventoryLimits& limits);

} // namespace sorvane::update::unified
