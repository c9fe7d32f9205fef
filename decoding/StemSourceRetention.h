#pragma once

#include "decoding/SamplerStemStorage.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace sorvane::prototype {

// The shared lease on the stem folder when `file` is a managed stem source
// (Stem Audio/<32 hex>/source.wav or .../stems/{vocals,drums,bass,other}.wav
// in a folder with its retention marker), else empty. A managed source whose
// folder cannot be leased throws std::runtime_error "Could not retain this
// managed stem source. Please try importing it again.".
std::shared_ptr<SamplerStemStorage::Lease> openStemSourceLease(const juce::File& file);

// Throws std::runtime_error "Choose a regular audio file" unless the path
// names an existing regular file that is not a symbolic link.
const juce::File& requireRegularFile(const juce::File& file);

// Marks the leased stem folder as holding a project's source, so retention
// keeps it: creates ".retained-as-source" once; an existing marker is left
// as it is. Throws std::runtime_error "Could not preserve the imported stem
// source.".
void writeStemRetentionMarker(const SamplerStemStorage::Lease& lease);

inline constexpr const char* stemRetentionMarkerName = ".retained-as-source";
inline constexpr const char* stemRetentionMarkerText = "Sorvane stem audio retained as a project source v1\n";

} // namespace sorvane::prototype
