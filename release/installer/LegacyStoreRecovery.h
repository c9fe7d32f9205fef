#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace sorvane::installer {

// Moves an empty release store folder left by an older layout, owned by the
// administrator (root) rather than the user, aside under a unique name next
// to it and creates it again for the user. `profile` is the folder that
// holds "Sorvane". Answers false when there was nothing to do (no folder,
// or already the user's). Nothing is ever deleted: a folder that holds
// anything, belongs to someone else, or sits beside traces of a newer
// installation stops with a message that says its data was kept.
bool recoverEmptyLegacyStore(const std::filesystem::path& profile);

namespace installer_detail {

// Tests run as root, where root's folders are the user's own: they name
// another user as the current one. Empty restores the process's own.
void setCurrentUserForTests(std::optional<uid_t> user);

} // namespace installer_detail

} // namespace sorvane::installer
