#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace sorvane::prototype::pcm_container {

// A chunk inside the caller's file image: where its 8-byte header starts and
// its size (body + 8, without the pad byte).
struct ChunkPosition {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// What the strict chunk walk of a plain WAV (RIFF/WAVE) or AIFF (FORM/AIFF)
// file found. Points into the caller's image, which must outlive it.
struct ContainerLayout {
  bool isWave = false;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint64_t frames = 0;
  bool isFloat = false;
  ChunkPosition formatChunk;
  ChunkPosition dataChunk;
};

inline constexpr std::size_t maximumChunks = 4096;

// Walks and validates the whole image. Throws std::runtime_error (damaged,
// fractional rate, channels, rate) or std::length_error (too many chunks,
// decoded budget unless skipDecodedBudget).
ContainerLayout readContainerLayout(std::span<const std::uint8_t> image, bool skipDecodedBudget);
// The same walk over a seekable stream, reading only the headers, the format
// chunk and the start of the sound chunk; leaves the stream at 0.
ContainerLayout readContainerLayout(juce::InputStream& stream, bool skipDecodedBudget);

// The file as a JUCE reader should see it: header, format chunk and audio
// data chunk only, each odd chunk followed by a zero pad byte, with the
// container size rewritten. Nothing else of an untrusted file reaches the
// reader. Memory-backed, or file-backed where the chunk bodies are read from
// the file at their image offsets, or stream-backed. A short read of the file
// or stream throws the damaged message: a reader would take the missing
// bytes for silence.
class AudioContainerStream final : public juce::InputStream {
public:
  AudioContainerStream(std::span<const std::uint8_t> image, const ContainerLayout& layout,
                       std::unique_ptr<juce::FileInputStream> file);
  // Over the seekable stream of the whole file the layout was read from.
  AudioContainerStream(std::unique_ptr<juce::InputStream> source, const ContainerLayout& layout);
  ~AudioContainerStream() override;

  juce::int64 getTotalLength() override;
  bool isExhausted() override;
  int read(void* destination, int count) override;
  juce::int64 getPosition() override;
  bool setPosition(juce::int64 position) override;

private:
  struct Segment {
    const std::uint8_t* memory = nullptr; // null: read from the source
    std::uint64_t fileOffset = 0;
    std::uint64_t length = 0;
  };

  // The segments of a file of `length` bytes; chunk bodies from `image`, or
  // from the source when it is null.
  void describe(const ContainerLayout& layout, std::uint64_t length, const std::uint8_t* image);

  std::array<std::uint8_t, 12> header_{};
  std::array<std::uint8_t, 4> pads_{};
  std::array<Segment, 5> segments_{};
  std::uint64_t total_ = 0;
  std::uint64_t position_ = 0;
  std::unique_ptr<juce::InputStream> source_;
};

// Memory-backed without a file; file-backed with one (its bytes must equal
// the image). Throws the damaged message when the file cannot be opened.
std::unique_ptr<AudioContainerStream> openContainerStream(std::span<const std::uint8_t> image,
                                                          const ContainerLayout& layout,
                                                          const std::optional<juce::File>& file = std::nullopt);

} // namespace sorvane::prototype::pcm_container
