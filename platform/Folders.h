#pragma once

#include <filesystem>

namespace sorvane::platform::folders {

// The user's home: $HOME when absolute, else the password database.
// Throws std::system_error when neither names one.
std::filesystem::path home();

// $XDG_DATA_HOME/Sorvane (default ~/.local/share/Sorvane): imported audio,
// factory kits, sampler renders. Only an absolute XDG_DATA_HOME counts; the
// base is resolved with realpath once per process, because $HOME may itself
// be a link. The Sorvane folder is not created here.
std::filesystem::path data();

// $XDG_CONFIG_HOME/Sorvane (default ~/.config/Sorvane): the preference files.
// Resolved like data(); the Sorvane folder is not created here.
std::filesystem::path config();

// config()/Fenwold: the file browser's library, the recent projects and the
// controller profiles, side by side.
std::filesystem::path fenwold();

} // namespace sorvane::platform::folders
