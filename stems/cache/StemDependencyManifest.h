#pragma once

// The application's side of the stem dependencies: the manifest shipped
// beside the module, its pinned SHA-256, the store, the processing identity
// that keys stem results, and whether this machine's engine is ready.

#include "release/DependencyManifest.h"
#include "release/DependencyStore.h"
#include "stems/runtime/StemDependencies.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::stems {

// "stem-dependencies.json" beside the module holding this code (links
// resolved); empty when the module's path cannot be found.
std::filesystem::path stemDependencyManifestFile();
// The SHA-256 of the manifest this build ships; empty in a build without
// one, which then refuses every manifest.
std::string_view pinnedStemManifestSha256();
// Checks the manifest: a regular file of 1 to 1048576 bytes, not a link,
// with the pinned SHA-256, for this platform and architecture. Throws
// std::runtime_error.
dependencies::Manifest loadStemDependencyManifest(const std::filesystem::path& file);
// The store at the default store root.
dependencies::Store openStemDependencyStore(const dependencies::Manifest& manifest);

// "cpu-avx2" when the processor and the system support AVX2, else "cpu".
std::string_view preferredStemBackend();
// "SamplerEngine" in the Sorvane data folder.
juce::File defaultStemEngineRoot();

std::string stemProcessingIdentity(const dependencies::Manifest& manifest, DemucsPreset preset,
                                   std::string_view systemRuntimeIdentity);
// Keys the cache receipts where no identity can be computed.
std::string fallbackStemProcessingIdentity(DemucsPreset preset);
// The processing identity of this machine now, or the fallback. Never
// throws a standard exception.
std::string currentStemProcessingIdentity(DemucsPreset preset);
// Setup proved this configuration in the engine root (empty: the default)
// and every component file is in place with its size. Never throws a
// standard exception.
bool stemEngineIsReady(const juce::File& engineRoot);

// The manifest file and pin the tests use in place of the module's; an
// empty file restores the shipped ones.
void setStemDependencyManifestForTests(std::filesystem::path file, std::string pin);

} // namespace sorvane::stems
