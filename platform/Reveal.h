#pragma once

#include <filesystem>

namespace sorvane::platform {

// Opens the user's file manager at a file's folder (or at a folder) with
// xdg-open, started directly with an argument list: no shell ever reads the
// path. Returns false when the program could not be started.
bool revealInFileManager(const std::filesystem::path& path);

} // namespace sorvane::platform
