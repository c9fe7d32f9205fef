#pragma once

#include <cstddef>
#include <filesystem>

namespace sorvane::update::storage_detail {

// How many leading elements (root included) of an absolute path the store
// link checks skip: everything up to the user's resolved data base for paths
// inside it, because /home or $HOME may themselves be links; only the root
// for every other path.
std::size_t trustedPrefixLength(const std::filesystem::path& absolute);

} // namespace sorvane::update::storage_detail
