#pragma once

#include <juce_core/juce_core.h>

namespace sorvane {

// The setting when it is not empty, else "Sampler Renders" in the Sorvane
// data folder. Never fails.
juce::File resolveSamplerRenderRoot(const juce::File& setting);

// A new folder named with 32 random lowercase hex digits in the render root,
// or with `stem` in its "Stem Audio" folder, parents created. Throws
// std::runtime_error "Could not create the sampler render directory.".
juce::File createSamplerRenderDirectory(const juce::File& setting, bool stem);

// True when the file lies two folders below the render root's "Stem Audio"
// (Stem Audio/<folder>/<stems or file>).
bool isInStemAudio(const juce::File& file, const juce::File& renderRoot);

} // namespace sorvane
