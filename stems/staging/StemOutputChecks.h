#pragma once

#include "stems/staging/StemCancelled.h"

#include <filesystem>

namespace sorvane::stems {

// The four stem files of an engine run, in the order they are checked.
inline constexpr const char* kCheckedStemFiles[] = {"vocals.wav", "drums.wav", "bass.wav", "other.wav"};

// Returns when the output folder's stems match the reference stems within
// each stem's fixed tolerances; throws otherwise.
void verifyReferenceInference(const std::filesystem::path& referenceFolder, const std::filesystem::path& outputFolder,
                              const CancelFlags& flags);

// Returns when the output folder's stems are plausible results for an input
// of `frames` frames; throws otherwise.
void verifyPreparationOutput(const std::filesystem::path& outputFolder, std::uint64_t frames, const CancelFlags& flags);

} // namespace sorvane::stems
