#pragma once

#include "decoding/ImportRecords.h"
#include "kit/Pad.h"
#include "kit/ProjectState.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvane::prototype {

struct FactoryKit {
  std::string_view slug;
  std::string_view name;
  std::string_view description;
};

// One embedded factory sound; the bytes stay where the program holds them.
struct FactorySound {
  std::string fileName;
  std::span<const std::uint8_t> bytes;
  std::string sha256Hex;
  std::string displayName;
  std::uint8_t icon = 0;
};

// A new project made from a factory kit: its state and the imported sound of
// each of bank 1's pads (indexed by pad; the other pads empty).
struct FactoryKitContent {
  state::ProjectState state;
  std::array<std::optional<ImportedSample>, 128> padSamples;
};

// The six kits in the chooser's order.
std::span<const FactoryKit> factoryKits();

// Kit by kit, pads 1 to 16 (96 entries), then any embedded file no kit uses.
// Throws std::runtime_error when an embedded file or its identity is missing.
std::vector<FactorySound> factoryKitCatalogue();
// Built once per process; a failed build is tried again on the next call.
const std::vector<FactorySound>& sharedFactoryCatalogue();

// slug + "-" + two-digit pad + "-" + sound word + ".wav".
std::string factorySoundFileName(std::size_t kit, std::size_t pad);

// "Factory Kits/v1" in the Sorvane data folder.
juce::File defaultFactorySoundFolder();

// The local file holding exactly the sound's bytes in `folder` (the default
// folder when empty): an earlier extraction when it still matches, else a
// new file published without replacing anything.
juce::File extractFactorySound(const FactorySound& sound, const juce::File& folder);

// Extracts and imports (Commit) one sound; its name is the display name.
ImportedSample loadFactorySound(const FactorySound& sound, const juce::File& folder, std::uint64_t budgetBytes);

// A new project whose bank 1 holds the kit's sixteen sounds. Throws
// std::out_of_range "Unknown factory kit." above 5.
FactoryKitContent loadFactoryKitContent(std::size_t kit, const juce::File& folder, std::uint64_t budgetBytes);

// The sound with the source's bytes imported again from the program's copy,
// under the source's own ID, path and annotations; empty when the bytes are
// no factory sound's.
std::optional<ImportedSample> restoreFactorySource(const domain::SampleSource& source, std::uint64_t budgetBytes,
                                                   const juce::File& folder);

// The catalogue icon with its default colour when the source's bytes are a
// factory sound's.
std::optional<domain::PadAppearance> factorySoundIcon(const domain::SampleSource& source);

// True only for a regular file (not a link) holding exactly the sound's bytes.
bool fileHasExactBytes(const juce::File& file, const FactorySound& sound);

} // namespace sorvane::prototype
