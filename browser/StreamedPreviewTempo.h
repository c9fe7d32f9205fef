#pragma once

#include "browser/SampleProbe.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

namespace sorvane::prototype {

// The tempo of a file that is previewed by streaming: what the probe finds in
// the file's own metadata, else the reader's "tempo", "BPM" or "acidTempo"
// value, else a tempo in the file name. `incomplete` is the probe's: a tag
// was too large to read, so the answer may be wrong. Never throws for a bad
// or unreadable file.
SampleProbeResult streamedPreviewTempo(const juce::File& file, const juce::AudioFormatReader& reader);

} // namespace sorvane::prototype
