#pragma once

#include "engine/StreamingPreview.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace sorvane::prototype {

// A long audio file auditioned straight from disk. Nothing (the caller then
// decodes it in memory) when the file and its converted copy fit
// `memoryBudgetBytes`, when no preview reader opens it, when a tag was too
// large to read, or when `tempoMatch` is set and the file states a tempo.
// Throws std::runtime_error "Choose a regular audio file.", "Unsupported
// preview dimensions.", "Choose mono or stereo audio from 8 to 192 kHz." and
// "The preview file changed. Select it again.", and the memory budget's
// refusal. The preview fails later when the file changes on disk.
std::shared_ptr<StreamingPreview> createStreamedFilePreview(const juce::File& file, std::uint32_t outputRate,
                                                            std::uint64_t memoryBudgetBytes, bool tempoMatch,
                                                            const std::function<bool()>& shouldCancel);

} // namespace sorvane::prototype
