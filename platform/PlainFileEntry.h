#pragma once

#include <filesystem>

namespace sorvane::platform {

// True only for a regular file seen without following links: a link (even to
// a good file), a folder, a mount root, a device or pipe, a missing entry and
// any failure to look are all false. Never throws.
bool isPlainFileEntry(const std::filesystem::path& path) noexcept;

} // namespace sorvane::platform
