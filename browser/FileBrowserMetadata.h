#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// What the file browser shows of a sample file before it is opened: its
// tempo, its key text and its audio dimensions, each read within a small
// fixed budget. Reading never reports an error: anything unusable is simply
// not known.
namespace sorvane::prototype::file_browser_metadata {

struct Tags {
  std::optional<double> tempo; // BPM
  juce::String key;            // empty when unknown
};

struct AudioDimensions {
  std::uint64_t frames = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  bool valid = false;
};

// One file as a stream; a file that did not open reads as an empty stream
// of unknown length that refuses every position.
class FileInput final : public juce::InputStream {
public:
  explicit FileInput(const juce::File& file);
  ~FileInput() override;

  bool opened() const { return stream_ != nullptr; }

  juce::int64 getTotalLength() override;
  bool isExhausted() override;
  int read(void* destination, int count) override;
  juce::int64 getPosition() override;
  bool setPosition(juce::int64 position) override;

private:
  std::unique_ptr<juce::FileInputStream> stream_;
};

// The standard probe first; then a pass of at most 256 KiB that fills the
// tempo only when the probe found none and is the only reader of keys.
Tags readTags(juce::InputStream& input);

// Frames, rate and channels of a WAV or AIFF file the pad loader's chunk walk
// accepts, or of an MPEG-1 Layer III file with a Xing or Info frame count
// within 64 KiB of reads.
AudioDimensions readAudioDimensions(juce::InputStream& input);

// `count` bytes at `offset` when they lie inside `length`, fit the remaining
// `budget` (which is charged) and arrive whole; otherwise nothing.
std::vector<std::uint8_t> readBudgeted(juce::InputStream& input, std::int64_t length, std::uint64_t& budget,
                                       std::int64_t offset, std::uint64_t count);

// The TKEY (TKE) text of an ID3v2 tag that lies whole in the bytes.
juce::String readId3Key(std::span<const std::uint8_t> bytes);
// An ID3 text frame payload of 2 to 128 bytes as a key text.
juce::String decodeId3Text(std::span<const std::uint8_t> payload);
// The key of the Vorbis comment header in Ogg pages at the start of the bytes.
juce::String readOggKey(std::span<const std::uint8_t> bytes);
// The first usable "INITIALKEY=" or "KEY=" comment of a Vorbis comment list.
juce::String keyFromVorbisComments(std::span<const std::uint8_t> bytes);
// 1 to 64 bytes of strict UTF-8 up to a NUL, trimmed, at most 24 characters
// and without CR, LF or TAB; otherwise empty.
juce::String keyFromText(std::span<const std::uint8_t> bytes);

} // namespace sorvane::prototype::file_browser_metadata
