#pragma once

#include "workspace/PreparedIntegerWavExport.h"

#include <juce_core/juce_core.h>

namespace sorvane {

// The defaults every unreadable or unexpected file gives.
WavExportOptions defaultWavExportOptions();
// A bit depth of 16, 24 or 32 and a rate of 0 or one of the offered rates.
bool isValidWavExportOptions(const WavExportOptions& options);

// "wav-export.xml" in the preference folder.
juce::File wavExportPreferenceFile();

// The remembered choices; the defaults for anything missing or unexpected.
// An empty file means the default file.
WavExportOptions readWavExportPreferences(const juce::File& file);

// Empty on success, else the sentence to show. The target is either the old
// file or the complete new one.
juce::String writeWavExportPreferences(const WavExportOptions& options, const juce::File& file);

} // namespace sorvane
