#pragma once

#include <cstddef>
#include <filesystem>

namespace sorvane::update::storage_detail {

// How many leading elements (root included) of an absolute path the store
// link checks skip: everything up to the user's resolved data base for paths
// inside it, because /home or $HOME may themselves be links; only the root
// for every other path.
std::size_t trustedPrefixLength(const std::filesystem::path& absolute);

enum class Redirection { none, link, mountPoint, missing };

// The first element of an absolute path below its trusted prefix that is a
// symbolic link, a mount point (where the other platform has its reparse
// points) or missing, looked at without following links; the dependency
// store lets a missing tail pass, the payload check refuses it. A failure to
// look other than a missing element throws std::filesystem::filesystem_error
// "symlink_status".
Redirection firstRedirection(const std::filesystem::path& absolute);

} // namespace sorvane::update::storage_detail
