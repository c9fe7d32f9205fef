#pragma once

#include "decoding/BrowserWaveformCache.h"
#include "decoding/LocalFileStamp.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace sorvane::prototype {

// The sampler view's waveform of a source file at its own rate, analysed
// interactively through the shared waveform scheduler (a module lifetime must
// be alive). Blocks the calling worker thread until the analysis is
// delivered or `cancelled` answers true; `onResult` receives the waveform of
// a ready analysis, on the scheduler's demand thread. The stamp, when given,
// ties the waveform to that very file. True when it finished without
// cancellation (with or without a waveform).
bool readSourceWaveform(const juce::String& sourcePath, const std::optional<LocalFileStamp>& stamp,
                        const std::function<bool()>& cancelled,
                        const std::function<void(BrowserWaveformCache::ResultPointer)>& onResult,
                        std::uint32_t peakCount = 2048);

} // namespace sorvane::prototype
