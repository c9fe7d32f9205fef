#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace sorvane::prototype {

// The readers of formats that JUCE does not read itself (Ogg Opus, AAC and
// ALAC in MP4) share the start of every read.
class PreviewReaderBase : public juce::AudioFormatReader {
protected:
  using juce::AudioFormatReader::AudioFormatReader;

  // A cancel checkpoint ("Sample loading cancelled."), then the samples that
  // lie past the end cleared and left out of `numSamples`. True when there is audio to read; otherwise
  // false with `result` the answer readSamples gives: true for an empty
  // request, false for one that starts before the file.
  bool beginRead(const std::function<bool()>& shouldCancel, int* const* destChannels, int numDestChannels,
                 int startOffsetInDestBuffer, juce::int64 startSampleInFile, int& numSamples, bool& result);
};

} // namespace sorvane::prototype
