#pragma once

#include "decoding/ImportRecords.h"
#include "kit/Kit.h"
#include "kit/SampleSource.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::prototype {

using PadSamples = std::array<std::optional<ImportedSample>, 128>;

// Finds every sample of an opened project again, proves its bytes are the
// saved ones and decodes it once per sample ID, within `budgetBytes`; one
// result per pad. Throws "Project audio operation cancelled", the budget's
// std::length_error, or the first sample's failure naming where it looked.
PadSamples restoreProjectSamples(const domain::Kit& kit, const juce::File& projectFile, std::uint64_t budgetBytes,
                                 std::function<bool()> shouldCancel);

// One source: through its verified original and rendition when it has one,
// else from the first place whose bytes match, else from the factory sounds.
ImportedSample restoreProjectSample(const domain::SampleSource& source, const juce::File& projectFile,
                                    std::uint64_t budgetBytes, std::function<bool()> shouldCancel);

// The first of the saved places, then the extra files, whose bytes are the
// source's.
juce::File locateVerifiedOriginal(const domain::SampleSource& source, const juce::File& projectFile,
                                  const std::vector<juce::File>& extraFiles, std::function<bool()> shouldCancel);

// The verified original and the verified rendition file of a source that has
// a rendition.
std::pair<juce::File, juce::File> locateRenditionPair(const domain::SampleSource& source, const juce::File& projectFile,
                                                      const std::vector<juce::File>& extraFiles,
                                                      std::function<bool()> shouldCancel);

// Takes the refreshed evidence of restore results into the kit, keeping each
// source's saved location; true when anything changed.
bool applyRestoredSources(domain::Kit& kit, const PadSamples& results);

// True when a source of `first` has another identity than the source with
// the same ID in `second`.
bool kitSourcesDiffer(const domain::Kit& first, const domain::Kit& second);

// The first (M - 3) / 2 code points, "..." and the last ones, M in all, when
// the text is longer than M code points.
std::string elideMiddle(const std::string& text, std::size_t maximumCharacters);

} // namespace sorvane::prototype
