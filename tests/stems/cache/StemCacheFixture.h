#pragma once

// What the stem cache and worker client tests share: WAV files made here,
// sources imported from them, stem folders laid out as a separation leaves
// them, and a dependency generation whose worker is FakeStemWorker,
// installed in this test process's own store.

#include "decoding/LoadedSample.h"
#include "release/DependencyManifest.h"
#include "stems/cache/SamplerStemCache.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace sorvane::test {

// 16-bit PCM with the given rate and channels; `seed` varies the samples.
void writeWav(const std::filesystem::path& file, std::uint32_t rate, std::uint16_t channels, std::uint64_t frames,
              int seed = 0);

// The file imported as a sampler source (its audio left on disk).
prototype::LoadedSample sourceOf(const std::filesystem::path& file);

juce::File fileOf(const std::filesystem::path& path);

// A stem folder "Stem Audio/<32 hex>" under the render root with its
// marker and four stems of `frames` frames; its lease is released.
juce::File makeStemFolder(const juce::File& renderRoot, std::uint64_t frames, int seed = 0);
SamplerStemFiles stemFilesOf(const juce::File& stemFolder);

// The receipt of the stem folder for the source, verified and committed.
SamplerStemCache::PendingReceipt verifiedReceipt(const prototype::LoadedSample& source, const juce::File& renderRoot,
                                                 const juce::File& stemFolder, const juce::String& processing);

struct FakeGeneration {
  std::filesystem::path manifestFile;
  std::string manifestSha256;
  dependencies::Manifest manifest;
  std::filesystem::path worker;
  std::filesystem::path storeRoot;
};

// Installs the fake generation once per process and points the client's
// manifest and pin at it.
const FakeGeneration& fakeGeneration();

std::string readText(const std::filesystem::path& file);

// The fake generation's manifest text, for tests that write variants.
std::string fakeManifestText();

} // namespace sorvane::test
