/*
 * Converts juce::File objects and paths to one absolute, lexically normal form and back; both File
 * conversions go through extendedLengthPath and share its rule on relative paths.
 */
#include "decoding/paths/ExtendedLengthPath.h"

#include <stdexcept>

namespace sorvane::stems {

std::filesystem::path extendedLengthPath(const std::filesystem::path& path) {
  if (path.empty())
    return {};
  if (path.native().front() != '/')
    throw std::invalid_argument("Stem paths must be absolute.");
  // The normalising is textual: /a/./b/../c becomes /a/c without asking the disk.
  return path.lexically_normal();
}

std::filesystem::path stripExtendedLengthPrefix(const std::filesystem::path& path) {
  return path;
}

std::filesystem::path extendedLengthPathOf(const juce::File& file) {
  return extendedLengthPath(std::filesystem::path(file.getFullPathName().toStdString()));
}

juce::File fileFromExtendedLengthPath(const std::filesystem::path& path) {
  return juce::File(juce::String::fromUTF8(extendedLengthPath(path).c_str()));
}

} // namespace sorvane::stems
