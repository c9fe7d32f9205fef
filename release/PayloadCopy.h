#pragma once

#include <filesystem>

namespace sorvane::update::lifecycle {

// Copies a release payload folder into a new folder outside it: folders and
// regular files of one link only, no link anywhere on either path, each
// file exactly as large as it was when opened (an owner-executable file
// stays executable, 0700; others are 0600).
void copyPayloadTree(const std::filesystem::path& source, const std::filesystem::path& target);
// One file into a new target file.
void copyPayloadFile(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace sorvane::update::lifecycle
