/*
 * Takes a tempo from the probe first, then from the reader's metadata values, then from the file
 * name, returning at the first hit. One result object travels through all the steps, so the
 * probe's incomplete flag survives a fallback.
 */
#include "browser/StreamedPreviewTempo.h"

#include "decoding/RegularFileStream.h"
#include "decoding/TempoMetadata.h"

#include <string_view>

namespace sorvane::prototype {

SampleProbeResult streamedPreviewTempo(const juce::File& file, const juce::AudioFormatReader& reader) {
  SampleProbeResult result;
  RegularFileStream input(file);
  if (input.openedOk()) {
    SampleProbe probe{&input, input.getTotalLength()};
    result = probeSampleFile(probe);
  }
  if (result.tempo)
    return result;
  for (const char* key : {"tempo", "BPM", "acidTempo"}) {
    if (!reader.metadataValues.containsKey(key))
      continue;
    const juce::String value = reader.metadataValues[key];
    const std::size_t bytes = value.getNumBytesAsUTF8();
    // Longer values are passed over unparsed, and the next key still gets its turn.
    if (bytes > 32)
      continue;
    if ((result.tempo = parseTempoNumber(std::string_view(value.toRawUTF8(), bytes))))
      return result;
  }
  const std::string stem = file.getFileNameWithoutExtension().toStdString();
  result.tempo = tempoFromText(std::string_view(stem));
  return result;
}

} // namespace sorvane::prototype
