#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string_view>

namespace sorvane::domain {

// JUCE files and standard paths hold the same UTF-8 bytes on Linux; these
// carry them across without a locale in between.
std::filesystem::path pathOf(const juce::File& file);
juce::File fileOf(const std::filesystem::path& path);

// UTF-8 path text with each run of "/" folded into one, and, in a rooted
// path, each ".." that would climb above the root left out, as the system
// reads it. A file object folds slashes one pass at a time, quadratic on a
// hostile path, and takes the root away with such a "..", so text from
// outside passes through this first.
juce::String foldedPathText(std::string_view utf8);

} // namespace sorvane::domain
