#pragma once

// The processing text that belongs to a verified stem set, read from the
// receipts that recorded it.

#include "stems/cache/SamplerStemCache.h"

#include <juce_core/juce_core.h>

namespace sorvane {

// The receipt's processing text when it records `stems` of the source whose
// identity text is `source`, with its paths resolved against `renderRoot`;
// empty otherwise.
juce::String matchStemReceipt(const prototype::JsonNode& receipt, const juce::String& source,
                              const SamplerStemFiles& stems, const juce::File& renderRoot);

// The processing of the source's stems: the current record, the stem
// folder's receipt, then the cache receipt of the preset, the first that
// records these stems; else the preset's current processing.
juce::String findStemProcessing(const prototype::LoadedSample& source, const SamplerStemFiles& stems,
                                const juce::File& renderRootSetting, stems::DemucsPreset preset);

} // namespace sorvane
