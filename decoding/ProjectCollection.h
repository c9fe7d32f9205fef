#pragma once

#include "kit/ProjectState.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace sorvane::prototype {

inline constexpr std::uint64_t collectDiskReserve = 36700160;

// Copies the project and one verified copy of every sample file (and every
// rendition) into a new folder, rewritten to point into it by relative
// paths. Built in a temporary folder beside the destination and moved there
// in one rename that never replaces anything; on any failure or cancel the
// temporary folder goes and the destination stays untouched. Returns the
// collected project file.
juce::File collectProject(const juce::File& destination, const state::ProjectState& project,
                          const juce::File& sourceProjectFile, std::function<bool()> shouldCancel);

// Nothing may exist at the destination; its parent must be a folder.
void checkCollectDestination(const juce::File& destination);
// The destination's volume must hold `bytes` plus 35 MiB.
void requireCollectDiskSpace(const juce::File& destination, std::uint64_t bytes);
// A file name free in `folder` and among `usedNames` (lower case).
std::string uniqueCollectedName(const juce::File& folder, const juce::File& nameSource, const std::string& extension,
                                std::set<std::string>& usedNames);
// The file's stem made safe as a file name everywhere the project may go.
std::string sanitizeFileStem(const juce::File& file);
// The extension by the staged copy's first bytes (the original's name only
// for containers without a signature).
std::string collectedSoundExtension(const juce::File& stagedCopy, const juce::File& original);
// Streams a copy in 64 KiB pieces; throws on any difference in length or a
// file that changes while it is read.
void copySoundFileVerified(const juce::File& source, const juce::File& target, std::uint64_t expectedLength,
                           const std::function<bool()>& shouldCancel, std::uint64_t limit);
std::uint64_t decodedSampleBytes(const domain::SampleSource& source);

} // namespace sorvane::prototype
