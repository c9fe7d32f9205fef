#pragma once

#include "kit/ProjectState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace sorvane::prototype {

inline constexpr std::size_t mostRecoveryFiles = 256;

// Relinks every sample of a project to a file holding exactly its saved
// bytes: its saved places first, then the files the user chose (at most
// 256, matched by SHA-256 and length alone, never by name). Returns the new
// state; the given one is never changed. Throws when a sample stays missing.
state::ProjectState recoverProjectSamples(const state::ProjectState& project, const juce::File& projectFile,
                                          const std::vector<juce::File>& chosenFiles, std::uint64_t budgetBytes,
                                          std::function<bool()> shouldCancel);

} // namespace sorvane::prototype
