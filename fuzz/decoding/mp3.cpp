// Untrusted bytes through the MP3 reader: the frame count walk, JUCE's MP3
// decoder behind the reader's stream, and every frame read. Refusals and
// failed reads are fine; crashes and sanitizer reports are not.
#include "decoding/Mp3Reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

using namespace sorvane::prototype;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    juce::MemoryInputStream stream(data, size, false);
    const auto frames = mp3_reader_detail::countFrames(stream);
    if (frames.counted && *frames.counted <= 0)
      __builtin_trap();
  }
  try {
    auto reader = mp3_reader_detail::openReader(std::make_unique<juce::MemoryInputStream>(data, size, false), {});
    if (!reader)
      return 0;
    const int channels = static_cast<int>(std::clamp(reader->numChannels, 1u, 2u));
    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer(channels, block);
    // A Xing count without its frames is refused; the cap bounds the rest.
    const juce::int64 length = std::min<juce::int64>(reader->lengthInSamples, 1 << 22);
    for (juce::int64 at = 0; at < length; at += block)
      if (!reader->read(buffer.getArrayOfWritePointers(), channels, at, block))
        break;
    reader->read(buffer.getArrayOfWritePointers(), channels, length / 3, block);
  } catch (const std::exception&) {
  }
  return 0;
}
