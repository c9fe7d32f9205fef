#pragma once

#include <filesystem>

namespace sorvane::platform {

// The same entry written so that a look without following links sees the
// entry itself: lstat and O_NOFOLLOW follow a final link when the path ends
// in a separator or in "." elements ("a/link/", "a/link/."), so those are
// dropped. The root stays "/"; "." stays ".".
std::filesystem::path entryPath(const std::filesystem::path& path);

} // namespace sorvane::platform
