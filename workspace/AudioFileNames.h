#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::workspace_state {

// The sound files the pads and the sampler accept, as chooser patterns.
inline const juce::String audioFilePatterns =
    "*.wav;*.wave;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.oga;*.opus;*.caf;*.aifc;*.m4a;*.aac";

// Whether the file's name matches one of the patterns, ignoring case.
bool isAudioFileName(const juce::File& file);

} // namespace sorvane::workspace_state
