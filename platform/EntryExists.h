#pragma once

#include <filesystem>

namespace sorvane::platform {

// True when anything is at the path, a dangling link included: links are not
// followed. A missing entry or a missing parent folder is false; any other
// failure to look throws std::filesystem::filesystem_error.
bool entryExists(const std::filesystem::path& path);

} // namespace sorvane::platform
