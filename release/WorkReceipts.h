#pragma once

#include "release/DependencyManifest.h"
#include "release/DependencyStore.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::dependencies {

inline constexpr std::size_t maxWorkReceiptBytes = 262144;

// root / "work-receipts" / area / (name + ".json")
std::filesystem::path workReceiptPath(const std::filesystem::path& root, std::string_view area, std::string_view name);

// Compact JSON of the component with its files sorted by path.
std::string serializeWorkReceipt(const Component& component);

// Makes sure the receipt of the work name exists with exactly this
// component's text; completes a pending receipt an interrupted writer left.
void writeWorkReceipt(const Store& store, std::string_view area, std::string_view name, const Component& component);

// The owning component, after checking the receipt names this very tree.
Component parseWorkReceipt(const std::filesystem::path& receipt, std::string_view area);

// True after removing the work tree (when present) and its receipt; false,
// with nothing removed, when the tree holds anything the component does not
// explain. Throws when the receipt names another component.
bool checkWorkOwnership(const std::filesystem::path& root, std::string_view area, std::string_view name,
                        const Component& expected);

} // namespace sorvane::dependencies
