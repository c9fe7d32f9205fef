#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

// The one opener of sample files for previews, waveform scans and import:
// the container is chosen by the first bytes (after any ID3v2 tags in front
// of the audio), never by the file name. WAV and AIFF are read as the pad
// loader reads them, so one behind a tag is refused as damaged.
namespace sorvane::prototype::preview_reader {

enum class PreviewReaderFormat : int {
  wav = 0,
  aiff = 1,
  flac = 2,
  oggVorbis = 3,
  mp3 = 4,
  oggOpus = 5,
  caf = 6,
  aiffc = 7,
  restricted = 8,
};

// Told the container and the byte offset of its audio before the reader is
// built; what it throws leaves openReader unchanged.
using FormatObserver = std::function<void(PreviewReaderFormat format, std::int64_t audioOffset)>;

// Takes the stream over. Throws std::runtime_error "Could not open the
// preview file." when there is no stream, and "The sample is damaged or uses
// an unsupported audio format." for a WAV or AIFF file the pad loader
// refuses; returns nothing for a container it does not know or cannot
// position. `shouldCancel` reaches the MP3, Opus and restricted readers.
std::unique_ptr<juce::AudioFormatReader> openReader(std::unique_ptr<juce::InputStream> stream,
                                                    const FormatObserver& observer = {},
                                                    std::function<bool()> shouldCancel = {});

} // namespace sorvane::prototype::preview_reader
