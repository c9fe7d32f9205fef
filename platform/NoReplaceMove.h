#pragma once

#include <filesystem>
#include <string>

namespace sorvane::platform {

// Moves a finished file to its destination in one step that never replaces
// anything there: renameat2(RENAME_NOREPLACE), or on a file system that
// refuses the flag, link + unlink (files only; folders then fail). Across
// volumes it fails (EXDEV) instead of copying. The destination's folder is
// fsynced. Failures throw std::system_error(errno, generic_category(), text).
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& text);

} // namespace sorvane::platform
