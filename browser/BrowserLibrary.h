#pragma once

#include "browser/BrowserLibraryFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// The browser's saved locations and their settings file, shared by the file
// browser's library and the workspace's recent projects. The format is strict:
// anything it does not expect makes the whole file invalid, so a file written
// by another version is never half read and then overwritten.
namespace sorvane::prototype {

enum class LocationKind { unknown = 0, file = 1, folder = 2 };

struct BrowserLibrary {
  static constexpr std::size_t maxFavorites = 1024;
  static constexpr std::size_t maxRecent = 32;
  static constexpr std::size_t maxPathBytes = 4096;
  static constexpr std::size_t maxFileBytes = 8'388'608;

  std::vector<juce::File> favorites; // in the order they were added
  std::vector<LocationKind> favoriteKinds;
  std::vector<juce::File> recent; // newest first
  // Only in a load result: the file exists but could not be read.
  bool unreadable = false;
};

// What sits at a path, looked at without following a link.
enum class PathType { notFound, regularFile, directory, link, other };

// A missing file or parent folder is notFound; any other failure throws
// std::system_error.
PathType fileTypeWithoutFollowingLinks(const juce::File& path);

// An absolute POSIX path of 1 to 4096 bytes of strict UTF-8 without NUL.
bool isStorableLibraryPath(const std::string& utf8);
bool isStorableLibraryPath(const juce::File& file);

// Throws std::length_error "Browser settings exceed the file budget" above 8 MiB.
std::string serialiseBrowserLibrary(const BrowserLibrary& library);
// Every refusal is std::runtime_error "Invalid browser library settings".
BrowserLibrary parseBrowserLibraryText(const std::string& bytes);
// A missing file is an empty library; see the .cpp for each failure.
BrowserLibrary readBrowserLibraryFile(const juce::File& file);
// Written beside the target, flushed, renamed over it and the folder flushed.
void writeBrowserLibraryFile(const juce::File& file, const BrowserLibrary& library);

} // namespace sorvane::prototype
