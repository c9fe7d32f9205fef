#pragma once

#include "decoding/ImportRecords.h"
#include "decoding/RestrictedTrack.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace sorvane::prototype {

// Decodes the linear PCM of a parsed CAF or AIFF-C track into DecodedAudio,
// or streams it to `sink` (then no audio is built). With `snapshotFile` the
// samples are read from that copy of the file instead of `bytes`.
DecodedSample decodeNativePcm(std::span<const std::uint8_t> bytes, const RestrictedTrack& track,
                              std::uint64_t decodedBudgetBytes, const FormatSink& format, const SampleSink& sink,
                              const std::function<bool()>& shouldCancel, const juce::File* snapshotFile = nullptr);

// Random-access float reads of a CAF or AIFF-C PCM file for previews and
// waveform scans. Parses the container on construction; reads only the
// requested sample bytes afterwards.
class PcmPreviewReader final : public juce::AudioFormatReader {
public:
  static constexpr int chunkFrames = 4096;
  static constexpr std::size_t bufferBytes = 32768;

  // Takes the stream over (the base deletes it).
  PcmPreviewReader(juce::InputStream* stream, std::function<bool()> shouldCancel);
  ~PcmPreviewReader() override;

  bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                   juce::int64 startSampleInFile, int numSamples) override;

  const RestrictedTrack& track() const { return track_; }

private:
  std::function<bool()> shouldCancel_;
  RestrictedTrack track_;
  std::vector<std::uint8_t> buffer_;
};

// The sample browser's opener; a missing stream is refused as damaged.
std::unique_ptr<PcmPreviewReader> openPcmPreviewReader(std::unique_ptr<juce::InputStream> stream,
                                                       std::function<bool()> shouldCancel);

} // namespace sorvane::prototype
