#pragma once

#include <filesystem>

namespace sorvane::stems {

// Moves a finished readiness record over the old one, written through.
// Failures throw std::system_error "Could not publish stem readiness".
void publishReadiness(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames a finished staging folder to its final name, never replacing
// anything there and never copying across volumes. Failures throw
// std::system_error "Could not publish the completed stems".
void publishStems(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace sorvane::stems
