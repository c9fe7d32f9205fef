#pragma once

#include "decoding/LoadedSample.h"
#include "decoding/StemMixReader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sorvane::prototype {

// Sums the stems chosen by `mask` (bits 0 to 3: vocals, drums, bass, other;
// 0 gives silence of the stems' length) into a new source WAV, published
// without replacing anything, and returns it. No gain and no clipping: two
// full-scale stems reach 2.0. The mix must fit `budgetBytes` and the shared
// processing memory before any file is created. Throws the user's sentence
// on every failure and then leaves no file at the destination; `peaks`, when
// set, receives the mix's waveform peaks once the last block was read.
LoadedSample mixSamplerStems(const StemMixReader::Stems& stems, int mask, const juce::File& output,
                             const std::atomic<bool>& cancel, std::uint64_t budgetBytes, std::optional<double> tempo,
                             StemMixReader::PeakCallback peaks);

} // namespace sorvane::prototype
