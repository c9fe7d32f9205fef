#pragma once

#include "workspace/PreparedIntegerWavExport.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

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

// Replacements for tests: the temporary names tried in turn and the final
// replacement.
struct WavExportPreferenceSeams {
  std::function<juce::String()> temporaryName;
  std::function<bool(const juce::File& source, const juce::File& target)> replace;
};

// Empty on success, else the sentence to show. The target is either the old
// file or the complete new one.
juce::String writeWavExportPreferences(const WavExportOptions& options, const juce::File& file,
                                       const WavExportPreferenceSeams& seams = {});

// fsync, rename over the target, fsync of the folder; true when the source
// now stands in the target's place.
bool replaceFileAtomically(const juce::File& source, const juce::File& target);

} // namespace sorvane
