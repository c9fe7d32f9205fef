#pragma once

#include "decoding/ImportRecords.h"
#include "decoding/PreviewReaderBase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// opusfile's handle type.
struct OggOpusFile;

namespace sorvane::prototype {

// What the page check learns of an Ogg Opus file.
struct OggOpusLayout {
  std::uint16_t channels = 0;
  std::uint16_t preSkip = 0;
  std::uint32_t inputSampleRate = 0;
  std::uint32_t serialNumber = 0;
  std::int32_t outputGainQ8 = 0;
  std::uint64_t frames = 0;      // decodable frames at 48 kHz
  std::uint64_t codedFrames = 0; // 48 kHz samples of all audio packets
  std::uint64_t initialGranule = 0;
  std::uint64_t finalGranule = 0;
  std::uint64_t audioPackets = 0;
};

namespace opus_detail {
inline constexpr const char* damagedMessage = "The Opus file is damaged or uses an unsupported Ogg layout. Only one "
                                              "complete mono or stereo mapping-0 stream is supported.";
inline constexpr std::uint64_t sourceByteBudget = 4294967296ull;
inline constexpr std::uint64_t pageBudget = 262144;
inline constexpr std::uint64_t audioPacketBudget = 262144;
inline constexpr std::size_t packetBytesLimit = 65536;
inline constexpr std::size_t commentHeaderBytesLimit = 8388608;
inline constexpr std::uint32_t commentBudget = 4096;
inline constexpr std::size_t maximumPageBytes = 27 + 255 + 255 * 255;
inline constexpr std::uint64_t decodedSampleLimit = 1073741824ull;
inline constexpr int decodeBufferFloats = 11520;
inline constexpr int maximumPacketFrames = 5760;
inline constexpr std::uint64_t workingBytes = 33554432;
} // namespace opus_detail

// The first page's first packet begins "OpusHead"; nothing else is checked.
bool looksLikeOggOpus(std::span<const std::uint8_t> firstBytes);

// Checks every page of the file (CRC, sequence, granules, packet budgets).
OggOpusLayout inspectOggOpus(std::span<const std::uint8_t> file, const std::function<bool()>& shouldCancel);
OggOpusLayout inspectOggOpus(juce::InputStream& stream, const std::function<bool()>& shouldCancel);

// The whole file at 48 kHz, into memory or to the sample sink.
DecodedSample decodeOggOpus(std::span<const std::uint8_t> file, std::uint64_t decodedBudgetBytes,
                            const FormatSink& format, const SampleSink& samples,
                            const std::function<bool()>& shouldCancel);

namespace opus_detail {
struct OpusSource;
struct OpusFileCloser {
  void operator()(::OggOpusFile* file) const;
};
} // namespace opus_detail

// Random-access float reads of an Ogg Opus file for previews and waveform
// scans, decoding forward and keeping the last 4096 frames for short
// backward reads; a read further back starts again from frame 0.
class OpusPreviewReader final : public PreviewReaderBase {
public:
  static constexpr int historyFrames = 4096;

  // Takes the stream over (the base deletes it). Throws the Opus messages.
  OpusPreviewReader(juce::InputStream* stream, std::function<bool()> shouldCancel);
  ~OpusPreviewReader() override;

  // Decoding or stream failures return false; cancellation throws.
  bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                   juce::int64 startSampleInFile, int numSamples) override;

  const OggOpusLayout& layout() const { return layout_; }

private:
  bool refill();

  std::function<bool()> shouldCancel_;
  std::unique_ptr<opus_detail::OpusSource> source_;
  std::unique_ptr<::OggOpusFile, opus_detail::OpusFileCloser> file_;
  OggOpusLayout layout_;
  std::vector<float> buffer_;
  std::vector<float> history_;
  int bufferFrames_ = 0;
  int bufferUsed_ = 0;
  std::int64_t position_ = 0;
  std::int64_t historyStart_ = 0;
};

// The sample browser's opener; a missing or empty stream is refused as damaged.
std::unique_ptr<OpusPreviewReader> openOpusPreviewReader(std::unique_ptr<juce::InputStream> stream,
                                                         std::function<bool()> shouldCancel);

} // namespace sorvane::prototype
