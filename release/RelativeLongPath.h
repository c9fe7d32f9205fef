#pragma once

#include <filesystem>

namespace sorvane::update::unified {

// The lexical form of `path` relative to `base`, or an empty path when the
// two do not relate (one absolute and the other not, or `path` rootless
// under a rooted base, or climbing above the base's start). Never touches
// the file system. Repeated "/" count as one; the backslash is an ordinary
// character here, and the absolute form is the long form on this platform.
std::filesystem::path relativeLongPath(const std::filesystem::path& path, const std::filesystem::path& base);

// True when `path` is `root` or lies below it, judged lexically.
bool isInsideOrSame(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace sorvane::update::unified
