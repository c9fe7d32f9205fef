#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

namespace sorvane::domain {

// JUCE files and standard paths hold the same UTF-8 bytes on Linux; these
// carry them across without a locale in between.
std::filesystem::path pathOf(const juce::File& file);
juce::File fileOf(const std::filesystem::path& path);

} // namespace sorvane::domain
