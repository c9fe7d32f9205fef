#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace sorvane::prototype {

// An Ogg Vorbis reader over vorbisfile that reports trouble instead of
// hiding it: a file whose length vorbisfile cannot establish does not open,
// and a failed, negative or short read makes readSamples return false rather
// than padding with silence. Metadata keys are those of JUCE's Vorbis reader.
// Returns nothing when the stream is not a readable Ogg Vorbis file.
std::unique_ptr<juce::AudioFormatReader> openVorbisReader(std::unique_ptr<juce::InputStream> stream);

} // namespace sorvane::prototype
