#pragma once

#include <filesystem>

namespace sorvane {

// The tests every retained-folder operation applies before it deletes or
// trusts anything on disk. None throws.

// On a local file system of an allowed type (ext2/3/4, xfs, btrfs, tmpfs,
// overlayfs); network, FUSE, removable-media formats and unknown types are
// not local.
bool isLocalVolumePath(const std::filesystem::path& path);
// Local, and every component from below the root down to the whole path
// exists and is not a symbolic link.
bool isSafeLocalPath(const std::filesystem::path& path);
// Exists, is not a link, is a regular file with exactly one hard link.
bool isRegularSingleLinkFile(const std::filesystem::path& path);
// The root of a mount (the last component itself, links not followed);
// false when the system cannot say.
bool isMountRoot(const std::filesystem::path& path);

} // namespace sorvane
