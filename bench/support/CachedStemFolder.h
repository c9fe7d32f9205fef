#pragma once

// Header-only, so the support library links neither JUCE nor the stem
// cache: its users link them themselves.
#include "bench/support/BenchSignals.h"
#include "decoding/SamplerRenderRoot.h"
#include "decoding/paths/ExtendedLengthPath.h"
#include "stems/cache/SamplerStemCache.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>

namespace sorvane::bench {

inline juce::File fileOf(const std::filesystem::path& path) {
  return juce::File(juce::String::fromUTF8(path.c_str()));
}

// Four 44.1 kHz stems of `frames` each in a new stem folder under `root`,
// leased as the cache leaves them; each stem a different file.
inline SamplerStemFiles writeCachedStems(const juce::File& root, std::uint64_t frames) {
  const juce::File folder = createSamplerRenderDirectory(root, true);
  SamplerStemStorage::openLease(folder, SamplerStemStorage::Kind::audio, false, true);
  SamplerStemFiles files;
  for (std::size_t i = 0; i < files.files.size(); ++i) {
    files.files[i] = folder.getChildFile("stems").getChildFile(kStemFileNames[i]);
    writeSawtoothWav(stems::extendedLengthPathOf(files.files[i]), 44100, frames, static_cast<int>(i));
  }
  return files;
}

} // namespace sorvane::bench
