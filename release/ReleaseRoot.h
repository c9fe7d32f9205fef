#pragma once

#include <filesystem>

namespace sorvane::update::lifecycle {

// $XDG_DATA_HOME/Sorvane/Updates/releases-v1 (default ~/.local/share/...);
// an empty path when the data folder cannot be found, which the store
// refuses.
std::filesystem::path defaultReleaseRoot();

} // namespace sorvane::update::lifecycle
