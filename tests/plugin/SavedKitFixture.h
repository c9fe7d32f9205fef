/*
 * Provides the kits, byte helpers and expected messages that the state tests share. A SavedKit
 * writes a WAV file, imports it into a project and encodes that as a host state; restore and save
 * then carry such bytes into and out of a processor.
 */
#pragma once

// Host states of real sound files for the save, restore and loading tests.

#include "decoding/SampleImport.h"
#include "kit/JuceFilePath.h"
#include "tests/plugin/PluginFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavAiffBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sorvane::test {

namespace fs = std::filesystem;

inline constexpr const char* otherVersion = "Saved by another Sorvane version; your DAW session is kept unchanged";
// Starts with a space because it follows the reason for the failure in the same status text.
inline constexpr const char* retainedSentence =
    " Saved kit retained for recovery; the current kit is unchanged. Locate its sounds or keep the current kit.";

inline PluginKit toneKit() {
  PluginKit kit;
  kit.constant(0, 1, 48000, 0.25f);
  return kit;
}

inline std::vector<std::uint8_t> bytesOf(const juce::MemoryBlock& block) {
  const auto* data = static_cast<const std::uint8_t*>(block.getData());
  return {data, data + block.getSize()};
}

inline std::vector<std::uint8_t> save(plugin::PluginProcessor& processor) {
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  return bytesOf(block);
}

inline void restore(plugin::PluginProcessor& processor, const std::vector<std::uint8_t>& bytes) {
  processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

// A project of one real WAV file on pad 0, saved with the given master controls.
inline fs::path writeHit(const TempFolder& temp) {
  // A sawtooth that repeats after 200 samples, from -10000 at index 0 to 9900 at index 199, well
  // within 16 bits.
  std::vector<std::int32_t> values(4800);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int32_t>(i % 200) * 100 - 10000;
  return temp.write("Sounds/hit.wav", wavFile(1, 48000, 16, values));
}

inline state::ProjectState projectOn(const fs::path& wav) {
  auto sample = prototype::importSampleSource(domain::fileOf(wav), 1ull << 30, 1ull << 30, {}, {},
                                              prototype::SampleLoadPurpose::Commit);
  domain::Kit kit = testKit();
  kit.importLayer(0, domain::Layer(testId<domain::LayerId>(1), sample.source.id(), {}), sample.source);
  return state::ProjectState{kit, std::nullopt, engine::RendererIdentity::current(), {0, 0}};
}

// Members are initialised in the order declared, and each needs the one before it: folder, file,
// project. Keep the object alive while its blob is restored, since the sound file goes with the
// folder.
struct SavedKit {
  TempFolder temp;
  fs::path wav = writeHit(temp);
  state::ProjectState project = projectOn(wav);

  std::vector<std::uint8_t> blob(float gain = 0.25f, bool warm = true) const {
    auto encoded = plugin::encodeHostState({project, gain, warm});
    // EXPECT and not ASSERT, which would need a function returning void; after a failure the bytes
    // are still returned.
    EXPECT_TRUE(encoded.ok) << encoded.error;
    return encoded.bytes;
  }
};

} // namespace sorvane::test
