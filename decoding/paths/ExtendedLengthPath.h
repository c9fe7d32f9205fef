#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

namespace sorvane::stems {

// Every file call of the stem code takes its path through these, so that a
// path is absolute and free of "." and ".." before it reaches the system.
// On this platform there is no long-path prefix: the form is the absolute,
// lexically normal UTF-8 path.

// Empty stays empty; a path not starting with "/" throws
// std::invalid_argument "Stem paths must be absolute.".
std::filesystem::path extendedLengthPath(const std::filesystem::path& path);
// There is no prefix to remove: the path comes back unchanged.
std::filesystem::path stripExtendedLengthPrefix(const std::filesystem::path& path);
std::filesystem::path extendedLengthPathOf(const juce::File& file);
juce::File fileFromExtendedLengthPath(const std::filesystem::path& path);

} // namespace sorvane::stems
