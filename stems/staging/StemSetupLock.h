#pragma once

#include <filesystem>
#include <string>

namespace sorvane::stems {

// "SorvaneDemucsSetup-" and a lowercase hexadecimal hash of the engine
// root's canonical path, so every spelling of one folder names one lock.
// A relative root throws std::invalid_argument "Stem paths must be absolute.".
std::string stemSetupLockName(const std::filesystem::path& engineRoot);

} // namespace sorvane::stems
